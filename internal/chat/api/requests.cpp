/*
 * Reads the JSON bodies of the chat routes into request records and checks the records against
 * their rules. Decode calls FromJson for an object body, and Valid then calls Validate. A null
 * body skips FromJson and yields a zero record, so it is up to Validate to refuse missing values.
 * Failures differ in form: FromJson gives a single error for the whole body, whereas Validate
 * collects messages under the JSON field names.
 */
#include "internal/chat/api/requests.h"

#include "internal/api/amount.h"
#include "internal/api/json_fields.h"
#include "internal/api/rules.h"

namespace bd::chat::api {

namespace bapi = bd::api;
using bapi::By;
using bapi::Check;
using bapi::ReadField;
using bapi::Required;

namespace {

// Names the record but not the field. The result carries no record type, so callers take its error
// and wrap it again for their own return type.
perror::Result<> Mistyped(const char* record) {
  return perror::FailPlain(std::string(record) + ": a field holds a value of another kind or out of its range");
}

}  // namespace

perror::Result<MessageHeader> HeaderFromJson(const nlohmann::json& j) {
  MessageHeader h;
  // A null header becomes a zero header rather than an error; ValidateMessageHeader refuses it
  // later through its required fields.
  if (j.is_null()) return h;
  if (!j.is_object() || !ReadField(j, "id", h.ID) || !ReadField(j, "length", h.Length) ||
      !ReadField(j, "from", h.From) || !ReadField(j, "conversation_id", h.ConversationID) ||
      !ReadField(j, "kolva_idx", h.KolvaIDX)) {
    return perror::Fail(Mistyped("message header").error());
  }
  return h;
}

// Serves both as a rule for one header and as the element rule of a list. No value means the
// header passed; otherwise its messages are nested under the field that holds it. A header with id
// 0 and length 0 gets an entry for each. The conversation_id and kolva_idx fields have no rule
// here.
bapi::RuleResult ValidateMessageHeader(const MessageHeader& h) {
  Errors errs;
  Check(errs, "id", h.ID, {Required(), bapi::Min(1)});
  Check(errs, "from", h.From, {Required(), By(bapi::ValidateSn<uint32_t>)});
  Check(errs, "length", h.Length, {Required(), bapi::Min(1)});
  if (errs.empty()) return std::nullopt;
  return bapi::Nested(std::move(errs));
}

perror::Result<CreateContactRequest> CreateContactRequest::FromJson(const nlohmann::json& j) {
  CreateContactRequest r;
  if (!ReadField(j, "codename", r.CodeName) || !ReadField(j, "sn", r.Sn) || !ReadField(j, "secret", r.Secret)) {
    return perror::Fail(Mistyped("create contact request").error());
  }
  return r;
}

// Each field is checked even after another has failed, so one answer can name all three. The
// pending contact of an invitation, stored with serial number 0, does not pass through these
// rules.
Errors CreateContactRequest::Validate() const {
  Errors errs;
  Check(errs, "codename", CodeName, {Required(), By(bapi::ValidateContactCodeName)});
  Check(errs, "sn", Sn, {Required(), By(bapi::ValidateSn<uint32_t>)});
  Check(errs, "secret", Secret, {Required(), By(bapi::ValidateSecret)});
  return errs;
}

Errors DeleteContactRequest::Validate() const {
  Errors errs;
  Check(errs, "sn", Sn, {Required(), By(bapi::ValidateSn<uint32_t>)});
  return errs;
}

perror::Result<UpdateContactRequest> UpdateContactRequest::FromJson(const nlohmann::json& j) {
  // Sn stays at its default here; UpdateContactReq sets it from the path before validating.
  UpdateContactRequest r;
  if (!ReadField(j, "newnickname", r.NewCodeName) || !ReadField(j, "secret", r.Secret)) {
    return perror::Fail(Mistyped("update contact request").error());
  }
  return r;
}

Errors UpdateContactRequest::Validate() const {
  Errors errs;
  Check(errs, "sn", Sn, {Required(), By(bapi::ValidateSn<uint32_t>)});
  // Unlike in creation, neither the nickname nor the secret is marked as required.
  Check(errs, "newnickname", NewCodeName, {By(bapi::ValidateContactCodeName)});
  Check(errs, "secret", Secret, {By(bapi::ValidateSecret)});
  return errs;
}

perror::Result<PostMessageRequest> PostMessageRequest::FromJson(const nlohmann::json& j) {
  PostMessageRequest r;
  if (!ReadField(j, "to", r.Sn) || !ReadField(j, "message", r.Message)) {
    return perror::Fail(Mistyped("post message request").error());
  }
  return r;
}

Errors PostMessageRequest::Validate() const {
  Errors errs;
  // Messages are keyed by the JSON name "to", not by the member name Sn, so the page can match
  // them to what it sent.
  Check(errs, "to", Sn, {Required(), By(bapi::ValidateSn<uint32_t>)});
  Check(errs, "message", Message, {Required()});
  return errs;
}

perror::Result<PostFileRequest> PostFileRequest::FromJson(const nlohmann::json& j) {
  PostFileRequest r;
  if (!ReadField(j, "to", r.Sn) || !ReadField(j, "path", r.Filepath)) {
    return perror::Fail(Mistyped("post file request").error());
  }
  return r;
}

Errors PostFileRequest::Validate() const {
  Errors errs;
  Check(errs, "to", Sn, {Required(), By(bapi::ValidateSn<uint32_t>)});
  Check(errs, "path", Filepath, {Required(), By(bapi::ValidateUserPath)});
  return errs;
}

perror::Result<GetMessagesRequest> GetMessagesRequest::FromJson(const nlohmann::json& j) {
  GetMessagesRequest r;
  // Whatever made the list unreadable, the error names the get messages request, not the header at
  // fault.
  if (!bapi::ReadList(j, "headers", r.Headers, HeaderFromJson)) return perror::Fail(Mistyped("get messages request").error());
  return r;
}

Errors GetMessagesRequest::Validate() const {
  Errors errs;
  // Each applies the header rules to every element, so a single bad header refuses the whole
  // request.
  Check(errs, "headers", Headers, {Required(), bapi::Each<MessageHeader>({ValidateMessageHeader})});
  return errs;
}

perror::Result<GetFileRequest> GetFileRequest::FromJson(const nlohmann::json& j) {
  GetFileRequest r;
  // A missing header is no error at this point: it leaves the zero header, which Validate refuses.
  // A malformed one fails here with the message header's own error.
  if (auto it = j.find("header"); it != j.end()) {
    auto h = HeaderFromJson(*it);
    if (!h) return perror::Fail(h.error());
    r.Header = *h;
  }
  return r;
}

Errors GetFileRequest::Validate() const {
  Errors errs;
  Check(errs, "header", Header, {ValidateMessageHeader});
  return errs;
}

perror::Result<GetLocalMessagesRequest> GetLocalMessagesRequest::FromJson(const nlohmann::json& j) {
  GetLocalMessagesRequest r;
  if (!ReadField(j, "to", r.Sn) || !ReadField(j, "conversation_id", r.ConversationID)) {
    return perror::Fail(Mistyped("local messages request").error());
  }
  return r;
}

Errors GetLocalMessagesRequest::Validate() const {
  Errors errs;
  // Only the serial number has a rule; conversation_id is passed on to the service as it was read.
  Check(errs, "to", Sn, {Required(), By(bapi::ValidateSn<uint32_t>)});
  return errs;
}

perror::Result<AIPostMessageRequest> AIPostMessageRequest::FromJson(const nlohmann::json& j) {
  AIPostMessageRequest r;
  if (!ReadField(j, "to", r.Sn) || !ReadField(j, "conversation_id", r.ConversationID) ||
      !ReadField(j, "message", r.Message)) {
    return perror::Fail(Mistyped("AI post request").error());
  }
  return r;
}

Errors AIPostMessageRequest::Validate() const {
  Errors errs;
  // The AI route uses ValidateChatSn where the other routes use ValidateSn, and it also requires a
  // conversation_id.
  Check(errs, "to", Sn, {Required(), By(bapi::ValidateChatSn<uint32_t>)});
  Check(errs, "conversation_id", ConversationID, {Required()});
  Check(errs, "message", Message, {Required()});
  return errs;
}

perror::Result<InviteRequest> InviteRequest::FromJson(const nlohmann::json& j) {
  InviteRequest r;
  if (!ReadField(j, "nickname", r.NickName) || !ReadField(j, "code", r.Code)) {
    return perror::Fail(Mistyped("invite request").error());
  }
  return r;
}

Errors InviteRequest::Validate() const {
  Errors errs;
  Check(errs, "nickname", NickName, {Required(), By(bapi::ValidateContactCodeName)});
  // Both invite routes share this record. The code is not required, because making an invitation
  // without one asks for a new code.
  Check(errs, "code", Code, {By(bapi::ValidateTransmitCode)});
  return errs;
}

perror::Result<MigrationRequest> MigrationRequest::FromJson(const nlohmann::json& j) {
  MigrationRequest r;
  // The key "velmar_count" fills Brisel2Count. The locker count is an amount, so it has its own
  // reader and, in Validate, its own rule.
  if (!ReadField(j, "brisel_count", r.BriselCount) || !ReadField(j, "velmar_count", r.Brisel2Count) ||
      !bapi::ReadAmount(j, "coin_locker_count", r.CoinLockerCount)) {
    return perror::Fail(Mistyped("migration request").error());
  }
  return r;
}

Errors MigrationRequest::Validate() const {
  Errors errs;
  Check(errs, "coin_locker_count", CoinLockerCount, {bapi::ValidAmount});
  return errs;
}

nlohmann::ordered_json SettingsResponse::Json() const {
  nlohmann::ordered_json j;
  j["sn"] = Sn;
  return j;
}

}  // namespace bd::chat::api
