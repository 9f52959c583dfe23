/*
 * Packs a conversion's legacy coins into one file in "Limbo" and reads them back. Formatting and
 * parsing share one fixed layout, so a change to either has to be matched in the other. A failed
 * write is returned to the caller, a read tells an absent file from one that gives no coins, and a
 * failed removal is only logged.
 */
#include "internal/flight/legacy_stack.h"

#include <algorithm>

#include "internal/config/config.h"
#include "internal/files/files.h"

namespace bd::flight {

namespace {

constexpr std::string_view kMagic = "legacy 1\n";
// With 25 servers a coin takes 6 + 25 * 16 = 406 bytes, so a stack of two is 9 + 4 + 812 = 825
// bytes long.
constexpr size_t kPerCoin = 1 + 1 + 4 + brisel::kServers * 16;

void Put32(brisel::Bytes& out, uint32_t v) {
  // Highest byte first, as Get32 expects: 258 goes out as 0, 0, 1, 2.
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

uint32_t Get32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

wallets::Path PathOf(const wallets::Wallet& wallet, std::string_view record) {
  return wallet.Root() / wallets::kLimbo / LegacyStackName(record);
}

}  // namespace

std::string LegacyStackName(std::string_view record) { return std::string(record) + ".legacy"; }

brisel::Bytes FormatLegacyStack(std::span<const brisel::Brisel> coins) {
  brisel::Bytes out(kMagic.begin(), kMagic.end());
  // An empty span gives a header with count 0, which ParseLegacyStack refuses.
  Put32(out, static_cast<uint32_t>(coins.size()));
  for (const auto& c : coins) {
    out.push_back(c.SplitNumber);
    out.push_back(c.Denomination);
    Put32(out, c.Sn);
    for (int r = 0; r < brisel::kServers; ++r) out.insert(out.end(), c.Ans[r].begin(), c.Ans[r].end());
  }
  return out;
}

std::optional<std::vector<brisel::Brisel>> ParseLegacyStack(std::span<const uint8_t> bytes) {
  // The length is tested first, so neither the comparison nor the read of the count runs past the
  // end.
  if (bytes.size() < kMagic.size() + 4 || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
    return std::nullopt;
  }
  const uint8_t* p = bytes.data() + kMagic.size();
  const uint32_t count = Get32(p);
  p += 4;
  // The exact length refuses a cut stack as well as trailing bytes, and bounds the reserve and the
  // loop below. The product is taken in 64 bits so that a huge count cannot wrap round to a
  // matching size.
  if (count == 0 || bytes.size() != kMagic.size() + 4 + uint64_t{count} * kPerCoin) return std::nullopt;
  std::vector<brisel::Brisel> out;
  out.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    brisel::Brisel c;
    c.CoinID = config::COIN_ID;
    c.SplitNumber = p[0];
    c.Denomination = p[1];
    c.Sn = Get32(p + 2);
    p += 6;
    for (int r = 0; r < brisel::kServers; ++r) {
      brisel::Number n;
      std::copy(p, p + n.size(), n.begin());
      c.SetAn(r, n);
      p += n.size();
    }
    // The stack stores no proposals, so each coin read back proposes the numbers it already has.
    c.Pans = c.Ans;
    out.push_back(std::move(c));
  }
  return out;
}

perror::Result<> WriteLegacyStack(const wallets::Ctx& ctx, const wallets::Wallet& wallet, std::string_view record,
                                  std::span<const brisel::Brisel> coins) {
  const brisel::Bytes data = FormatLegacyStack(coins);
  if (auto ok = files::Current().CreateExclusive(PathOf(wallet, record), data, files::kFileMode); !ok) {
    logger::L(ctx).Errorf("Failed to keep the legacy coins of a conversion in Limbo: %s", ok.error().Text());
    return perror::Fail(perror::ERROR_SAVE_COIN, "Failed to keep the legacy coins of the conversion in Limbo");
  }
  return {};
}

LegacyStack ReadLegacyStack(const wallets::Ctx& ctx, const wallets::Wallet& wallet, std::string_view record) {
  const wallets::Path path = PathOf(wallet, record);
  LegacyStack out;
  auto exists = files::Current().Exists(path);
  // Only a definite "no" counts as Missing. A failed check goes on to Unreadable, so that a disk
  // error is not taken for a stack that is gone.
  if (exists && !*exists) return out;
  out.state = LegacyStack::State::Unreadable;
  std::optional<std::vector<brisel::Brisel>> coins;
  if (exists) {
    if (auto bytes = files::Current().Read(path)) coins = ParseLegacyStack(*bytes);
  }
  if (!coins) {
    logger::L(ctx).Warnf("The legacy coins of conversion %s do not read", record);
    return out;
  }
  out.state = LegacyStack::State::Read;
  out.coins = std::move(*coins);
  return out;
}

void RemoveLegacyStack(const wallets::Ctx& ctx, const wallets::Wallet& wallet, std::string_view record) {
  const wallets::Path path = PathOf(wallet, record);
  auto exists = files::Current().Exists(path);
  if (!exists || !*exists) return;
  if (auto ok = files::Current().Remove(path); !ok) {
    logger::L(ctx).Warnf("The legacy coins of conversion %s stay in Limbo: %s", record, ok.error().Text());
  }
}

}  // namespace bd::flight
