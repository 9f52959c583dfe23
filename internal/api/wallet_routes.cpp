/*
 * Answers the wallet routes on the request's own thread, calling the wallet store directly and
 * starting no task. A handler that names a wallet builds a record from the path or the body,
 * validates it, and only then goes to the store; every failure sends its error and returns, so a
 * request gets one answer. Rename, delete and clearing the transactions also need the wallet's
 * lock, and they answer "busy" when it is taken. The reading routes take no lock here.
 */
#include "internal/api/wallet_routes.h"

#include "internal/api/email.h"
#include "internal/api/envelope.h"
#include "internal/api/json_fields.h"
#include "internal/api/rules.h"
#include "internal/api/task_route.h"
#include "internal/utils/utils.h"
#include "internal/wallets/lock.h"
#include "internal/wallets/wallet.h"

namespace bd::api {

namespace {

// Validates a record and answers ERROR_VALIDATE when it fails; true when it
// passed.
template <class Rec>
bool Valid(const logger::Context& ctx, Writer& w, const Rec& rec) {
  // On false the error has already been sent, so the caller must return without writing another
  // answer.
  auto errs = rec.Validate();
  if (errs.empty()) return true;
  ErrorResponse(ctx, w, ValidationError(errs));
  return false;
}

// The path's wallet, checked and loaded (ERROR_VALIDATE,
// ERROR_WALLET_NOT_FOUND).
std::optional<wallets::Wallet> PathWallet(Writer& w, Request& r, const std::string& key, bool full) {
  // The key is the label under which a bad name is reported, and it differs by route: WalletReq
  // passes "Name", LeftOverReq "name". An empty result means that the error has been answered
  // already.
  WalletNameRequest req{r.Var("name"), key};
  if (!Valid(r.ctx, w, req)) return std::nullopt;
  auto wallet = wallets::Load(r.ctx, req.Name, full);
  if (!wallet) {
    ErrorResponse(r.ctx, w, wallet.error());
    return std::nullopt;
  }
  // The move is needed because the result and the return type differ: returning *wallet alone
  // would copy the whole wallet.
  return std::move(*wallet);
}

// The answer to a request that would have to wait behind an operation on
// its wallet: the page gets it at once and may try again.
void Busy(const logger::Context& ctx, Writer& w, std::string_view name) {
  logger::L(ctx).Warnf("Wallet %s is busy", std::string(name));
  ErrorResponse(ctx, w,
                perror::New(perror::ERROR_INVALID_OPERATION,
                            "Wallet " + std::string(name) +
                                " is busy: another operation is running on it. Try again when it has finished"));
}

}  // namespace

// --- records ---

perror::Result<CreateWalletRequest> CreateWalletRequest::FromJson(const nlohmann::json& j) {
  CreateWalletRequest req;
  if (!ReadField(j, "name", req.Name) || !ReadField(j, "email", req.Email) || !ReadField(j, "password", req.Password)) {
    return perror::FailPlain("create wallet request: a field holds a value of another kind");
  }
  return req;
}

Errors CreateWalletRequest::Validate() const {
  Errors errs;
  // A name about to be created goes through ValidateNewWallet; records that refer to an existing
  // wallet use ValidateWallet.
  Check(errs, "name", Name, {By(ValidateNewWallet)});
  Check(errs, "password", Password, {Length(4, 64)});
  // The qualifier is required: inside this method plain Email means the text field, which hides
  // the rule of the same name.
  Check(errs, "email", Email, {api::Email()});
  return errs;
}

Errors WalletNameRequest::Validate() const {
  Errors errs;
  Check(errs, Key, Name, {By(ValidateWallet)});
  return errs;
}

perror::Result<UpdateWalletRequestBody> UpdateWalletRequestBody::FromJson(const nlohmann::json& j) {
  UpdateWalletRequestBody body;
  // Only the kind of the value is tested here. The name itself is checked once UpdateWalletReq has
  // put it into an UpdateWalletRequest.
  if (!ReadField(j, "new_name", body.NewName))
    return perror::FailPlain("update wallet request: new_name must be a text");
  return body;
}

Errors UpdateWalletRequest::Validate() const {
  Errors errs;
  // These labels are not the JSON key "new_name" that the body uses; a client that matches errors
  // to fields sees "Name" and "NewName".
  Check(errs, "Name", Name, {By(ValidateWallet)});
  Check(errs, "NewName", NewName, {By(ValidateNewWallet)});
  return errs;
}

Errors GetTransactionRequest::Validate() const {
  Errors errs;
  Check(errs, "name", Name, {By(ValidateWallet)});
  Check(errs, "guid", Guid, {By(ValidateGUID)});
  return errs;
}

// --- handlers ---

void WalletsReq(Writer& w, Request& r) {
  const auto& ctx = r.ctx;
  auto all = wallets::GetWallets(ctx);
  if (!all) return ErrorResponse(ctx, w, all.error());
  // Made an array explicitly, so that a store without wallets answers [] and not null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (auto& wallet : *all) {
    if (utils::IsCollection(wallet.Name)) continue;
    // A failure is logged and the wallet is still listed with whatever it holds, so one bad wallet
    // does not cost the page its whole list. WalletReq, asked for a single wallet, answers the
    // same failure as an error.
    if (auto ok = wallet.UpdateContents(ctx, false); !ok) {
      logger::L(ctx).Errorf("Failed to update wallet %s balance: %s", wallet.Name, ok.error().Text());
    }
    list.push_back(wallet.Json());
  }
  SuccessResponse(ctx, w, list);
}

