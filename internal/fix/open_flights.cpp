#include "internal/fix/open_flights.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "internal/files/files.h"
#include "internal/fix/fix.h"
#include "internal/wallets/flight_record.h"
#include "internal/wallets/lock.h"

namespace bd::fix {

namespace {

// How long one wait for a wallet's lock lasts before the stop is looked at.
constexpr std::chrono::milliseconds kLockSlice{100};

}  // namespace

bool HasOpenFlights(const logger::Context& ctx, const wallets::Wallet& wallet) {
  auto names = files::Current().List(wallet.Root() / wallets::kLimbo);
  if (!names) {
    logger::L(ctx).Warnf("Failed to list Limbo of wallet %s: %s", wallet.Name, names.error().Text());
    return false;
  }
  for (const auto& name : *names) {
    if (wallets::IsFlightRecordName(name)) return true;
  }
  return false;
}

size_t SettleOpenFlights(const logger::Context& ctx, const std::atomic<bool>& stop) {
  const auto& log = logger::L(ctx);
  auto list = wallets::GetWallets(ctx);
  if (!list) {
    log.Errorf("Failed to look for open flights: %s", list.error().Text());
    return 0;
  }
  size_t settled = 0;
  for (const auto& w : *list) {
    if (stop.load()) break;
    if (!HasOpenFlights(ctx, w)) continue;
    std::optional<wallets::WalletLock> lock;
    // Each wait is short, so that a stop is seen while a user's operation
    // holds the wallet.
    while (!stop.load() && !(lock = wallets::TryLockWallet(w.Name, kLockSlice))) continue;
    if (!lock) break;
    // Looked at again under the lock: an operation may have settled them.
    if (!HasOpenFlights(ctx, w)) continue;
    log.Infof("Wallet %s has flights left open: the limbo recovery settles them", w.Name);
    FixLost recovery(nullptr, nullptr);
    auto done = recovery.Run(ctx, w.Name);
    ++settled;
    if (!done) {
      log.Warnf("The flights of wallet %s wait: %s", w.Name, done.error().Text());
      continue;
    }
    log.Infof("Open flights of wallet %s: %s", w.Name, done->Json().dump());
  }
  log.Infof("Flights left open looked at: the recovery ran on %d wallets", settled);
  logger::Flush();
  return settled;
}

void OpenFlightSettler::Start() {
  if (started_) return;
  started_ = true;
  thread_ = std::thread([this] {
    // No request started it: its context carries no request id.
    const logger::Context ctx;
    (void)SettleOpenFlights(ctx, stop_);  // the count is for tests; each wallet's outcome is logged
  });
}

void OpenFlightSettler::Stop() {
  stop_.store(true);
  Join();
}

void OpenFlightSettler::Join() {
  if (thread_.joinable()) thread_.join();
}

namespace {

std::mutex processMu;
std::unique_ptr<OpenFlightSettler> processSettler;

}  // namespace

void StartOpenFlightSettler() {
  std::lock_guard lock(processMu);
  if (processSettler) return;
  processSettler = std::make_unique<OpenFlightSettler>();
  processSettler->Start();
}

void StopOpenFlightSettler() {
  std::unique_ptr<OpenFlightSettler> stopping;
  {
    std::lock_guard lock(processMu);
    stopping = std::move(processSettler);
  }
  stopping.reset();
}

}  // namespace bd::fix
