#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/brisel/brisel.h"
#include "internal/perror/perror.h"

// What the coin commands report: one record per coin and the value of the
// coins by grade.
namespace bd::kolva {

struct CoinOutput {
  uint32_t Sn = 0;
  uint8_t Denomination = 0;
  std::string PownString;  // the 25 statuses as letters, "?" for others
  std::string Result;      // the grade's name

  // {"sn", "denomination", "pownstring", "result"}
  nlohmann::ordered_json Json() const;
};

CoinOutput NewCoinOutput(const brisel::Brisel& coin);

// Values in units of 10^-8 coin.
struct CoinTotals {
  uint64_t TotalCoins = 0;
  uint64_t TotalAuthentic = 0;
  uint64_t TotalFracked = 0;
  uint64_t TotalLimbo = 0;
  uint64_t TotalCounterfeit = 0;
  uint64_t TotalUnknown = 0;

  // The coin's value under its grade (anything but the four grades is
  // unknown) and in TotalCoins.
  void AddGraded(const brisel::Brisel& coin);
  void AddUnknown(std::span<const brisel::Brisel> coins);
  // The five grade totals of another batch (not TotalCoins).
  void AddGrades(const CoinTotals& other);
  // "total", "authentic", "fracked", "limbo", "counterfeit", "unknown".
  void WriteJson(nlohmann::ordered_json& j) const;
};

// One entry per failed batch or failed callback; none is written as null.
using DetailList = std::vector<std::optional<std::vector<std::string>>>;

nlohmann::ordered_json CoinsJson(const std::vector<CoinOutput>& coins);
nlohmann::ordered_json DetailsJson(const DetailList& details);

// What one batch of a batched command gives: its partial result and, when
// fewer than 13 servers answered validly, the quorum error.
template <class Output>
struct BatchOutcome {
  Output output;
  std::optional<perror::Error> quorumError;
};

}  // namespace bd::kolva
