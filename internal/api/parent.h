#pragma once

#include <atomic>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/logger/logger.h"
#include "internal/perror/perror.h"
#include "internal/tasks/progress.h"
#include "internal/wallets/lock.h"

// The progress sender that every task body embeds first, and the busy flag
// of the operations that must run alone.
namespace bd::api {

// Set while a locker store or remove runs. Only the body that set it clears
// it, so that another task finishing cannot let a second locker operation
// start beside the first.
inline std::atomic<bool> IS_WORKING{false};

class Parent {
 public:
  explicit Parent(tasks::ProgressChannel channel) : ProgressChannel(std::move(channel)) {}
  // A body that ends without clearing the flag it holds (a thrown error)
  // still gives it back.
  ~Parent();
  Parent(const Parent&) = delete;
  Parent& operator=(const Parent&) = delete;

  // The task's queue, read by its watcher.
  tasks::ProgressChannel ProgressChannel;

  // Batches of strideSize coins, rounded up, times one unit per server.
  int64_t GetTotalIterations(int64_t coinCount, int64_t strideSize) const;

  // The error as the task's final message: code, message (the addon after one
  // blank) and the details of a coded error; ERROR_INTERNAL and the text of a
  // plain one. IS_WORKING is left as it is.
  void SendError(const logger::Context& ctx, const perror::Error& err,
                 std::source_location caller = std::source_location::current());
  void SendErrorAddon(const logger::Context& ctx, const perror::Error& err, const std::string& addon,
                      std::source_location caller = std::source_location::current());
  void SendErrorCommon(const logger::Context& ctx, const perror::Error& err, const std::string& addon,
                       std::source_location caller = std::source_location::current());
  // A "running" message of `progress` work units.
  void SendProgress(const std::string& message, int64_t progress);
  // The wallet's lock, however long another operation holds it. Meanwhile
  // the body sends `message` without progress four times a task time-out,
  // so that its watcher knows it is alive and does not time it out.
  wallets::WalletLock WaitForWallet(std::string_view name, const std::string& message);
  // The "completed" message with the result as data; gives back IS_WORKING
  // when this body holds it.
  void SendResult(nlohmann::ordered_json result);

  // Tests and sets IS_WORKING in one step. When another body holds it:
  // ERROR_INTERNAL "We can't do this operation now. ..." and nothing is set.
  perror::Result<> CheckWorking(const logger::Context& ctx);
  // Clears IS_WORKING when this body set it (a locker body that fails).
  void ReleaseWorking();
  bool HoldsWorking() const { return holds_working_; }

 private:
  void Send(tasks::ProgressBatch batch);
  bool holds_working_ = false;
};

}  // namespace bd::api
