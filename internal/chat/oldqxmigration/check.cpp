#include <algorithm>
#include <limits>

#include "internal/chat/oldqxmigration/foreign.h"
#include "internal/chat/oldqxmigration/kinds.h"
#include "internal/chat/oldqxmigration/state.h"
#include "internal/utils/utils.h"

// Counting the old coin files and collecting them for an amount.
namespace bd::chat::oldqxmigration {

namespace fs = std::filesystem;

namespace {

// The paid files that stay where they were. A state file that cannot be
// read hides nothing here; the take-over itself refuses to start then.
Skipped Unmoved(const logger::Context& ctx) {
  auto state = LoadState(ctx);
  return state ? std::move(state->unmoved) : Skipped{};
}

// The check of one count: while the wallets' coins cannot be listed, no
// file counts, since none can be told from theirs.
std::optional<Screen> CountingScreen(const logger::Context& ctx) {
  auto screen = Screen::OfWallets(ctx);
  if (!screen) {
    logger::L(ctx).Errorf("The older programs' coins are not counted: %s", screen.error().Text());
    return std::nullopt;
  }
  return std::move(*screen);
}

// The value of the files of a folder that are not left out.
uint64_t Units(const logger::Context& ctx, std::optional<Screen>& screen, const Kind& kind, const fs::path& folder,
               const Skipped& skipped) {
  if (!screen) return 0;
  return CollectChecked(ctx, *screen, CoinFiles(ctx, kind, folder, skipped), std::numeric_limits<uint64_t>::max())
      .units;
}

uint64_t FolderUnits(const logger::Context& ctx, const Kind& kind, const fs::path& folder) {
  auto screen = CountingScreen(ctx);
  return Units(ctx, screen, kind, folder, Unmoved(ctx));
}

uint32_t AtMost32(uint64_t v) {
  return static_cast<uint32_t>(std::min<uint64_t>(v, std::numeric_limits<uint32_t>::max()));
}

double Coins(uint64_t units) { return utils::RoundFloat(static_cast<double>(units) / kUnitsPerCoin, 8); }

uint64_t CoinsToUnits(uint64_t coins) {
  return coins > std::numeric_limits<uint64_t>::max() / kUnitsPerCoin ? std::numeric_limits<uint64_t>::max()
                                                                      : coins * kUnitsPerCoin;
}

// The files of a folder collected for `wanted` units; taken in units of
// `unit`.
Collected CollectFolder(const logger::Context& ctx, const Kind& kind, const fs::path& folder, uint64_t wanted,
                        uint64_t unit) {
  Collected c;
  auto screen = CountingScreen(ctx);
  if (!screen) return c;
  const CheckedFiles checked = CollectChecked(ctx, *screen, CoinFiles(ctx, kind, folder, Unmoved(ctx)), wanted);
  for (const CheckedFile& f : checked.files) c.paths.push_back(f.path);
  c.taken = checked.units / unit;
  return c;
}

}  // namespace

nlohmann::ordered_json MigrationResponse::Json() const {
  nlohmann::ordered_json j;
  j["brisel_count"] = BriselCount;
  j["velmar_count"] = VelmarCount;
  j["locker_coin_count"] = LockerCoinCount;
  return j;
}

nlohmann::ordered_json MigrationResult::Json() const {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const LeftOut& l : LeftOutFiles) list.push_back({{"file", l.File.string()}, {"reason", l.Reason}});
  nlohmann::ordered_json j;
  j["left_out"] = std::move(list);
  return j;
}

uint32_t CheckForQXCoins(const logger::Context& ctx, const fs::path& folder) {
  return AtMost32(FolderUnits(ctx, QXKind(), folder) / kUnitsPerCoin);
}

uint32_t CheckForQX2Coins(const logger::Context& ctx, const fs::path& folder) {
  return AtMost32(FolderUnits(ctx, QX2Kind(), folder) / kUnitsPerCoin);
}

double CheckForLockerCoins(const logger::Context& ctx, const fs::path& folder) {
  return Coins(FolderUnits(ctx, LockerKind(), folder));
}

perror::Result<MigrationResponse> CheckMigration(const logger::Context& ctx) {
  const Skipped skipped = Unmoved(ctx);
  // One check over every folder: a coin in two files counts once.
  auto screen = CountingScreen(ctx);
  auto both = [&](const Kind& kind) {
    return AddSaturated(Units(ctx, screen, kind, kind.folder(kBank), skipped),
                        Units(ctx, screen, kind, kind.folder(kFracked), skipped));
  };
  MigrationResponse r;
  r.BriselCount = AtMost32(both(QXKind()) / kUnitsPerCoin);
  r.VelmarCount = AtMost32(both(QX2Kind()) / kUnitsPerCoin);
  r.LockerCoinCount = Coins(both(LockerKind()));
  return r;
}

Collected GetQXFnames(const logger::Context& ctx, const fs::path& folder, uint64_t wanted) {
  return CollectFolder(ctx, QXKind(), folder, CoinsToUnits(wanted), kUnitsPerCoin);
}

Collected GetQX2Fnames(const logger::Context& ctx, const fs::path& folder, uint64_t wanted) {
  return CollectFolder(ctx, QX2Kind(), folder, CoinsToUnits(wanted), kUnitsPerCoin);
}

Collected GetQXLockerFnames(const logger::Context& ctx, const fs::path& folder, uint64_t wanted) {
  return CollectFolder(ctx, LockerKind(), folder, wanted, 1);
}

}  // namespace bd::chat::oldqxmigration
