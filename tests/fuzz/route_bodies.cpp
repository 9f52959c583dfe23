// The request bodies of the API's routes, as a route reads them: the body's
// JSON object, the route's record filled from it, the record's field rules,
// and the error answer made of what failed. Whatever the body, the answer is
// one JSON envelope with no raw markup characters, and the rules judge a
// record the same way every time. Input: the route (byte 0, modulo 6), then
// the body.
#include <algorithm>
#include <chrono>
#include <memory>

#include "internal/api/convert.h"
#include "internal/api/detect.h"
#include "internal/api/email.h"
#include "internal/api/envelope.h"
#include "internal/api/import.h"
#include "internal/api/task_route.h"
#include "internal/api/wallet_routes.h"
#include "internal/perror/codes.h"
#include "tests/fuzz/route_support.h"
#include "tests/fuzz/fuzz_support.h"

namespace bd::fuzz {

namespace {

// The e-mail rule asks a name service whether the domain receives mail; the
// target's own answers it, so that no input sends a query off the machine.
// Only domains ending in ".c" receive mail.
class NoNetworkResolver final : public api::MailResolver {
 public:
  bool CanReceiveMail(const std::string& domain, std::chrono::milliseconds) override {
    return domain.ends_with(".c");
  }
};

void UseOwnResolver() {
  static const bool set = [] {
    api::SetMailResolver(std::make_shared<NoNetworkResolver>());
    return true;
  }();
  (void)set;
}

template <class T>
void Route(const nlohmann::json& body) {
  auto rec = T::FromJson(body);
  if (!rec) return;
  const api::Errors errs = rec->Validate();
  Require(rec->Validate().Text() == errs.Text(), "the rules judge a record the same way every time");
  Require(errs.empty() || errs.Text().size() > 1, "a failure has a text");
  if (!errs.empty()) CheckErrorAnswer(errs);
}

void UpdateWallet(const nlohmann::json& body) {
  auto rec = api::UpdateWalletRequestBody::FromJson(body);
  if (!rec) return;
  const api::UpdateWalletRequest req{.Name = "Default", .NewName = rec->NewName};
  const api::Errors errs = req.Validate();
  if (!errs.empty()) CheckErrorAnswer(errs);
}

}  // namespace

std::vector<Bytes> Seeds() {
  using nlohmann::json;
  return {BodySeed(0, json{{"name", "Default"}, {"tag", "a:b"}, {"items", json::array({json{{"type", "file"}, {"data", "/x"}}, nullptr})}}),
          BodySeed(0, json{{"name", ""}, {"items", json::array({json{{"type", "inline"}, {"data", "AAAA"}}})}}),
          BodySeed(1, json{{"fix", true}, {"items", json::array({json{{"data", "/tmp/a.bin"}}})}}),
          BodySeed(2, json{{"data", "not base64!"}}),
          BodySeed(3, json{{"name", "w/../x"}, {"items", json::array()}}),
          BodySeed(4, json{{"name", "Savings"}, {"email", "a@b.c"}, {"password", "pw"}}),
          BodySeed(5, json{{"new_name", ".."}}),
          Bytes{0, '[', ']'}};
}

void One(Input data) {
  UseOwnResolver();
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
