#include <cmath>
#include <mutex>

#include "internal/billing/billing.h"
#include "internal/chat/chatcoin/chatcoin.h"
#include "internal/chat/oldqxmigration/foreign.h"
#include "internal/chat/oldqxmigration/kinds.h"
#include "internal/chat/oldqxmigration/state.h"
#include "internal/chat/tarnelvaults/tarnelvaults.h"
#include "internal/chatkolva/ai.h"
#include "internal/config/config.h"
#include "internal/files/files.h"

// The take-over: collect, read, pay, move, credit.
namespace bd::chat::oldqxmigration {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kUnitsPerToken = kUnitsPerCoin * billing::TOKEN_PRICE;

// One take-over at a time: two at once would collect the same files.
std::mutex& TakeOverMutex() {
  static std::mutex mu;
  return mu;
}

// One kind's part of a take-over: its files as they were checked, and
// their bytes, which are what is paid.
struct Batch {
  const Kind* kind = nullptr;
  std::vector<fs::path> paths;
  uint64_t units = 0;  // their value
  std::vector<uint8_t> data;
};

perror::Result<> EnsureSentFolder(const logger::Context& ctx) {
  const auto& log = logger::L(ctx);
  auto& env = files::Current();
  const fs::path dir = fs::path(config::ROOT_PATH.get()) / kSentFolder;
  auto exists = env.Exists(dir);
  if (!exists) {
    log.Errorf("Failed to check dir %s: %s", dir.string(), exists.error().Text());
    return perror::Fail(exists.error());
  }
  if (*exists) return {};
  // It holds coin files, as a wallet folder does.
  if (auto ok = env.MkDir(dir, files::kDirMode); !ok) {
    log.Errorf("Failed to create dir %s: %s", dir.string(), ok.error().Text());
    return ok;
  }
  return {};
}

// The files left out so far, as the details of a refusal.
std::vector<std::string> LeftOutDetails(const Screen& screen) {
  std::vector<std::string> out;
  for (const LeftOut& l : screen.LeftOuts()) out.push_back(l.File.string() + ": " + l.Reason);
  return out;
}

// Files worth `wanted` units from Bank, and from Fracked for the rest,
// each read and checked once; their bytes joined.
perror::Result<Batch> CollectKind(const logger::Context& ctx, Screen& screen, const Kind& kind, uint64_t wanted,
                                  const Skipped& skipped) {
  CheckedFiles c = CollectChecked(ctx, screen, CoinFiles(ctx, kind, kind.folder(kBank), skipped), wanted);
  if (c.units < wanted) {
    CheckedFiles rest =
        CollectChecked(ctx, screen, CoinFiles(ctx, kind, kind.folder(kFracked), skipped), wanted - c.units);
    for (CheckedFile& f : rest.files) c.files.push_back(std::move(f));
    c.units = AddSaturated(c.units, rest.units);
  }
  if (c.units < wanted) {
    auto details = LeftOutDetails(screen);
    return perror::Fail(details.empty() ? perror::New(perror::ERROR_NO_COINS, kind.shortText)
                                        : perror::NewWithDetails(perror::ERROR_NO_COINS, kind.shortText,
                                                                 std::move(details)));
  }
  Batch b{&kind, {}, c.units, {}};
  for (CheckedFile& f : c.files) {
    b.paths.push_back(std::move(f.path));
    b.data.insert(b.data.end(), f.data.begin(), f.data.end());
  }
  return b;
}

// Coins of the request in units, to the nearest one: the amount arrives
// rounded to 8 decimals, which a double does not hold exactly.
perror::Result<uint64_t> LockerUnits(double coins) {
  constexpr double kMaxCoins = 9.0e10;  // far below 2^63 units
  if (!std::isfinite(coins) || coins < 0 || coins > kMaxCoins) {
    return perror::Fail(perror::ERROR_INTERNAL, "Invalid amount of locker coins");
  }
  return static_cast<uint64_t>(std::llround(coins * static_cast<double>(kUnitsPerCoin)));
}

// Credits what a payment carried. The billing's counters take whole tokens
// of one coin; the units below a token, and a credit whose saving failed,
// wait in the state for the next take-over. The state, with the paid files
// that stayed in place, is on disk before the credit and before anything
// else is paid: the take-over stops with the error when it cannot be saved.
perror::Result<> Credit(const logger::Context& ctx, State& state, uint64_t units) {
  const auto& log = logger::L(ctx);
  state.creditUnits = AddSaturated(state.creditUnits, units);
  if (auto ok = SaveState(ctx, state); !ok) return ok;
  const uint64_t tokens = state.creditUnits / kUnitsPerToken;
  if (tokens == 0) return {};
  log.Infof("Saving balance %d", tokens);
  if (auto ok = billing::SaveBalance(ctx, static_cast<int64_t>(tokens)); !ok) {
    log.Errorf("Failed to save balance: %s", ok.error().Text());
    return ok;
  }
  state.creditUnits -= tokens * kUnitsPerToken;
  return SaveState(ctx, state);
}

// Pays one kind's files, moves them away and credits them. A file that
// cannot be moved is recorded so that it is never paid again.
perror::Result<> PayKind(const logger::Context& ctx, const Batch& b, const chatcoin::Brisel& id, State& state) {
  const auto& log = logger::L(ctx);
  if (auto ok = chatkolva::AIPayRaw(ctx, kPayServer, id, b.data, b.kind->payType); !ok) {
    log.Errorf("Failed to pay: %s", ok.error().Text());
    return ok;
  }
  log.Infof("Paid %d %s files worth %d units", b.paths.size(), b.kind->name, b.units);
  for (const fs::path& path : b.paths) {
    if (!MoveToSent(ctx, b.kind->prefix, path)) {
      log.Errorf("Paid file %s stays in place; it is not taken again", path.string());
      state.unmoved.insert(path.string());
    }
  }
  return Credit(ctx, state, b.units);
}

}  // namespace

