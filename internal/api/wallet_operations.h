#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "internal/api/http.h"
#include "internal/api/parent.h"
#include "internal/api/validation.h"
#include "internal/tasks/tasks.h"
#include "internal/wallets/wallet.h"

// The task routes that run one coin operation on a wallet: backup of all
// coins into a zip file, export of an amount into a coin file, join of ten
// small coins into one, and transfer of an amount between two wallets.
// Each body holds the lock of every wallet it works on for its whole run;
// an amount is refused before anything else when it is negative, not finite
// or too large (4121).
namespace bd::api {

// The progress units of an export task: a few for loading the wallet, the
// rest for the servers' answers while coins are broken for change.
inline constexpr int64_t kExportUnits = 35;
inline constexpr int64_t kExportLoadUnits = 5;
// A transfer task keeps the total it was created with.
inline constexpr int64_t kTransferUnits = 25;

struct BackupRequest {
  std::string Name;
  std::string Folder;
  std::string Tag;

  static perror::Result<BackupRequest> FromJson(const nlohmann::json& j);
  Errors Validate() const;
};

struct ExportRequest {
  std::string Name;
  double AmountFloat = 0;
  uint64_t Amount = 0;  // units, from AmountFloat
  std::string Tag;
  std::string Type;
  std::string Folder;

  static perror::Result<ExportRequest> FromJson(const nlohmann::json& j);
  Errors Validate() const;
};

struct JoinRequest {
  std::string Name;

  static perror::Result<JoinRequest> FromJson(const nlohmann::json& j);
  Errors Validate() const;
};

struct TransferRequest {
  std::string SrcName;
  std::string DstName;
  double AmountFloat = 0;
  uint64_t Amount = 0;  // units, from AmountFloat
  std::string Tag;

  static perror::Result<TransferRequest> FromJson(const nlohmann::json& j);
  Errors Validate() const;
};

class BackupCall : public Parent, public tasks::Runnable {
 public:
  BackupCall(tasks::ProgressChannel channel, BackupRequest args, tasks::TaskPtr task);
  // Completes with {"TotalCoins", "FileName"}.
  void Run(const logger::Context& ctx) override;

  BackupRequest Args;
  tasks::TaskPtr Task;
};

class ExportCall : public Parent, public tasks::Runnable {
 public:
  ExportCall(tasks::ProgressChannel channel, ExportRequest args);
  // Completes with no data; in window mode the folder is then shown in the
  // desktop's file manager.
  void Run(const logger::Context& ctx) override;

  ExportRequest Args;
  std::optional<wallets::Wallet> Wallet;
};

class JoinCall : public Parent, public tasks::Runnable {
 public:
  JoinCall(tasks::ProgressChannel channel, JoinRequest args, tasks::TaskPtr task);
  // Completes with "OK".
  void Run(const logger::Context& ctx) override;

  JoinRequest Args;
  std::optional<wallets::Wallet> Wallet;
  tasks::TaskPtr Task;
};

class TransferCall : public Parent, public tasks::Runnable {
 public:
  TransferCall(tasks::ProgressChannel channel, TransferRequest args);
  // Completes with {"amount"}: the value moved.
  void Run(const logger::Context& ctx) override;

  TransferRequest Args;
  std::optional<wallets::Wallet> SrcWallet;
};

void BackupReq(Writer& w, Request& r);
void ExportReq(Writer& w, Request& r);
void JoinReq(Writer& w, Request& r);
void TransferReq(Writer& w, Request& r);

}  // namespace bd::api
