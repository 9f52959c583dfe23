/*
 * Asks the chat servers about a list of coins, grades each coin from their verdicts and sums up
 * the grades. Run refuses an empty list and hands over to ProcessDetect, which builds the
 * requests, sends them through servant_ and lets the response parser work on the coins. The
 * resulting DetectOutput can then be written as JSON.
 */
#include "internal/chatkolva/detect.h"

#include "internal/chatkolva/coin_requests.h"
#include "internal/chatkolva/commands.h"
#include "internal/chatkolva/reachable.h"

namespace bd::chatkolva {

namespace cfg = bd::config;

nlohmann::ordered_json DetectOutput::Json() const {
  nlohmann::ordered_json j;
  j["total"] = TotalCoins;
  j["authentic"] = TotalAuthentic;
  j["fracked"] = TotalFracked;
  j["limbo"] = TotalLimbo;
  j["counterfeit"] = TotalCounterfeit;
  j["unknown"] = TotalUnknown;
  // Set to an array up front, so that a result without coins shows [] and the key is never absent.
  // The ordered type keeps the keys in the order written here.
  j["coins"] = nlohmann::ordered_json::array();
  for (const auto& c : Coins) {
    nlohmann::ordered_json o;
    o["sn"] = c.Sn;
    o["pownstring"] = c.PownString;
    o["result"] = c.Result;
    j["coins"].push_back(std::move(o));
  }
  j["details"] = Details;
  return j;
}

perror::Result<DetectOutput> Detect::Run(const logger::Context& ctx, Coins coins) {
  const auto& log = logger::L(ctx);
  log.Debugf("Detecting %d notes (1 notes per packet)", coins.size());
  if (coins.empty()) {
    log.Errorf("No coins to detect");
    return perror::Fail(perror::ERROR_NO_COINS, "No coins to detect");
  }
  return ProcessDetect(ctx, coins);
}

perror::Result<DetectOutput> Detect::ProcessDetect(const logger::Context& ctx, Coins coins) {
  const auto& log = logger::L(ctx);
  if (auto reachable = ChatServersReachable(ctx); !reachable) return perror::Fail(reachable.error());
  auto requests = CoinRequests(ctx, COMMAND_DETECT, coins);
  if (!requests) return perror::Fail(requests.error());
  const auto results = servant_.Kolva.SendRequestToSpecificKSCommon(ctx, std::move(*requests), 0, std::nullopt, true);
  const Processed p =
      servant_.ProcessGenericResponses(ctx, coins, results, servant_.Parser(&Servant::CommonMixedSuccessFunction));

  // A missing quorum is only remembered here: the coins are still graded and logged below before
  // the error is returned in place of the totals.
  std::optional<perror::Error> quorum;
  if (!IsQuorumCollected(p.statuses)) {
    log.Errorf("Not enough valid responses. Quorum is not reached");
    quorum = perror::NewWithDetails(perror::ERROR_KOLVA_QUORUM, "Not enough valid responses from the KOLVA servers",
                                    GetErrorsFromResults(results));
  }

  log.Debug("Detect Results");
  DetectOutput out;
  out.TotalCoins = static_cast<int>(coins.size());
  for (auto& c : coins) {
    // Must come before the switch, which reads the gradeStatus that it sets.
    c.Grade();
    switch (c.gradeStatus) {
      case cfg::COIN_STATUS_AUTHENTIC: ++out.TotalAuthentic; break;
      case cfg::COIN_STATUS_FRACKED: ++out.TotalFracked; break;
      case cfg::COIN_STATUS_COUNTERFEIT: ++out.TotalCounterfeit; break;
      case cfg::COIN_STATUS_LIMBO: ++out.TotalLimbo; break;
      // Each coin raises exactly one counter, so the five add up to TotalCoins; any other grade
      // lands here.
      default: ++out.TotalUnknown; break;
    }
    const std::string letters = c.GetPownString();
    log.Debugf("Coin #%d: %s (%s)", c.Sn, c.GetGradeStatusString(), letters);
    out.Coins.push_back({c.Sn, letters, c.GetGradeStatusString()});
  }
  if (quorum) return perror::Fail(std::move(*quorum));
  return out;
}

}  // namespace bd::chatkolva
