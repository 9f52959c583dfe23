#pragma once

#include "internal/api/http.h"

// The chat routes of the local API under "/api/v1/chat/". Each turns one
// request into one call of a chat service and answers with the envelope;
// all answer on the request's thread except the echo, which starts a task
// and answers its record at once. A body that is no JSON value of the
// route's record answers 4110; a record that fails its rules answers the
// validation result itself (field key -> message, nested for a header and
// keyed by position for a list). The services' errors are answered as
// they are. The package keeps nothing between requests.
namespace bd::chat::api {

using bd::api::Request;
using bd::api::Writer;

// GET /api/v1/chat/echo: a task echoing the 25 chat servers.
void EchoReq(Writer& w, Request& r);
// GET /api/v1/chat/settings: {"sn"} of the identity coin.
void SettingsReq(Writer& w, Request& r);
// POST /api/v1/chat/settings: takes any object and changes nothing.
void UpdateSettingsReq(Writer& w, Request& r);

// GET /api/v1/chat/contacts: the accepted contacts by nickname, without
// pending invitations and never with a secret.
void ContactsReq(Writer& w, Request& r);
// POST /api/v1/chat/contacts
void CreateContactReq(Writer& w, Request& r);
// DELETE /api/v1/chat/contacts/{sn}
void DeleteContactReq(Writer& w, Request& r);
// PATCH /api/v1/chat/contacts/{sn}: a new nickname; the secret is checked
// but never changed.
void UpdateContactReq(Writer& w, Request& r);

// GET /api/v1/chat/poll: the headers of the messages waiting.
void PollMessagesReq(Writer& w, Request& r);
// POST /api/v1/chat/messages: the 25 posted parts in base64.
void PostMessageReq(Writer& w, Request& r);
// POST /api/v1/chat/messages/get: the messages fetched; what failed
// beside them (a later batch, the history) under "errors" of the envelope.
void GetMessagesReq(Writer& w, Request& r);
// POST /api/v1/chat/messages/download/local: one conversation of the
// history, its role prefixes removed.
void GetLocalMessagesReq(Writer& w, Request& r);
// POST /api/v1/chat/file: the 25 posted parts in base64.
void PostFileReq(Writer& w, Request& r);
// POST /api/v1/chat/file/get: one file, fetched and decrypted.
void GetFileReq(Writer& w, Request& r);

// GET /api/v1/chat/ai/poll
void AIPollMessagesReq(Writer& w, Request& r);
// POST /api/v1/chat/ai/messages: a prompt, once the identity coin's check
// has ended well; "OK".
void AIPostMessageReq(Writer& w, Request& r);
// POST /api/v1/chat/ai/messages/get: the answers without their prefix,
// once the identity coin's check has ended well; what failed beside them
// under "errors" of the envelope.
void AIGetMessagesReq(Writer& w, Request& r);
// GET /api/v1/chat/ai/conversations
void AIListConversationsReq(Writer& w, Request& r);

// POST /api/v1/chat/invite: makes an invitation (under the given code, or
// a new one) and keeps it as a pending contact; answers only the code.
void InviteReq(Writer& w, Request& r);
// POST /api/v1/chat/invite/accept: takes the invitation of the code and
// adds its inviter as a contact; "OK".
void InviteAcceptReq(Writer& w, Request& r);

// GET /api/v1/chat/migration: what the older wallet programs' folders
// hold of each kind.
void CheckMigrationReq(Writer& w, Request& r);
// POST /api/v1/chat/migration: takes over that much of each kind.
void MigrationReq(Writer& w, Request& r);

}  // namespace bd::chat::api
