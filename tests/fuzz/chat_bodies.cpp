// The request bodies of the chat routes, as a route reads them: the body
// decoded into the route's record (null is the record with nothing set),
// the record's field rules and the answer made of what failed, and the
// contact serial number of a path. Whatever the input, the answer is one
// JSON error envelope; the serial-number rules and the message-header
// rule, worked out here beside the records, judge as the records do; the
// path's number is the one its digits say, or 2^32 - 1 past that range.
// Input: the route (byte 0, modulo 12), then the body or the path's text
// (route 11; a lone route byte is a path without the number).
#include <limits>
#include <optional>

#include "internal/chat/api/decode.h"
#include "internal/chat/api/requests.h"
#include "tests/fuzz/route_support.h"
#include "tests/fuzz/fuzz_support.h"

namespace bd::fuzz {

namespace ca = chat::api;

namespace {

constexpr uint32_t kTop = std::numeric_limits<uint32_t>::max();

bool SnOk(uint32_t sn) { return sn >= 1 && sn <= 16777216; }
bool HeaderOk(const ca::MessageHeader& h) { return h.ID >= 1 && h.Length >= 1 && SnOk(h.From); }

// What failed under `key`, or null.
const api::Failure* Failed(const api::Errors& errs, const char* key) { return errs.Find(key); }

// The record of the body, its rules judged twice the same, the failures
// answered as the routes answer them.
template <class T>
std::optional<std::pair<T, api::Errors>> Read(std::string_view body) {
  api::Request r;
  r.body = std::string(body);
  auto rec = ca::Decode<T>(kCtx, r);
  if (!rec) {
    Require(rec.error().CodeOr(0) == perror::ERROR_DECODE_INPUT_JSON, "a body that does not read is refused as such");
    return std::nullopt;
  }
  api::Errors errs = rec->Validate();
  Require(rec->Validate().Text() == errs.Text(), "the rules judge a record the same way every time");
  if (!errs.empty()) {
    const std::string text = errs.Text();
    const auto payload = errs.Json();
    Require(payload.is_object() && payload.size() == errs.size(), "the payload holds one entry per failing field");
    for (const auto& [key, value] : payload.items()) {
      Require(text.find(key + ": ") != std::string::npos, "the log text names every failing field");
    }
    CheckErrorAnswer(errs);
  }
  return std::make_pair(std::move(*rec), std::move(errs));
}

// The serial number of a field judged as the range rule judges it.
template <class T>
void SnField(std::string_view body, const char* key, uint32_t T::* sn) {
  if (auto got = Read<T>(body)) {
    Require((Failed(got->second, key) == nullptr) == SnOk(got->first.*sn), "a serial number fails iff out of range");
  }
}

void Headers(std::string_view body) {
  auto got = Read<ca::GetMessagesRequest>(body);
  if (!got) return;
  const auto& [rec, errs] = *got;
  const api::Failure* f = Failed(errs, "headers");
  if (rec.Headers.empty()) {
    Require(f && f->message == "cannot be blank", "no headers is a blank list");
    return;
  }
  bool allOk = true;
  for (size_t i = 0; i < rec.Headers.size(); ++i) {
    const bool ok = HeaderOk(rec.Headers[i]);
    allOk = allOk && ok;
    const bool named = f && f->inner && f->inner->Find(std::to_string(i)) != nullptr;
    Require(named == !ok, "exactly the failing headers are named by their position");
  }
  Require((f == nullptr) == allOk, "a list fails iff one of its headers does");
}

void Header(std::string_view body) {
  auto got = Read<ca::GetFileRequest>(body);
  if (!got) return;
  const auto& [rec, errs] = *got;
  const bool ok = HeaderOk(rec.Header);
  Require(errs.empty() == ok, "a header fails iff its id, length or sender is out of range");
  Require(ok == !ca::ValidateMessageHeader(rec.Header).has_value(), "the header rule judges as the record does");
  if (!ok) {
    const api::Failure* f = Failed(errs, "header");
    Require(f && f->inner, "a header's failures are nested under it");
    Require((f->inner->Find("id") != nullptr) == (rec.Header.ID == 0), "the id fails iff it is 0");
    Require((f->inner->Find("length") != nullptr) == (rec.Header.Length == 0), "the length fails iff it is 0");
    Require((f->inner->Find("from") != nullptr) == !SnOk(rec.Header.From), "the sender fails iff out of range");
  }
}

// The number a path's text says: digits after an optional sign; 2^32 - 1
// for one that is negative (not 0) or past 32 bits.
std::optional<uint32_t> PathNumber(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  bool big = false;
  uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (!big) v = v * 10 + static_cast<uint64_t>(c - '0');
    big = big || v > kTop;
  }
  if (big || (negative && v != 0)) return kTop;
  return static_cast<uint32_t>(v);
}

void Path(Input rest, bool given) {
  api::Request r;
  if (given) r.vars["sn"] = std::string(AsText(rest));
  auto sn = ca::PathSn(r);
  if (!given) {
    Require(!sn && sn.error().AsProgramError() && sn.error().AsProgramError()->Message == "Contact SN Missing",
            "a path without the number says so");
    return;
  }
  const auto want = PathNumber(AsText(rest));
  Require(sn.has_value() == want.has_value(), "a path's number reads iff it is digits after a sign");
  if (!sn) {
    Require(sn.error().CodeOr(0) == perror::ERROR_VALIDATE, "a bad path number is a validation error");
    return;
  }
  Require(*sn == *want, "a path's number is the one its digits say");
  const ca::DeleteContactRequest del{*sn};
  Require(del.Validate().empty() == SnOk(*sn), "the path's number is held to the range rule");
}

}  // namespace

