#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "internal/api/http.h"
#include "internal/api/validation.h"
#include "internal/perror/perror.h"

// The wallet routes: list, read, create, rename and delete wallets, the
// value waiting in a wallet's "Suspect" folder, one receipt, and clearing a
// wallet's transaction log. Each answers on its request's thread; the work
// is the wallet store's. Every wallet name, from the path or the body, is
// checked before any file is touched, so that none can name a path outside
// the store.
namespace bd::api {

struct CreateWalletRequest {
  std::string Name;
  std::string Email;
  std::string Password;

  static perror::Result<CreateWalletRequest> FromJson(const nlohmann::json& j);
  Errors Validate() const;
};

// The path's wallet name; validation failures are reported under "name"
// (or under Name where the record has no JSON key).
struct WalletNameRequest {
  std::string Name;
  std::string Key = "name";

  Errors Validate() const;
};

struct UpdateWalletRequestBody {
  std::string NewName;

  static perror::Result<UpdateWalletRequestBody> FromJson(const nlohmann::json& j);
};

struct UpdateWalletRequest {
  std::string Name;
  std::string NewName;

  Errors Validate() const;
};

struct GetTransactionRequest {
  std::string Name;
  std::string Guid;

  Errors Validate() const;
};

// GET /api/v1/wallets
void WalletsReq(Writer& w, Request& r);
// POST /api/v1/wallets
void CreateWalletReq(Writer& w, Request& r);
// GET /api/v1/wallets/{name}
void WalletReq(Writer& w, Request& r);
// DELETE /api/v1/wallets/{name}
void DeleteWalletReq(Writer& w, Request& r);
// PUT /api/v1/wallets/{name}: rename.
void UpdateWalletReq(Writer& w, Request& r);
// GET /api/v1/wallets/{name}/leftovers
void LeftOverReq(Writer& w, Request& r);
// GET /api/v1/transactions/{name}/{guid}
void GetTransactionsReq(Writer& w, Request& r);
// DELETE /api/v1/transactions/{name}
void DeleteTransactionsReq(Writer& w, Request& r);

}  // namespace bd::api
