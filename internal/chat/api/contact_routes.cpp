/*
 * Lists, creates, deletes and renames contacts through the contacts service. Creation takes its
 * whole record from the body, deletion from the path, and renaming from both, so only creation can
 * use Checked; the other two call Valid themselves.
 */
#include "internal/chat/api/decode.h"
#include "internal/chat/api/handlers.h"
#include "internal/chat/api/requests.h"
#include "internal/chat/contacts/contacts.h"

namespace bd::chat::api {

using bd::api::ErrorResponse;
using bd::api::SuccessResponse;

namespace {

// This text only opens the log line of a failed validation; the caller gets the validation result
// instead.
constexpr const char* kContactInvalid = "Failed to validate contact";

}  // namespace

void ContactsReq(Writer& w, Request& r) {
  auto listed = contacts::ListContacts(r.ctx, false);
  if (!listed) return ErrorResponse(r.ctx, w, listed.error());
  SuccessResponse(r.ctx, w, ListJson(*listed));
}

void CreateContactReq(Writer& w, Request& r) {
  auto req = Checked<CreateContactRequest>(w, r, kContactInvalid);
  if (!req) return;
  if (auto ok = contacts::CreateContact(r.ctx, {req->CodeName, req->Sn, req->Secret}); !ok) {
    return ErrorResponse(r.ctx, w, ok.error());
  }
  SuccessResponse(r.ctx, w);
}

void DeleteContactReq(Writer& w, Request& r) {
  auto sn = PathSn(r);
  if (!sn) return ErrorResponse(r.ctx, w, sn.error());
  // PathSn turns an out-of-range number into 4294967295, so the record still needs validating
  // before the service sees it.
  const DeleteContactRequest req{*sn};
  if (!Valid(r.ctx, w, req, kContactInvalid)) return;
  if (auto ok = contacts::DeleteContact(r.ctx, req.Sn); !ok) return ErrorResponse(r.ctx, w, ok.error());
  SuccessResponse(r.ctx, w);
}

void UpdateContactReq(Writer& w, Request& r) {
  logger::L(r.ctx).Debug("Update Contact Request");
  // The path first: a bad path wins over a bad body.
  auto sn = PathSn(r);
  if (!sn) return ErrorResponse(r.ctx, w, sn.error());
  auto req = Decode<UpdateContactRequest>(r.ctx, r);
  if (!req) return ErrorResponse(r.ctx, w, req.error());
  // Validate checks Sn, which FromJson does not read, so it must be filled in between decoding and
  // validation.
  req->Sn = *sn;
  if (!Valid(r.ctx, w, *req, kContactInvalid)) return;
  if (auto ok = contacts::UpdateContact(r.ctx, {req->Sn, req->NewCodeName}); !ok) {
    return ErrorResponse(r.ctx, w, ok.error());
  }
  SuccessResponse(r.ctx, w);
}

}  // namespace bd::chat::api