std::vector<Bytes> Seeds() {
  using J = nlohmann::ordered_json;
  const ca::MessageHeader good{.ID = 7, .Length = 40, .From = 1234, .ConversationID = 2, .KolvaIDX = 3};
  const ca::MessageHeader bad{.ID = 0, .Length = 40, .From = 16777217};
  return {BodySeed(0, J{{"codename", "Bob"}, {"sn", 1234}, {"secret", "00112233445566778899aabbccddeeff"}}),
          BodySeed(1, J{{"newnickname", "Al"}, {"secret", ""}, {"sn", 5}}),
          BodySeed(2, J{{"to", 1234}, {"message", "hello"}}),
          BodySeed(3, J{{"to", 0}, {"path", "/tmp/a.txt"}}),
          BodySeed(4, J{{"headers", J::array({good.Json(), bad.Json(), nullptr})}}),
          BodySeed(5, J{{"header", good.Json()}}),
          BodySeed(6, J{{"to", 26000}, {"conversation_id", 4}}),
          BodySeed(7, J{{"to", 26011}, {"conversation_id", 1}, {"message", "hi"}}),
          BodySeed(8, J{{"nickname", "Carol"}, {"code", "ABC-DEF"}}),
          BodySeed(9, J{{"brisel_count", 3}, {"velmar_count", 1}, {"coin_locker_count", 0.15}}),
          BodySeed(10, J::object()),
          Bytes{11, '4', '2'},
          Bytes{11, '-', '0'},
          Bytes{2, 'n', 'u', 'l', 'l'}};
}

void One(Input data) {
  if (data.empty()) return;
  const std::string_view body = AsText(data.subspan(1));
  switch (data[0] % 12) {
    case 0: SnField<ca::CreateContactRequest>(body, "sn", &ca::CreateContactRequest::Sn); break;
    case 1: Read<ca::UpdateContactRequest>(body); break;
    case 2: SnField<ca::PostMessageRequest>(body, "to", &ca::PostMessageRequest::Sn); break;
    case 3: SnField<ca::PostFileRequest>(body, "to", &ca::PostFileRequest::Sn); break;
    case 4: Headers(body); break;
    case 5: Header(body); break;
    case 6: SnField<ca::GetLocalMessagesRequest>(body, "to", &ca::GetLocalMessagesRequest::Sn); break;
    case 7: Read<ca::AIPostMessageRequest>(body); break;
    case 8: Read<ca::InviteRequest>(body); break;
    case 9: Read<ca::MigrationRequest>(body); break;
    case 10: {
      const bool object = nlohmann::json::parse(body, nullptr, false).is_object();
      Require(Read<ca::UpdateSettingsRequest>(body).has_value() || !object, "the settings take any object");
      break;
    }
    default: Path(data.subspan(1), data.size() > 1); break;
  }
}

}  // namespace bd::fuzz
