#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/chatkolva/servant.h"

// Detect (command 1): do the 25 chat servers hold the coins' authenticity
// numbers? One request per server with every coin, over WebSocket; the
// coins' statuses are written and each coin graded.
namespace bd::chatkolva {

struct CoinOutput {
  uint32_t Sn = 0;
  std::string PownString;
  std::string Result;  // the grade's name
};

struct DetectOutput {
  int TotalCoins = 0;
  int TotalAuthentic = 0;
  int TotalFracked = 0;
  int TotalLimbo = 0;
  int TotalCounterfeit = 0;
  int TotalUnknown = 0;
  std::vector<CoinOutput> Coins;
  std::vector<std::vector<std::string>> Details;

  // {"total", "authentic", "fracked", "limbo", "counterfeit", "unknown",
  // "coins" [{"sn", "pownstring", "result"}], "details"}.
  nlohmann::ordered_json Json() const;
};

class Detect {
 public:
  explicit Detect(Servant servant) : servant_(std::move(servant)) {}
  // 4192 "No coins to detect" for no coins (nothing sent); 4104 "Not enough
  // valid responses from the KOLVA servers" with the 25 detail texts when
  // fewer than 13 servers gave a valid answer (the coins keep the statuses
  // they got).
  perror::Result<DetectOutput> Run(const logger::Context& ctx, Coins coins);
  perror::Result<DetectOutput> ProcessDetect(const logger::Context& ctx, Coins coins);
  Servant& servant() { return servant_; }

 private:
  Servant servant_;
};

}  // namespace bd::chatkolva
