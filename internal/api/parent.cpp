/*
 * Gives the task bodies their shared means of reporting progress and of excluding one another.
 * Messages are built as ProgressBatch records and all leave through Send. The process-wide
 * IS_WORKING flag is paired with holds_working_, which records whether this object claimed it, so
 * that only the claimant ever clears it.
 */
#include "internal/api/parent.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "internal/tasks/clock.h"
#include "internal/utils/utils.h"

namespace bd::api {

// Frees the flag if Run ended without doing so, for instance through an exception.
Parent::~Parent() { ReleaseWorking(); }

int64_t Parent::GetTotalIterations(int64_t coinCount, int64_t strideSize) const {
  return utils::GetTotalIterations(coinCount, strideSize);
}

void Parent::Send(tasks::ProgressBatch batch) {
  // A queue whose watcher has ended drops the message: nobody reads it.
  if (ProgressChannel) ProgressChannel->Send(std::move(batch));
}

void Parent::SendError(const logger::Context& ctx, const perror::Error& err, std::source_location caller) {
  SendErrorCommon(ctx, err, "", caller);
}

void Parent::SendErrorAddon(const logger::Context& ctx, const perror::Error& err, const std::string& addon,
                            std::source_location caller) {
  SendErrorCommon(ctx, err, addon, caller);
}

void Parent::SendErrorCommon(const logger::Context& ctx, const perror::Error& err, const std::string& addon,
                             std::source_location caller) {
  tasks::ProgressBatch batch;
  batch.Status = "error";
  batch.Progress = 100;
  // A coded error keeps its own code, message and details; any other is reported as ERROR_INTERNAL
  // with its full text.
  if (const auto* coded = err.AsProgramError()) {
    batch.Code = coded->Code;
    batch.Message = coded->Message;
    if (coded->Details) batch.Data = *coded->Details;
  } else {
    batch.Code = perror::ERROR_INTERNAL;
    batch.Message = err.Text();
  }
  if (!addon.empty()) batch.Message += " " + addon;
  logger::L(ctx).ChangeDeep(caller).Debugf("Sending error %d %s", batch.Code, batch.Message);
  Send(std::move(batch));
}

void Parent::SendProgress(const std::string& message, int64_t progress) {
  tasks::ProgressBatch batch;
  batch.Status = "running";
  batch.Message = message;
  batch.Progress = progress;
  Send(std::move(batch));
}

wallets::WalletLock Parent::WaitForWallet(std::string_view name, const std::string& message) {
  // A quarter of the task timeout, so a waiting task reports several times within one timeout: 20
  // s gives a message every 5 s. The 1 ms floor covers timeouts below 4 ms, where the division
  // gives 0. The wait itself has no limit.
  const auto slice = std::max(std::chrono::milliseconds(1),
                              std::chrono::duration_cast<std::chrono::milliseconds>(tasks::TaskTimeout()) / 4);
  std::optional<wallets::WalletLock> lock;
  while (!(lock = wallets::TryLockWallet(name, slice))) SendProgress(message, 0);
  return std::move(*lock);
}

void Parent::SendResult(nlohmann::ordered_json result) {
  tasks::ProgressBatch batch;
  batch.Status = "completed";
  batch.Message = "Command Completed";
  batch.Data = std::move(result);
  batch.Progress = 100;
  Send(std::move(batch));
  ReleaseWorking();
}

perror::Result<> Parent::CheckWorking(const logger::Context& ctx) {
  const auto& log = logger::L(ctx);
  // A repeated call by the holder succeeds instead of colliding with its own claim.
  if (holds_working_) return {};
  bool expected = false;
  // Test and set are one atomic step; a separate load and store could let two tasks through.
  if (!IS_WORKING.compare_exchange_strong(expected, true)) {
    log.Warnf("We can't use this call now. Another task is running please wait");
    return perror::Fail(perror::ERROR_INTERNAL,
                        "We can't do this operation now. Another task is running. Please wait unitl it finishes "
                        "and try again");
  }
  holds_working_ = true;
  log.Debug("We are not busy working with a concurrent task. Continue");
  return {};
}

void Parent::ReleaseWorking() {
  // Makes repeated calls harmless: without it, a second release could clear a flag that another
  // task has claimed since.
  if (!holds_working_) return;
  holds_working_ = false;
  IS_WORKING.store(false);
}

}  // namespace bd::api
