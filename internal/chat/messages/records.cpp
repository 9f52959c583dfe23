/*
 * Turns message records into the JSON objects of the chat routes. The Json methods add their keys
 * in output order, because ordered_json keeps the order of insertion. Message and LocalMessage
 * pass their content to PutContent, which asks IsText whether the bytes can stand as text or need
 * base64, and their times to FormatTime. Nothing here keeps state between calls.
 */
#include "internal/chat/messages/records.h"

#include "internal/transactions/transactions.h"
#include "internal/utils/utils.h"

namespace bd::chat::messages {

namespace {

// "message" and, for content that is no text, "encoding".
void PutContent(nlohmann::ordered_json& j, const std::string& bytes) {
  if (IsText(bytes)) {
    j["message"] = bytes;
    return;
  }
  j["message"] = utils::EncodeBase64(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  j["encoding"] = "base64";
}

}  // namespace

// Empty content counts as text, so it is written as an empty "message" without "encoding".
bool IsText(const std::string& bytes) {
  // UTF-8 as the JSON writer takes it: no overlong form, no surrogate,
  // nothing above U+10FFFF. One pass, no copy: an answer of many long
  // texts is checked once, by the writer's rules.
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  auto in = [](unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; };
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of values below
    // 0x80.
    if (in(c, 0xC2, 0xDF)) {
      n = 2;
    } else if (in(c, 0xE0, 0xEF)) {
      n = 3;
      // E0 80 80 would be an overlong zero, so the second byte starts at A0 here.
      if (c == 0xE0) lo = 0xA0;
      // ED A0 80 would be the surrogate U+D800.
      if (c == 0xED) hi = 0x9F;
    } else if (in(c, 0xF0, 0xF4)) {
      n = 4;
      if (c == 0xF0) lo = 0x90;
      // F4 90 80 80 would be U+110000, one past the limit.
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // The length test has to come first, since it keeps p[1] and the loop below inside the buffer:
    // E2 82 at the end leaves 2 bytes where 3 are needed.
    if (static_cast<size_t>(end - p) < n || !in(p[1], lo, hi)) return false;
    for (size_t k = 2; k < n; ++k) {
      if (!in(p[k], 0x80, 0xBF)) return false;
    }
    p += n;
  }
  return true;
}

std::string FormatTime(Clock::time_point t) {
  // floor goes to the earlier second even before 1970, where a plain cast would round towards
  // zero.
  return transactions::FormatDatetime(std::chrono::floor<std::chrono::seconds>(t));
}

nlohmann::ordered_json MessageHeader::Json() const {
  nlohmann::ordered_json j;
  j["id"] = ID;
  j["length"] = Length;
  j["from"] = From;
  j["conversation_id"] = ConversationID;
  j["kolva_idx"] = KolvaIDX;
  return j;
}

nlohmann::ordered_json Message::Json() const {
  nlohmann::ordered_json j;
  j["id"] = ID;
  j["sn"] = Sn;
  PutContent(j, Data);
  j["time"] = FormatTime(Timestamp);
  j["Success"] = Success;
  nlohmann::ordered_json raw = nlohmann::ordered_json::array();
  for (const auto& part : Raw) {
    if (part.empty()) {
      raw.push_back(nullptr);
    } else {
      raw.push_back(utils::EncodeBase64(part));
    }
  }
  j["Raw"] = std::move(raw);
  j["conversation_id"] = ConversationID;
  return j;
}

nlohmann::ordered_json LocalMessage::Json() const {
  nlohmann::ordered_json j;
  j["is_outgoing"] = IsOutgoing;
  PutContent(j, Message);
  j["time"] = FormatTime(Timestamp);
  j["kolva_idx"] = KolvaIDX;
  return j;
}

}  // namespace bd::chat::messages
