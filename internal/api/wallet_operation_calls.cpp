/*
 * Runs backup, export, join and transfer as task bodies. Each Run first gets the lock of its
 * wallet or wallets, then hands the work to the package concerned and ends by sending either one
 * error or one result. The lock is a local of Run, so every return gives it up, and wallets are
 * loaded only after it is held, so that what is read cannot be changed by another holder. Export
 * and transfer refuse collections through LoadOwn.
 */
#include <chrono>
#include <thread>

#include "internal/api/amount.h"
#include "internal/api/wallet_operations.h"
#include "internal/backup/backup.h"
#include "internal/config/config.h"
#include "internal/tasks/clock.h"
#include "internal/exporter/exporter.h"
#include "internal/join/joiner.h"
#include "internal/transfer/transfer.h"
#include "internal/ui/folder.h"
#include "internal/utils/utils.h"
#include "internal/wallets/lock.h"

// The task bodies of the wallet operation routes.
namespace bd::api {

namespace {

perror::Error CollectionRefused() {
  return perror::New(perror::ERROR_INVALID_OPERATION, "This operation is not valid for Collections");
}

// A wallet loaded with its index, refused when it is a collection.
perror::Result<wallets::Wallet> LoadOwn(const logger::Context& ctx, const std::string& name) {
  auto wallet = wallets::Load(ctx, name, true);
  if (!wallet) return perror::Fail(wallet.error());
  if (utils::IsCollection(wallet->Name)) return perror::Fail(CollectionRefused());
  return wallet;
}

}  // namespace

BackupCall::BackupCall(tasks::ProgressChannel channel, BackupRequest args, tasks::TaskPtr task)
    : Parent(std::move(channel)), Args(std::move(args)), Task(std::move(task)) {}

void BackupCall::Run(const logger::Context& ctx) {
  logger::L(ctx).Debugf("Backuping Coins for %s", Args.Name);
  const auto lock = WaitForWallet(Args.Name, "Backuping Coins");
  // Loads directly and not through LoadOwn, so a collection is not refused at this point.
  auto wallet = wallets::Load(ctx, Args.Name, true);
  if (!wallet) return SendError(ctx, wallet.error());
  auto out = backup::New(ProgressChannel, Task).Run(ctx, *wallet, Args.Folder, Args.Tag);
  if (!out) return SendError(ctx, out.error());
  SendResult(out->Json());
}

ExportCall::ExportCall(tasks::ProgressChannel channel, ExportRequest args)
    : Parent(std::move(channel)), Args(std::move(args)) {}

void ExportCall::Run(const logger::Context& ctx) {
  const auto& log = logger::L(ctx);
  log.Debugf("Exporting Coins");
  const auto lock = WaitForWallet(Args.Name, "Exporting Coins");
  auto wallet = LoadOwn(ctx, Args.Name);
  if (!wallet) return SendError(ctx, wallet.error());
  // Moved into the member so that the wallet lives as long as the call; the error case has already
  // returned, so the optional is filled from here on.
  Wallet = std::move(*wallet);
  SendProgress("Exporting Coins", kExportLoadUnits);
  log.Debugf("We have read wallet contents, balance %d", Wallet->Balance);

  // Export converts the amount here, in the body, whereas a transfer arrives with it converted.
  // Validate has already passed AmountFloat; 0 stands in only if the conversion yields nothing.
  Args.Amount = ToUnits(Args.AmountFloat).value_or(0);
  auto exporter = exporter::New(ProgressChannel);
  // The exporter gets what loading left over: 35 - 5 = 30 units. Together with the 5 sent above
  // they make up the total that ExportReq set on the task.
  exporter.breakUnits = kExportUnits - kExportLoadUnits;
  auto out = exporter.Export(ctx, *Wallet, Args.Amount, Args.Tag, Args.Folder, Args.Type);
  if (!out) return SendError(ctx, out.error());
  // The coins are already written by now, so a folder that will not open is only logged and the
  // task still completes.
  if (!config::CmdCli.load()) {
    log.Debugf("opening folder");
    if (auto opened = ui::OpenFolder(ctx, Args.Folder); !opened) {
      log.Warnf("Failed to open folder %s: %s", Args.Folder, opened.error().Text());
    }
  }
  SendResult(nullptr);
}

JoinCall::JoinCall(tasks::ProgressChannel channel, JoinRequest args, tasks::TaskPtr task)
    : Parent(std::move(channel)), Args(std::move(args)), Task(std::move(task)) {}

void JoinCall::Run(const logger::Context& ctx) {
  logger::L(ctx).Infof("Join API");
  const auto lock = WaitForWallet(Args.Name, "Joining Coins");
  // Only the channel and the name are passed on; this body loads no wallet itself.
  if (auto ok = join::JoinWallet(ctx, ProgressChannel, Args.Name); !ok) return SendError(ctx, ok.error());
  SendResult("OK");
}

TransferCall::TransferCall(tasks::ProgressChannel channel, TransferRequest args)
    : Parent(std::move(channel)), Args(std::move(args)) {}

void TransferCall::Run(const logger::Context& ctx) {
  const auto& log = logger::L(ctx);
  log.Debugf("Transferring Coins");
  // Both wallets' locks at once, or none: two crossing transfers never hold
  // one each. Meanwhile the watcher hears that the body is alive.
  const auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(tasks::TaskTimeout()) / 4;
  // Counts the sleeps since the last message, not clock time. If the task time-out were 4000 ms,
  // slice would be 1000 ms and a message would go out after 50 sleeps of 20 ms, well before the
  // watcher's time runs out.
  auto waited = std::chrono::milliseconds(0);
  std::optional<wallets::WalletLock> lock;
  // The first attempt comes before any sleep, so free wallets cost no delay.
  while (!(lock = wallets::TryLockWallets(Args.SrcName, Args.DstName))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    waited += std::chrono::milliseconds(20);
    if (waited >= slice) {
      SendProgress("Transferring Coins", 0);
      waited = std::chrono::milliseconds(0);
    }
  }
  auto src = LoadOwn(ctx, Args.SrcName);
  if (!src) return SendError(ctx, src.error());
  SrcWallet = std::move(*src);
  auto dst = LoadOwn(ctx, Args.DstName);
  if (!dst) return SendError(ctx, dst.error());
  // Args.Amount was filled in by TransferReq before this body was made; nothing here derives it
  // from AmountFloat.
  log.Debugf("From: %s To %s %d QX", Args.SrcName, Args.DstName, Args.Amount);
  auto transfer = transfer::New(ProgressChannel);
  // The transfer gets all 25 units, since this body has claimed none for waiting or loading.
  transfer.breakUnits = kTransferUnits;
  auto out = transfer.Run(ctx, *SrcWallet, *dst, Args.Amount, Args.Tag);
  if (!out) return SendError(ctx, out.error());
  SendResult(out->Json());
}

}  // namespace bd::api
