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

bool IsText(const std::string& bytes) {
  try {
    (void)nlohmann::json(bytes).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

std::string FormatTime(Clock::time_point t) {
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
