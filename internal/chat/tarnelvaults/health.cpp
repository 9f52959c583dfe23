#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

#include "internal/chat/fix/fixer.h"
#include "internal/chat/tarnelvaults/kept_coin.h"
#include "internal/chat/tarnelvaults/tarnelvaults.h"
#include "internal/chatkolva/detect.h"
#include "internal/chatkolva/server_lists.h"
#include "internal/config/config.h"
#include "internal/files/files.h"

namespace bd::chat::tarnelvaults {

namespace cfg = bd::config;

namespace {

// One check at a time, the start-up's or a retry's: never two downloads.
std::mutex checkMu;
// The checks ended so far (counted under checkMu).
std::atomic<uint64_t> checksEnded{0};

// The retry's detection of the chat servers, its clock and when it last
// ran; guarded by detectionMu.
std::mutex detectionMu;
ServerDetection detection;
SteadyClock detectionClock = std::chrono::steady_clock::now;
std::optional<std::chrono::steady_clock::time_point> lastDetection;

// Runs the detection unless it ran less than kDetectionSpacing ago;
// whether the check may go on. The caller holds checkMu, so one retry
// detects at a time.
bool DetectServersSpaced(const logger::Context& ctx) {
  ServerDetection detect;
  {
    std::lock_guard lock(detectionMu);
    if (!detection) return true;
    const auto now = detectionClock();
    if (lastDetection && now - *lastDetection < kDetectionSpacing) return false;
    lastDetection = now;
    detect = detection;
  }
  logger::L(ctx).Info("No chat server is active: detecting them again");
  detect(ctx);
  return true;
}

// The check of a coin that CheckIDCoin does not wait for: its failure still
// marks the state, so that "done" never stands for a coin the servers did
// not confirm.
void HealthInBackground(const logger::Context& ctx, chatcoin::Brisel coin) {
  StartBackground([ctx, coin = std::move(coin)] {
    if (auto ok = DoHealth(ctx, coin); !ok) {
      logger::L(ctx).Errorf("Health check failed: %s", ok.error().Text());
      SetStatusError(kDetailsHealth);
    }
  });
}

// One check, its outcome in the status; the caller holds checkMu.
perror::Result<> RunCheck(const logger::Context& ctx) {
  const auto& log = logger::L(ctx);
  auto coin = GetMyIDCoin(ctx);
  if (!coin) {
    auto present = files::Current().Exists(IDCoinPath());
    if (!present || *present) {
      log.Errorf("Failed to get My ID coin");
      SetStatusError(kDetailsLoad);
      return perror::Fail(coin.error());
    }
    log.Info("No ID coin found. Requesting FreeID");
    if (auto ok = DownloadFreeID(ctx); !ok) {
      SetStatusError(kDetailsDownload);
      log.Errorf("Download failed. %s", ok.error().Text());
      return ok;
    }
    auto fresh = GetMyIDCoin(ctx);
    if (!fresh) {
      SetStatusError(kDetailsLoadNew);
      log.Errorf("Failed to load just downloaded coin: %s", fresh.error().Text());
      return perror::Fail(fresh.error());
    }
    // Done before the new coin's check ends; a failed check turns it to
    // "error".
    SetStatusDone();
    HealthInBackground(ctx, std::move(*fresh));
    return {};
  }
  if (auto ok = DoHealth(ctx, std::move(*coin)); !ok) {
    log.Errorf("Health check failed: %s", ok.error().Text());
    SetStatusError(kDetailsHealth);
    return ok;
  }
  SetStatusDone();
  return {};
}

}  // namespace

perror::Result<> CheckIDCoin(const logger::Context& ctx) {
  std::lock_guard lock(checkMu);
  SetStatusChecking();
  auto checked = RunCheck(ctx);
  ++checksEnded;
  return checked;
}

void RetryIDCoin(const logger::Context& ctx) {
  const uint64_t seen = checksEnded.load();
  std::lock_guard lock(checkMu);
  // A check that ended while this call waited for the lock is its answer:
  // the callers that pile up behind one retry do not each ask the servers
  // again.
  if (!IsError() || checksEnded.load() != seen) return;
  if (chatkolva::ChatLists.CountActive() == 0 && !DetectServersSpaced(ctx)) return;
  logger::L(ctx).Info("Checking the ID coin again");
  auto checked = RunCheck(ctx);
  ++checksEnded;
  if (!checked) logger::L(ctx).Warnf("Failed to handle ID coin again: %s", checked.error().Text());
}

void SetServerDetection(ServerDetection detect, SteadyClock clock) {
  std::lock_guard lock(detectionMu);
  detection = std::move(detect);
  detectionClock = std::move(clock);
  lastDetection.reset();
}

perror::Result<> DoHealth(const logger::Context& ctx, chatcoin::Brisel coin) {
  const auto& log = logger::L(ctx);
  log.Infof("Health Check on %d isChatCoin -> %s", coin.Sn, coin.IsChatCoin() ? "true" : "false");
  std::vector<chatcoin::Brisel> one{coin};
  chatkolva::Detect detect(chatkolva::NewServant(nullptr));
  auto out = detect.Run(ctx, one);
  // The servers' verdicts are the kept coin's, whatever the outcome; its
  // pown string and grade stay as they were read.
  coin.Statuses = one[0].Statuses;
  // Without a write back only the copy in memory changes, which cannot fail.
  (void)UpdateKept(ctx, coin, false);
  if (!out) {
    log.Errorf("Failed to do Health Check");
    return perror::Fail(out.error());
  }
  if (out->Coins.size() != 1) {
    log.Errorf("Number of coins returned: %d", out->Coins.size());
    return perror::Fail(perror::ERROR_INTERNAL, "Internal inconsistency. KOLVA returned incorrect number of coins");
  }
  const std::string pown = out->Coins[0].PownString;
  if (out->TotalAuthentic > 0) return {};
  if (out->TotalCounterfeit > 0) {
    log.Errorf("ID coin is counterfeit");
    return perror::Fail(perror::ERROR_COIN_COUTERFEIT, "ID Coin is counterfeit");
  }
  if (out->TotalLimbo > 0) {
    log.Errorf("Failed to verify coin");
    return perror::Fail(perror::ERROR_KOLVA_QUORUM,
                        "Too many network errors (" + pown + ") We can't ensure the ID coin is valid. Try again later");
  }
  if (out->TotalFracked > 0) {
    log.Warnf("ID coin is fracked: (%s)", pown);
    coin.PownString = pown;
    // A pown string of another length keeps the servers' statuses above.
    (void)coin.SetStatusesFromPownString();
    // Without a write back only the copy in memory changes, which cannot fail.
    (void)UpdateKept(ctx, coin, false);
    StartBackground([ctx, coin]() mutable {
      logger::L(ctx).Info("Starting fixing function");
      if (auto ok = DoFix(ctx, std::move(coin)); !ok) {
        logger::L(ctx).Warnf("Failed to fix coin: %s", ok.error().Text());
      }
    });
    return {};
  }
  log.Errorf("Unknown Coin Status returned by the KOLVA: %s", pown);
  return perror::Fail(perror::ERROR_KOLVA_QUORUM,
                      "Unknown errors (" + pown + ") We can't ensure the ID coin is valid. Try again later");
}

perror::Result<> DoFix(const logger::Context& ctx, chatcoin::Brisel coin) {
  const auto& log = logger::L(ctx);
  log.Infof("Fixing ID coin: %d %s", coin.Sn, coin.PownString);
  std::vector<int> servers;
  for (int i = 0; i < chatcoin::kServers; ++i) {
    if (coin.Statuses[i] == cfg::KOLVA_STATUS_FAIL) servers.push_back(i);
  }
  fix::Fixer fixer;
  // Every change is kept and written at once: a repair cut short by a crash
  // or a later failure loses nothing the servers already took.
  fixer.onChange = [&ctx](const chatcoin::Brisel& changed) {
    if (auto ok = UpdateKept(ctx, changed, true); !ok) {
      logger::L(ctx).Errorf("Failed to write the ID coin back: %s", ok.error().Text());
    }
  };
  auto result = fixer.TarnelFix(ctx, coin, servers, cfg::COINID_TYPE_CHAT);
  if (!result) {
    log.Errorf("Failed to fix: %s", result.error().Text());
    return perror::Fail(result.error());
  }
  if (result->AllFixed) {
    log.Info("The ID coin is fixed");
    return {};
  }
  log.Errorf("ID coin is not fully fixed: %s", coin.GetPownString());
  return perror::Fail(perror::ERROR_FAILED_TO_FIX, "Coin is not fixed");
}

}  // namespace bd::chat::tarnelvaults