void CreateWalletReq(Writer& w, Request& r) {
  const auto& ctx = r.ctx;
  auto req = DecodeBody<CreateWalletRequest>(ctx, r);
  if (!req) return ErrorResponse(ctx, w, req.error());
  if (!Valid(ctx, w, *req)) return;
  if (auto ok = wallets::CreateWallet(ctx, req->Name, req->Email, req->Password); !ok) {
    return ErrorResponse(ctx, w, ok.error());
  }
  SuccessResponse(ctx, w);
}

void WalletReq(Writer& w, Request& r) {
  auto wallet = PathWallet(w, r, "Name", false);
  if (!wallet) return;
  // What the answer shows comes from the names alone: no coin index.
  if (auto ok = wallet->UpdateContents(r.ctx, false); !ok) return ErrorResponse(r.ctx, w, ok.error());
  SuccessResponse(r.ctx, w, wallet->Json());
}

void DeleteWalletReq(Writer& w, Request& r) {
  WalletNameRequest req{r.Var("name")};
  if (!Valid(r.ctx, w, req)) return;
  // Not while another operation moves the wallet's coins, and without
  // waiting for it to end.
  const auto lock = wallets::TryLockWallet(req.Name, std::chrono::milliseconds::zero());
  // The lock is taken before the load and kept until the handler returns, so the wallet cannot
  // change hands between being read and being deleted.
  if (!lock) return Busy(r.ctx, w, req.Name);
  auto wallet = wallets::Load(r.ctx, req.Name, false);
  if (!wallet) return ErrorResponse(r.ctx, w, wallet.error());
  if (auto ok = wallet->DeleteWallet(r.ctx); !ok) return ErrorResponse(r.ctx, w, ok.error());
  SuccessResponse(r.ctx, w);
}

void UpdateWalletReq(Writer& w, Request& r) {
  const auto& ctx = r.ctx;
  auto body = DecodeBody<UpdateWalletRequestBody>(ctx, r);
  if (!body) return ErrorResponse(ctx, w, body.error());
  // Joins the two sources, the current name from the path and the new one from the body, so that
  // both are validated together before either is used.
  UpdateWalletRequest req{r.Var("name"), body->NewName};
  if (!Valid(ctx, w, req)) return;
  logger::L(ctx).Debugf("Renaming wallet %s to %s", req.Name, req.NewName);
  // The new name is locked as well, so no other lock holder can be working under it while the
  // wallet is moved there.
  const auto lock = wallets::TryLockWallets(req.Name, req.NewName);
  // A failed attempt does not say which name was taken, so this asks afterwards. If the holder of
  // the new name has let go in the meantime, the current name is reported instead; the answer is
  // "busy" in both cases.
  if (!lock) return Busy(ctx, w, wallets::HeldByAnotherThread(req.NewName) ? req.NewName : req.Name);
  auto wallet = wallets::Load(ctx, req.Name, false);
  if (!wallet) return ErrorResponse(ctx, w, wallet.error());
  if (auto ok = wallet->RenameWallet(ctx, req.NewName); !ok) return ErrorResponse(ctx, w, ok.error());
  SuccessResponse(ctx, w);
}

void LeftOverReq(Writer& w, Request& r) {
  auto wallet = PathWallet(w, r, "name", false);
  if (!wallet) return;
  // Reads the one folder only, so the value in the answer is what waits there and not the wallet's
  // usual balance.
  if (auto ok = wallet->UpdateContentsInDir(r.ctx, wallets::kSuspect, false); !ok) {
    return ErrorResponse(r.ctx, w, ok.error());
  }
  SuccessResponse(r.ctx, w, wallet->Json());
}

void GetTransactionsReq(Writer& w, Request& r) {
  const auto& ctx = r.ctx;
  GetTransactionRequest req{r.Var("name"), r.Var("guid")};
  // Checks the GUID along with the name, since GetReceipt is given it as the client sent it.
  if (!Valid(ctx, w, req)) return;
  auto wallet = wallets::Load(ctx, req.Name, false);
  if (!wallet) return ErrorResponse(ctx, w, wallet.error());
  logger::L(ctx).Debugf("Getting transaction %s for wallet %s", req.Guid, req.Name);
  auto receipt = wallet->GetReceipt(ctx, req.Guid);
  if (!receipt) return ErrorResponse(ctx, w, receipt.error());
  SuccessResponse(ctx, w, receipt->Json());
}

void DeleteTransactionsReq(Writer& w, Request& r) {
  WalletNameRequest req{r.Var("name")};
  if (!Valid(r.ctx, w, req)) return;
  const auto lock = wallets::TryLockWallet(req.Name, std::chrono::milliseconds::zero());
  // As in DeleteWalletReq, a wait of zero keeps the request's thread from queueing behind a long
  // operation, and the log is not cleared while another holder is at work on the wallet.
  if (!lock) return Busy(r.ctx, w, req.Name);
  auto wallet = wallets::Load(r.ctx, req.Name, false);
  if (!wallet) return ErrorResponse(r.ctx, w, wallet.error());
  if (auto ok = wallet->DeleteTransactionsAndReceipts(r.ctx); !ok) return ErrorResponse(r.ctx, w, ok.error());
  SuccessResponse(r.ctx, w);
}

}  // namespace bd::api
