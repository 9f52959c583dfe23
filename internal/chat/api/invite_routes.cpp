#include "internal/chat/api/decode.h"
#include "internal/chat/api/handlers.h"
#include "internal/chat/api/requests.h"
#include "internal/chat/contacts/contacts.h"
#include "internal/chat/invite/invite.h"

// The invitation's secret goes from the invitation straight into the
// contacts file: it is neither answered nor logged.
namespace bd::chat::api {

using bd::api::ErrorResponse;
using bd::api::SuccessResponse;

void InviteReq(Writer& w, Request& r) {
  logger::L(r.ctx).Debug("Chat Invite Request");
  auto req = Checked<InviteRequest>(w, r);
  if (!req) return;
  auto invited = invite::Invite(r.ctx, req->Code);
  if (!invited) return ErrorResponse(r.ctx, w, invited.error());
  // Serial number 0: the invitation waits for the other side's first
  // message, so no accepted contact can stand in its way.
  if (auto ok = contacts::CreateContact(r.ctx, {req->NickName, 0, invited->Secret}); !ok) {
    return ErrorResponse(r.ctx, w, ok.error());
  }
  SuccessResponse(r.ctx, w, invited->Code);
}

void InviteAcceptReq(Writer& w, Request& r) {
  logger::L(r.ctx).Debug("Chat Invite Accept Request");
  auto req = Checked<InviteRequest>(w, r);
  if (!req) return;
  auto accepted = invite::InviteAccept(r.ctx, req->Code);
  if (!accepted) return ErrorResponse(r.ctx, w, accepted.error());
  // The acceptance is not undone when the contact cannot be added (the
  // inviter may be a contact already): the page gets the contacts' error.
  if (auto ok = contacts::CreateContact(r.ctx, {req->NickName, accepted->Sn, accepted->Secret}); !ok) {
    return ErrorResponse(r.ctx, w, ok.error());
  }
  SuccessResponse(r.ctx, w, "OK");
}

}  // namespace bd::chat::api
