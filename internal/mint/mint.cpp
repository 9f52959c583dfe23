#include "internal/mint/mint.h"

#include <array>
#include <string>
#include <vector>

#include "internal/brisel/brisel.h"
#include "internal/config/config.h"
#include "internal/kolva/available_sns.h"
#include "internal/kolva/create_coins.h"
#include "internal/kolva/sn_votes.h"
#include "internal/utils/utils.h"

namespace bd::mint {

namespace {

// A count of free numbers travels in one byte of the offer's request.
constexpr int64_t kMaxPerDenomination = 0xFF;

perror::Error CannotPick(const logger::Context& ctx, uint8_t denomination) {
  logger::L(ctx).Errorf("Failed to pick the required amount of coins for denomination %x", denomination);
  return perror::New(perror::ERROR_NOT_ENOUGH_COINS, "Failed to pick the required amount of coins for denomination");
}

// The counts to ask for, per denomination index: the sum of the items'
// counts, so that every item gets numbers of its own.
perror::Result<std::vector<int64_t>> Counts(const logger::Context& ctx, std::span<const MintItem> items) {
  std::vector<int64_t> counts(kolva::kDenominationCount, 0);
  for (const auto& item : items) {
    const auto d = kolva::DenominationIndex(item.Denomination);
    if (!d || item.Count <= 0 || item.Count > kMaxPerDenomination - counts[*d]) {
      return perror::Fail(CannotPick(ctx, item.Denomination));
    }
    counts[*d] += item.Count;
  }
  return counts;
}

// Saved coins in "Bank" and "Fracked" make the wallet's balance; a coin
// filed elsewhere adds nothing to it, and so nothing to the log's amount.
bool InBalance(const brisel::Brisel& coin) {
  const std::string folder = wallets::Wallet::GetTargetDir(coin);
  return folder == wallets::kBank || folder == wallets::kFracked;
}

}  // namespace

nlohmann::ordered_json MintResponse::Json() const {
  nlohmann::ordered_json j;
  j["total_minted"] = TotalMintedFloat;
  j["receipt_id"] = ReceiptID;
  return j;
}

perror::Result<MintResponse> Minter::Mint(const logger::Context& ctx, std::string_view name,
                                          std::span<const MintItem> items) {
  const auto& log = logger::L(ctx);
  auto wallet = wallets::Load(ctx, name, true);
  if (!wallet) {
    log.Errorf("Failed to load wallet: %s", wallet.error().Text());
    return perror::Fail(wallet.error());
  }
  Wallet = std::move(*wallet);
  if (auto ok = Worker.CheckKOLVA(ctx); !ok) return perror::Fail(ok.error());
  auto counts = Counts(ctx, items);
  if (!counts) return perror::Fail(counts.error());

  auto offer = kolva::GetAvailableSNs(kolva::NewServant(progressChannel)).GetAvailableSNsCommon(ctx, *counts, false);
  if (!offer) {
    log.Errorf("Failed to get available sns: %s", offer.error().Text());
    return perror::Fail(offer.error());
  }

  // Each item takes the next numbers of its denomination's list.
  std::array<size_t, kolva::kDenominationCount> next{};
  std::vector<brisel::Brisel> fresh;
  for (const auto& item : items) {
    const size_t d = *kolva::DenominationIndex(item.Denomination);
    const auto& sns = offer->SNs[d];
    if (sns.size() - next[d] < static_cast<uint64_t>(item.Count)) return perror::Fail(CannotPick(ctx, item.Denomination));
    for (int64_t k = 0; k < item.Count; ++k) {
      fresh.push_back(brisel::NewFromData(config::COIN_ID, item.Denomination, sns[next[d]++], ""));
    }
  }

  auto created = kolva::CreateCoins(kolva::NewServant(progressChannel)).Run(ctx, offer->SessionID, fresh);
  if (!created) {
    log.Errorf("Failed to create coins: %s", created.error().Text());
    return perror::Fail(created.error());
  }

  // Every coin is saved with the numbers the servers made for it.
  MintResponse out;
  std::vector<brisel::Brisel> saved;
  std::vector<std::string> lost;
  for (auto& c : fresh) {
    c.SetPownStringFromDetectStatus();
    if (auto ok = Wallet->SaveGradedCoin(ctx, c); !ok) {
      log.Errorf("Failed to save coin %x:%d: %s", c.Denomination, c.Sn, ok.error().Text());
      lost.push_back(std::to_string(c.Denomination) + ":" + std::to_string(c.Sn));
      continue;
    }
    if (InBalance(c)) out.TotalMinted += c.GetValue();
    saved.push_back(std::move(c));
  }
  out.TotalMintedFloat = utils::GetBalanceFloat(out.TotalMinted);

  auto rid = Wallet->AppendNewTransaction(ctx, out.TotalMinted, "Created", "New coins created", Wallet->Name, saved,
                                          false);
  if (rid) {
    out.ReceiptID = std::move(*rid);
  } else {
    log.Warnf("Failed to save transaction: %s", rid.error().Text());
  }
  if (!lost.empty()) {
    const std::string message =
        "Failed to save " + std::to_string(lost.size()) + " of " + std::to_string(fresh.size()) + " minted coins";
    log.Errorf("%s", message);
    return perror::Fail(perror::NewWithDetails(perror::ERROR_SAVE_COIN, message, std::move(lost)));
  }
  return out;
}

}  // namespace bd::mint