perror::Result<MigrationResult> Migrate(const logger::Context& ctx, uint32_t briselCount, uint32_t velmarCount,
                                        double lockerCoins) {
  const auto& log = logger::L(ctx);
  log.Infof("Migrating %d, %d, %g", briselCount, velmarCount, lockerCoins);
  auto lockerUnits = LockerUnits(lockerCoins);
  if (!lockerUnits) return perror::Fail(lockerUnits.error());

  std::lock_guard one(TakeOverMutex());
  if (auto ok = EnsureSentFolder(ctx); !ok) return perror::Fail(ok.error());
  // Paid files that a failed save left known to this process alone are on
  // disk before anything more is paid.
  if (auto ok = SaveUnsavedState(ctx); !ok) return perror::Fail(ok.error());
  auto state = LoadState(ctx);
  if (!state) return perror::Fail(state.error());
  auto screen = Screen::OfWallets(ctx);
  if (!screen) {
    log.Errorf("Failed to list the wallets' coins; nothing is taken over: %s", screen.error().Text());
    return perror::Fail(screen.error());
  }

  const std::pair<const Kind*, uint64_t> wanted[] = {
      {&QXKind(), uint64_t{briselCount} * kUnitsPerCoin},
      {&QX2Kind(), uint64_t{velmarCount} * kUnitsPerCoin},
      {&LockerKind(), *lockerUnits},
  };
  std::vector<Batch> batches;
  for (const auto& [kind, units] : wanted) {
    auto b = CollectKind(ctx, *screen, *kind, units, state->unmoved);
    if (!b) return perror::Fail(b.error());
    batches.push_back(std::move(*b));
  }
  for (const Batch& b : batches) {
    if (b.data.size() > kMaxPayBytes) return perror::Fail(TooManyCoins());
  }

  // Nothing is paid unless the billing can take the credit.
  if (auto ok = billing::Update(ctx); !ok) {
    log.Errorf("Failed to update balance");
    return perror::Fail(ok.error());
  }
  if (billing::CurrentBilling().Current().TokensUsed.empty()) {
    log.Errorf("Failed to update balance");
    return perror::Fail(perror::ERROR_INTERNAL, "Failed to read balance");
  }
  auto id = tarnelvaults::GetMyIDCoin(ctx);
  if (!id) {
    log.Errorf("Failed to get my ID coin: %s", id.error().Text());
    return perror::Fail(id.error());
  }
  for (const Batch& b : batches) {
    if (auto ok = PayKind(ctx, b, *id, *state); !ok) return perror::Fail(ok.error());
  }
  log.Infof("Migrated");
  if (!screen->LeftOuts().empty()) log.Warnf("%d coin files were left out of the take-over", screen->LeftOuts().size());
  return MigrationResult{screen->LeftOuts()};
}

}  // namespace bd::chat::oldqxmigration
