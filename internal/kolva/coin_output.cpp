/*
 * Turns graded coins into report records, sums their values by grade and writes both as JSON. The
 * ordered JSON type keeps keys in the order of insertion, so the order of the assignments is the
 * order in the output.
 */
#include "internal/kolva/coin_output.h"

#include "internal/config/constants.h"

namespace bd::kolva {

nlohmann::ordered_json CoinOutput::Json() const {
  nlohmann::ordered_json j;
  j["sn"] = Sn;
  j["denomination"] = Denomination;
  j["pownstring"] = PownString;
  j["result"] = Result;
  return j;
}

CoinOutput NewCoinOutput(const brisel::Brisel& coin) {
  return CoinOutput{coin.Sn, coin.Denomination, coin.GetPownString(), coin.GetGradeStatusString()};
}

void CoinTotals::AddGraded(const brisel::Brisel& coin) {
  const uint64_t v = coin.GetValue();
  switch (coin.GetGradeStatus()) {
    case config::COIN_STATUS_AUTHENTIC: TotalAuthentic += v; break;
    case config::COIN_STATUS_FRACKED: TotalFracked += v; break;
    case config::COIN_STATUS_COUNTERFEIT: TotalCounterfeit += v; break;
    case config::COIN_STATUS_LIMBO: TotalLimbo += v; break;
    default: TotalUnknown += v; break;
  }
  // Counted for every grade, so coins added only through here keep TotalCoins equal to the sum of
  // the five grade totals.
  TotalCoins += v;
}

// TotalCoins is left alone: a coin worth 100 raises TotalUnknown by 100 and nothing else, so the
// caller has to count it in the total itself.
void CoinTotals::AddUnknown(std::span<const brisel::Brisel> coins) {
  for (const auto& c : coins) TotalUnknown += c.GetValue();
}

void CoinTotals::AddGrades(const CoinTotals& o) {
  TotalAuthentic += o.TotalAuthentic;
  TotalFracked += o.TotalFracked;
  TotalLimbo += o.TotalLimbo;
  TotalCounterfeit += o.TotalCounterfeit;
  TotalUnknown += o.TotalUnknown;
}

void CoinTotals::WriteJson(nlohmann::ordered_json& j) const {
  j["total"] = TotalCoins;
  j["authentic"] = TotalAuthentic;
  j["fracked"] = TotalFracked;
  j["limbo"] = TotalLimbo;
  j["counterfeit"] = TotalCounterfeit;
  j["unknown"] = TotalUnknown;
}

nlohmann::ordered_json CoinsJson(const std::vector<CoinOutput>& coins) {
  // Starting from an array makes an empty list come out as [] and not as null.
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  for (const auto& c : coins) j.push_back(c.Json());
  return j;
}

nlohmann::ordered_json DetailsJson(const DetailList& details) {
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  for (const auto& d : details) {
    if (d) {
      j.push_back(*d);
    } else {
      // The null holds the entry's place, and stays distinct from an entry with an empty list,
      // which is written as [].
      j.push_back(nullptr);
    }
  }
  return j;
}

}  // namespace bd::kolva
