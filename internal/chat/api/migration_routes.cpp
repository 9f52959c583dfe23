/*
 * Reports what can be migrated and carries out a migration, both through the oldqxmigration
 * service. The check takes no body, while the migration needs a validated record of three counts.
 */
#include "internal/chat/api/decode.h"
#include "internal/chat/api/handlers.h"
#include "internal/chat/api/requests.h"
#include "internal/chat/oldqxmigration/oldqxmigration.h"

namespace bd::chat::api {

using bd::api::ErrorResponse;
using bd::api::SuccessResponse;

void CheckMigrationReq(Writer& w, Request& r) {
  auto found = oldqxmigration::CheckMigration(r.ctx);
  if (!found) return ErrorResponse(r.ctx, w, found.error());
  SuccessResponse(r.ctx, w, found->Json());
}

void MigrationReq(Writer& w, Request& r) {
  auto req = Checked<MigrationRequest>(w, r);
  if (!req) return;
  // The counts are passed by position, so their order here must match the service's parameters.
  auto done = oldqxmigration::Migrate(r.ctx, req->BriselCount, req->Brisel2Count, req->CoinLockerCount);
  if (!done) return ErrorResponse(r.ctx, w, done.error());
  SuccessResponse(r.ctx, w, done->Json());
}

}  // namespace bd::chat::api
