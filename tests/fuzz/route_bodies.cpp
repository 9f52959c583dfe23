// The request bodies of the API's routes, as a route reads them: the body's
// JSON object, the route's record filled from it, the record's field rules,
// and the error answer made of what failed. Whatever the body, the answer is
// one JSON envelope with no raw markup characters, and the rules judge a
// record the same way every time. Input: the route (byte 0, modulo 6), then
// the body.
#include <algorithm>

#include "internal/api/convert.h"
#include "internal/api/detect.h"
#include "internal/api/envelope.h"
#include "internal/api/import.h"
#include "internal/api/task_route.h"
#include "internal/api/wallet_routes.h"
#include "internal/perror/codes.h"
#include "tests/fuzz/fuzz_support.h"

namespace bd::fuzz {

namespace {

// The envelope the page receives for `errs`.
void CheckAnswer(const api::Errors& errs) {
  for (int form = 0; form < 2; ++form) {
    api::Writer w;
    if (form == 0) api::ErrorResponse(kCtx, w, errs);
    else api::ErrorResponse(kCtx, w, api::ValidationError(errs));
    Require(std::none_of(w.body.begin(), w.body.end(), [](char c) { return c == '<' || c == '>' || c == '&'; }),
            "an answer holds no raw markup character");
    const auto j = nlohmann::json::parse(w.body, nullptr, false);
    Require(!j.is_discarded() && j.is_object(), "an answer is one JSON object");
    Require(j.value("status", "") == "error" && j.contains("payload"), "an error answer is an error envelope");
    if (form == 1) {
      Require(j["payload"].value("code", 0) == perror::ERROR_VALIDATE, "a validation failure has its code");
    }
  }
}

template <class T>
void Route(const nlohmann::json& body) {
  auto rec = T::FromJson(body);
  if (!rec) return;
  const api::Errors errs = rec->Validate();
  Require(rec->Validate().Text() == errs.Text(), "the rules judge a record the same way every time");
  Require(errs.empty() || errs.Text().size() > 1, "a failure has a text");
  if (!errs.empty()) CheckAnswer(errs);
}

void UpdateWallet(const nlohmann::json& body) {
  auto rec = api::UpdateWalletRequestBody::FromJson(body);
  if (!rec) return;
  const api::UpdateWalletRequest req{.Name = "Default", .NewName = rec->NewName};
  const api::Errors errs = req.Validate();
  if (!errs.empty()) CheckAnswer(errs);
}

Bytes Seed(uint8_t route, const nlohmann::json& body) {
  Bytes out{route};
  const std::string text = body.dump();
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

}  // namespace

std::vector<Bytes> Seeds() {
  using nlohmann::json;
  return {Seed(0, json{{"name", "Default"}, {"tag", "a:b"}, {"items", json::array({json{{"type", "file"}, {"data", "/x"}}, nullptr})}}),
          Seed(0, json{{"name", ""}, {"items", json::array({json{{"type", "inline"}, {"data", "AAAA"}}})}}),
          Seed(1, json{{"fix", true}, {"items", json::array({json{{"data", "/tmp/a.bin"}}})}}),
          Seed(2, json{{"data", "not base64!"}}),
          Seed(3, json{{"name", "w/../x"}, {"items", json::array()}}),
          Seed(4, json{{"name", "Savings"}, {"email", "a@b.c"}, {"password", "pw"}}),
          Seed(5, json{{"new_name", ".."}}),
          Bytes{0, '[', ']'}};
}

void One(Input data) {
  if (data.empty()) return;
  auto body = api::DecodeObject(kCtx, std::string(AsText(data.subspan(1))));
  if (!body) {
    Require(body.error().CodeOr(0) == perror::ERROR_DECODE_INPUT_JSON, "a body that is no object is refused as such");
    return;
  }
  Require(body->is_object(), "a decoded body is an object");
  switch (data[0] % 6) {
    case 0: Route<api::ImportRequest>(*body); break;
    case 1: Route<api::DetectRequest>(*body); break;
    case 2: Route<api::UnpackRequest>(*body); break;
    case 3: Route<api::ConvertRequest>(*body); break;
    case 4: Route<api::CreateWalletRequest>(*body); break;
    default: UpdateWallet(*body); break;
  }
}

}  // namespace bd::fuzz
