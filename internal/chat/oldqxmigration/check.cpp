#include <algorithm>
#include <limits>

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

uint32_t AtMost32(uint64_t v) {
  return static_cast<uint32_t>(std::min<uint64_t>(v, std::numeric_limits<uint32_t>::max()));
}

double Coins(uint64_t units) { return utils::RoundFloat(static_cast<double>(units) / kUnitsPerCoin, 8); }

// Collected in the unit of whole coins (files of the second kind are one
// coin each).
Collected InCoins(Collected c) {
  c.taken /= kUnitsPerCoin;
  return c;
}

uint64_t CoinsToUnits(uint64_t coins) {
  return coins > std::numeric_limits<uint64_t>::max() / kUnitsPerCoin ? std::numeric_limits<uint64_t>::max()
                                                                      : coins * kUnitsPerCoin;
}

}  // namespace

nlohmann::ordered_json MigrationResponse::Json() const {
  nlohmann::ordered_json j;
  j["brisel_count"] = BriselCount;
  j["velmar_count"] = VelmarCount;
  j["locker_coin_count"] = LockerCoinCount;
  return j;
}

uint32_t CheckForQXCoins(const logger::Context& ctx, const fs::path& folder) {
  return AtMost32(SumUnits(CoinFiles(ctx, QXKind(), folder, Unmoved(ctx))) / kUnitsPerCoin);
}

uint32_t CheckForQX2Coins(const logger::Context& ctx, const fs::path& folder) {
  return AtMost32(CoinFiles(ctx, QX2Kind(), folder, Unmoved(ctx)).size());
}

double CheckForLockerCoins(const logger::Context& ctx, const fs::path& folder) {
  return Coins(SumUnits(CoinFiles(ctx, LockerKind(), folder, Unmoved(ctx))));
}

perror::Result<MigrationResponse> CheckMigration(const logger::Context& ctx) {
  const Skipped skipped = Unmoved(ctx);
  auto both = [&](const Kind& kind) {
    return AddSaturated(SumUnits(CoinFiles(ctx, kind, kind.folder(kBank), skipped)),
                        SumUnits(CoinFiles(ctx, kind, kind.folder(kFracked), skipped)));
  };
  MigrationResponse r;
  r.BriselCount = AtMost32(both(QXKind()) / kUnitsPerCoin);
  r.VelmarCount = AtMost32(both(QX2Kind()) / kUnitsPerCoin);
  r.LockerCoinCount = Coins(both(LockerKind()));
  return r;
}

Collected GetQXFnames(const logger::Context& ctx, const fs::path& folder, uint64_t wanted) {
  return InCoins(Collect(CoinFiles(ctx, QXKind(), folder, Unmoved(ctx)), CoinsToUnits(wanted)));
}

Collected GetQX2Fnames(const logger::Context& ctx, const fs::path& folder, uint64_t wanted) {
  return InCoins(Collect(CoinFiles(ctx, QX2Kind(), folder, Unmoved(ctx)), CoinsToUnits(wanted)));
}

Collected GetQXLockerFnames(const logger::Context& ctx, const fs::path& folder, uint64_t wanted) {
  return Collect(CoinFiles(ctx, LockerKind(), folder, Unmoved(ctx)), wanted);
}

}  // namespace bd::chat::oldqxmigration
