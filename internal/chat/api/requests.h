#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/api/validation.h"
#include "internal/chat/messages/records.h"
#include "internal/perror/perror.h"

// The request records of the chat routes. Each is filled from the body by
// FromJson (a key the record does not have is ignored, a missing one keeps
// its zero value, a value of another kind or out of its field's range fails
// the body) and checked by Validate, whose result is the route's answer
// when it fails.
namespace bd::chat::api {

using Errors = bd::api::Errors;
using messages::MessageHeader;

// The rule of one message header: "id" and "length" at least 1, "from" a
// coin serial number; "conversation_id" and "kolva_idx" are not checked.
// The header's failures come back nested under the field that holds it.
bd::api::RuleResult ValidateMessageHeader(const MessageHeader& h);
// One header of a body; null is a header with nothing set.
perror::Result<MessageHeader> HeaderFromJson(const nlohmann::json& j);

struct CreateContactRequest {
  std::string CodeName;  // "codename"
  uint32_t Sn = 0;       // "sn"
  std::string Secret;    // "secret"

  static perror::Result<CreateContactRequest> FromJson(const nlohmann::json& j);
  Errors Validate() const;
};

// The serial number comes from the path.
struct DeleteContactRequest {
  uint32_t Sn = 0;

  Errors Validate() const;
};

// The serial number comes from the path; one in the body is ignored. The
// secret is checked but never changes a contact.
struct UpdateContactRequest {
  uint32_t Sn = 0;
  std::string NewCodeName;  // "newnickname"
  std::string Secret;       // "secret"

  static perror::Result<UpdateContactRequest> FromJson(const nlohmann::json& j);
  Errors Validate() const;
};

struct PostMessageRequest {
  uint32_t Sn = 0;      // "to"
  std::string Message;  // "message"

  static perror::Result<PostMessageRequest> FromJson(const nlohmann::json& j);
  Errors Validate() const;
};

struct PostFileRequest {
  uint32_t Sn = 0;       // "to"
  std::string Filepath;  // "path"

  static perror::Result<PostFileRequest> FromJson(const nlohmann::json& j);
  Errors Validate() const;
};

struct GetMessagesRequest {
  std::vector<MessageHeader> Headers;  // "headers"

  static perror::Result<GetMessagesRequest> FromJson(const nlohmann::json& j);
  Errors Validate() const;
};

struct GetFileRequest {
  MessageHeader Header;  // "header"

  static perror::Result<GetFileRequest> FromJson(const nlohmann::json& j);
  Errors Validate() const;
};

struct GetLocalMessagesRequest {
  uint32_t Sn = 0;              // "to"
  uint16_t ConversationID = 0;  // "conversation_id", not checked

  static perror::Result<GetLocalMessagesRequest> FromJson(const nlohmann::json& j);
  Errors Validate() const;
};

struct AIPostMessageRequest {
  uint32_t Sn = 0;              // "to": one of the AI correspondents
  uint16_t ConversationID = 0;  // "conversation_id"
  std::string Message;          // "message"

  static perror::Result<AIPostMessageRequest> FromJson(const nlohmann::json& j);
  Errors Validate() const;
};

struct InviteRequest {
  std::string NickName;  // "nickname"
  std::string Code;      // "code": empty lets the invitation make one

  static perror::Result<InviteRequest> FromJson(const nlohmann::json& j);
  Errors Validate() const;
};

struct MigrationRequest {
  uint32_t BriselCount = 0;     // "brisel_count"
  uint32_t Brisel2Count = 0;    // "velmar_count"
  double CoinLockerCount = 0;   // "coin_locker_count": a value in coins

  static perror::Result<MigrationRequest> FromJson(const nlohmann::json& j);
  // The locker value is an amount like any other the API takes: negative,
  // not finite or too large is refused before any coin file is picked.
  Errors Validate() const;
};

// Any object: the chat settings have nothing to change.
struct UpdateSettingsRequest {
  static perror::Result<UpdateSettingsRequest> FromJson(const nlohmann::json&) { return UpdateSettingsRequest{}; }
  Errors Validate() const { return {}; }
};

// The answer of GET /api/v1/chat/settings.
struct SettingsResponse {
  uint32_t Sn = 0;

  // {"sn"}.
  nlohmann::ordered_json Json() const;
};

}  // namespace bd::chat::api
