/*
 * Fills the router with the API's routes from one table and makes the error answer for an
 * operation that a build lacks. BuildRouter lays out rows of method, path, name and handler, adds
 * them to the router in table order and then sets the answer for unknown paths. Router::Serve
 * later picks a row's handler and hands it the variable parts of the path in r.vars, while
 * setContext uses the row's name for the log. The router has no lock, so the table must be
 * complete before requests arrive on several threads.
 */
#include "app/routes.h"

#include "app/middleware.h"
#include "internal/api/admin_routes.h"
#include "internal/api/convert.h"
#include "internal/api/envelope.h"
#include "internal/api/filepicker.h"
#include "internal/api/detect.h"
#include "internal/api/handlers.h"
#include "internal/api/import.h"
#include "internal/api/repair_routes.h"
#include "internal/api/locker.h"
#include "internal/api/wallet_operations.h"
#include "internal/api/wallet_routes.h"
#include "internal/api/window.h"
#include "internal/chat/api/gate.h"
#include "internal/chat/api/handlers.h"

namespace bd::app {

namespace chatapi = bd::chat::api;

// The text is moved into the returned handler, which can therefore be kept and called as often as
// needed. NotBuilt("mint") answers "Service Not Available. This build has no mint yet". Only the
// error envelope is written here; w.status is not touched.
api::Handler NotBuilt(std::string what) {
  return [what = std::move(what)](api::Writer& w, api::Request& r) {
    api::ErrorResponse(r.ctx, w,
                       perror::New(perror::ERROR_SERVICE_NOT_FOUND,
                                   "Service Not Available. This build has no " + what + " yet"));
  };
}

namespace {

// One line of the table. The texts are pointers to string literals and become std::string when the
// row is added, so a row without a method or name must hold "" and not a null pointer.
struct Row {
  const char* method;  // "" for any
  const char* path;
  const char* name;
  api::Handler handler;
};

}  // namespace

// Call this once for a router: Handle appends without looking for duplicates, so a second call
// would add every route again behind the first set, where it could never win.
void BuildRouter(Router& router) {
  // The chat routes that reach the chat servers or need the identity coin;
  // those that read only local files (contacts, history, the older
  // programs' folders) answer in every edition.
  const auto ChatOnly = chatapi::ChatEditionsOnly;
  // No two rows here match the same method and path, so their order decides nothing yet. A new
  // literal path that a {name} row also matches, with the same method, must stand above that row.
  // The locker rows must keep "/locker/" before {code}, because RedactTarget looks for that text
  // to hide the code from the log. Names need not be unique: two rows share "chat-post", and the
  // request ids of both begin with it. ChatOnly runs while the table is built and puts its wrapped
  // handler in the row.
  const Row rows[] = {
      {"", "/", "", defReqOptions},
      {"GET", "/api/v1/echo", "echo", api::EchoReq},
      {"GET", "/api/v1/wallets", "getwallets", api::WalletsReq},
      {"POST", "/api/v1/wallets", "createwallet", api::CreateWalletReq},
      {"GET", "/api/v1/wallets/{name}", "getwallet", api::WalletReq},
      {"DELETE", "/api/v1/wallets/{name}", "deletewallet", api::DeleteWalletReq},
      {"PUT", "/api/v1/wallets/{name}", "updatewallet", api::UpdateWalletReq},
      {"POST", "/api/v1/locker", "storelocker", api::StoreReq},
      {"GET", "/api/v1/locker/{code}", "peeklocker", api::PeekReq},
      {"POST", "/api/v1/locker/{code}", "removelocker", api::RemoveLockerReq},
      {"POST", "/api/v1/unpack", "unpack", api::UnpackReq},
      {"POST", "/api/v1/import", "import", api::ImportReq},
      {"POST", "/api/v1/detect", "detect", api::DetectReq},
      {"POST", "/api/v1/transfer", "transfer", api::TransferReq},
      {"POST", "/api/v1/export", "export", api::ExportReq},
      {"GET", "/api/v1/tasks/{id}", "gettask", api::TaskReq},
      {"GET", "/api/v1/info", "info", api::InfoReq},
      {"POST", "/api/v1/settings", "updatesettings", api::PostSettingsReq},
      {"GET", "/api/v1/settings", "getsettings", api::GetSettingsReq},
      {"POST", "/api/v1/fix", "fix", api::FixReq},
      {"GET", "/api/v1/version", "version", api::VersionReq},
      {"POST", "/api/v1/health", "health", api::HealthReq},
      {"POST", "/api/v1/join", "join", api::JoinReq},
      {"POST", "/api/v1/backup", "backup", api::BackupReq},
      {"GET", "/api/v1/transactions/{name}/{guid}", "transactions", api::GetTransactionsReq},
      {"DELETE", "/api/v1/transactions/{name}", "deletetransactions", api::DeleteTransactionsReq},
      {"GET", "/api/v1/filepicker", "filepicker", api::FilePickerReq},
      {"GET", "/api/v1/window", "window", api::WindowReq},
      {"GET", "/api/v1/wallets/{name}/leftovers", "leftovers", api::LeftOverReq},
      {"POST", "/api/v1/mint", "mint", api::MintReq},
      {"GET", "/api/v1/globalsync", "globalsync", api::GlobalSyncReq},
      {"GET", "/api/v1/globaldelete", "globaldelete", api::GlobalDeleteReq},
      {"POST", "/api/v1/convert", "convert", api::ConvertReq},
      {"GET", "/api/v1/audit", "audit", api::AuditReq},
      {"GET", "/api/v1/stats", "showstats", api::ShowStatsReq},
      {"GET", "/api/v1/chat/echo", "chat-echo", ChatOnly(chatapi::EchoReq)},
      {"GET", "/api/v1/chat/settings", "chat-settings", ChatOnly(chatapi::SettingsReq)},
      {"POST", "/api/v1/chat/settings", "chat-update-settings", chatapi::UpdateSettingsReq},
      {"GET", "/api/v1/chat/contacts", "chat-getcontacts", chatapi::ContactsReq},
      {"POST", "/api/v1/chat/contacts", "chat-createcontact", chatapi::CreateContactReq},
      {"DELETE", "/api/v1/chat/contacts/{sn}", "chat-deletecontact", chatapi::DeleteContactReq},
      {"PATCH", "/api/v1/chat/contacts/{sn}", "chat-updatecontact", chatapi::UpdateContactReq},
      {"GET", "/api/v1/chat/poll", "chat-poll", ChatOnly(chatapi::PollMessagesReq)},
      {"POST", "/api/v1/chat/messages", "chat-post", ChatOnly(chatapi::PostMessageReq)},
      {"POST", "/api/v1/chat/messages/get", "chat-post", ChatOnly(chatapi::GetMessagesReq)},
      {"POST", "/api/v1/chat/messages/download/local", "chat-get-local-messages", chatapi::GetLocalMessagesReq},
      {"GET", "/api/v1/chat/ai/poll", "chat-ai-poll", ChatOnly(chatapi::AIPollMessagesReq)},
      {"POST", "/api/v1/chat/ai/messages", "chat-ai-post", ChatOnly(chatapi::AIPostMessageReq)},
      {"POST", "/api/v1/chat/ai/messages/get", "chat-ai-get-message", ChatOnly(chatapi::AIGetMessagesReq)},
      {"GET", "/api/v1/chat/ai/conversations", "chat-ai-list-conversations", chatapi::AIListConversationsReq},
      {"GET", "/api/v1/chat/migration", "chat-check-migration", chatapi::CheckMigrationReq},
      {"POST", "/api/v1/chat/migration", "chat-migration", ChatOnly(chatapi::MigrationReq)},
      {"POST", "/api/v1/chat/invite", "chat-invite", ChatOnly(chatapi::InviteReq)},
      {"POST", "/api/v1/chat/invite/accept", "chat-invite-accept", chatapi::InviteAcceptReq},
      {"POST", "/api/v1/chat/file", "chat-post-file", ChatOnly(chatapi::PostFileReq)},
      {"POST", "/api/v1/chat/file/get", "chat-get-file", ChatOnly(chatapi::GetFileReq)},
      {"GET", "/api/v1/window/resize", "window-resize", api::WindowResizeReq},
  };
  // The rows are const and local, so the router takes copies of the texts and handlers and needs
  // nothing from the table afterwards.
  for (const auto& row : rows) router.Handle(row.method, row.path, row.name, row.handler);
  // Used only when no row has the path at all. A known path with another method, such as PUT on
  // "/api/v1/wallets", gets the router's 405 instead.
  router.NotFound(defReq);
}

}  // namespace bd::app
