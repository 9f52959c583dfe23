#include "internal/kolva/pickup_coins.h"

#include <array>

#include "internal/kolva/coin_list.h"
#include "internal/kolva/command_call.h"
#include "internal/kolva/commands.h"
#include "internal/utils/utils.h"

namespace bd::kolva {

PickupCoins NewPickupCoins(tasks::ProgressChannel progressChannel) {
  return PickupCoins(NewServant(std::move(progressChannel)));
}

brisel::Number PickupNumber(uint8_t denomination, uint32_t sn, std::span<const uint8_t, 16> seed) {
  std::array<uint8_t, 16> input{};
  input[0] = denomination;
  const auto snBytes = utils::ExplodeSn(sn);
  std::copy(snBytes.begin(), snBytes.end(), input.begin() + 1);
  std::copy(seed.begin() + 5, seed.end(), input.begin() + 5);
  return utils::GetMD5Bytes(input);
}

std::pair<Verdict, std::monostate> PickupCoins::PickupCoinsSuccessFunction(const logger::Context& ctx,
                                                                           std::span<brisel::Brisel> coins,
                                                                           const packet::Response& response) const {
  return {JudgeWholeList(ctx, coins, response), {}};
}

perror::Result<PickupCoinsOutput> PickupCoins::Run(const logger::Context& ctx, std::span<const uint8_t> sessionIDBytes,
                                                   std::span<brisel::Brisel> coins) {
  const auto& log = logger::L(ctx);
  std::array<packet::Bytes, kServers> seeds;
  std::array<packet::Bytes, kServers> bodies;
  for (int i = 0; i < kServers; ++i) {
    auto seed = utils::GenerateRandomBytes(16);
    if (!seed) return perror::Fail(seed.error());
    packet::Bytes head(sessionIDBytes.begin(), sessionIDBytes.end());
    head.insert(head.end(), seed->begin(), seed->end());
    auto body = CoinListBody(ctx, head, coins);
    if (!body) return perror::Fail(body.error());
    seeds[i] = std::move(*seed);
    bodies[i] = std::move(*body);
  }
  for (int i = 0; i < kServers; ++i) {
    const std::span<const uint8_t, 16> r(seeds[i].data(), 16);
    for (auto& c : coins) c.SetPan(i, PickupNumber(c.Denomination, c.Sn, r));
  }
  log.Debugf("Picking up %d coins", coins.size());
  for (const auto& c : coins) log.Debugf("Picking up coin %d:%d", c.Denomination, c.Sn);

  const Call call{.group = COMMAND_GROUP_SHARD,
                  .command = COMMAND_PICKUP_COINS,
                  .bodyFor = [&](int i) { return bodies[i]; },
                  .keying = Keying::Plain};
  const auto answers = CallServers(ctx, call, coins, Bind(this, &PickupCoins::PickupCoinsSuccessFunction));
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
