/*
 * Claims coins by sending each server a random seed from which the coins' new numbers for that
 * server are derived on this side as well. The short Run draws the seeds and hands them to the
 * long Run, which builds the bodies, writes the proposed numbers into the coins, sends the call
 * and grades the outcome. PickupCoinsSuccessFunction runs inside CallServers, so the coins'
 * statuses are in place before grading starts.
 */
#include "internal/kolva/pickup_coins.h"

#include <algorithm>
#include <array>

#include "internal/kolva/coin_list.h"
#include "internal/kolva/command_call.h"
#include "internal/kolva/commands.h"
#include "internal/utils/utils.h"

namespace bd::kolva {

PickupCoins NewPickupCoins(tasks::ProgressChannel progressChannel) {
  return PickupCoins(NewServant(std::move(progressChannel)));
}

std::pair<Verdict, std::monostate> PickupCoins::PickupCoinsSuccessFunction(const logger::Context& ctx,
                                                                           std::span<brisel::Brisel> coins,
                                                                           const packet::Response& response) const {
  return {JudgeWholeList(ctx, coins, response), {}};
}

perror::Result<PickupCoinsOutput> PickupCoins::Run(const logger::Context& ctx, std::span<const uint8_t> sessionIDBytes,
                                                   std::span<brisel::Brisel> coins) {
  std::array<brisel::Number, kServers> seeds{};
  // A failed draw returns before the coins are touched, so the caller gets them back unchanged.
  for (auto& seed : seeds) {
    auto drawn = utils::GenerateRandomBytes(16);
    if (!drawn) return perror::Fail(drawn.error());
    std::copy(drawn->begin(), drawn->end(), seed.begin());
  }
  return Run(ctx, sessionIDBytes, seeds, coins);
}

perror::Result<PickupCoinsOutput> PickupCoins::Run(const logger::Context& ctx, std::span<const uint8_t> sessionIDBytes,
                                                   std::span<const brisel::Number, kServers> seeds,
                                                   std::span<brisel::Brisel> coins) {
  const auto& log = logger::L(ctx);
  std::array<packet::Bytes, kServers> bodies;
  // All the bodies are built before the first SetPan, so a list that does not fit leaves the
  // coins' proposed numbers as they were. Body i starts with the session id followed by seed i.
  for (int i = 0; i < kServers; ++i) {
    packet::Bytes head(sessionIDBytes.begin(), sessionIDBytes.end());
    head.insert(head.end(), seeds[i].begin(), seeds[i].end());
    auto body = CoinListBody(ctx, head, coins);
    if (!body) return perror::Fail(body.error());
    bodies[i] = std::move(*body);
  }
  for (int i = 0; i < kServers; ++i) {
    for (auto& c : coins) c.SetPan(i, brisel::PickupNumber(c.Denomination, c.Sn, seeds[i]));
  }
  log.Debugf("Picking up %d coins", coins.size());
  for (const auto& c : coins) log.Debugf("Picking up coin %d:%d", c.Denomination, c.Sn);

  const Call call{.group = COMMAND_GROUP_SHARD,
                  .command = COMMAND_PICKUP_COINS,
                  .bodyFor = [&](int i) { return bodies[i]; },
                  .keying = Keying::Plain};
  const auto answers = CallServers(ctx, call, coins, Bind(this, &PickupCoins::PickupCoinsSuccessFunction));
  // Grading comes before the quorum check, so the coins carry grades even when the call fails. The
  // proposed numbers are adopted only past that check.
  for (auto& c : coins) c.Grade();
  if (answers.quorumError) return perror::Fail(*answers.quorumError);

  PickupCoinsOutput out;
  for (auto& c : coins) {
    if (c.IsAuthentic()) out.CoinsConverted += c.GetValue();
    c.SetAnsToPansIfPassed();
    log.Debugf("Coin %d:%d is %s: %s", c.Denomination, c.Sn, c.GetGradeStatusString(), c.GetPownString());
  }
  return out;
}

}  // namespace bd::kolva
