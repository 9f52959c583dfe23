/*
 * Trades coins of one shard for serial numbers that enough servers offer alike. Run checks the
 * number of coins, has Bodies build a request for each server and sends them together.
 * SwitchShardSuccessFunction then sorts each answer by its status, and Offered counts the serial
 * numbers in the passed ones as votes. The bodies are complete before the call starts, so a coin
 * that can't be encoded ends the exchange while no server has been asked.
 */
#include "internal/kolva/switch_shard.h"

#include <array>

#include "internal/config/config.h"
#include "internal/kolva/coin_list.h"
#include "internal/kolva/command_call.h"
#include "internal/kolva/commands.h"
#include "internal/utils/utils.h"

namespace bd::kolva {

SwitchShard NewSwitchShard(tasks::ProgressChannel progressChannel) {
  return SwitchShard(NewServant(std::move(progressChannel)));
}

// The status alone decides, and the body goes on unparsed: a 250 with an empty or malformed body
// is still a pass and only gives fewer votes in Offered.
std::pair<Verdict, std::optional<packet::Bytes>> SwitchShard::SwitchShardSuccessFunction(
    const logger::Context& ctx, std::span<brisel::Brisel>, const packet::Response& response) const {
  const auto& log = logger::L(ctx);
  switch (response.Header.Status) {
    case RESPONSE_STATUS_SUCCESS:
      return {config::KOLVA_STATUS_PASS, response.Data};
    case RESPONSE_STATUS_FAIL:
      log.Errorf("KOLVA%d refused the shard switch: status %d", response.Header.KolvaID, response.Header.Status);
      return {config::KOLVA_STATUS_FAIL, std::nullopt};
    default:
      log.Errorf("KOLVA%d Invalid Status %d", response.Header.KolvaID, response.Header.Status);
      return {config::KOLVA_STATUS_ERROR, std::nullopt};
  }
}

perror::Result<std::array<packet::Bytes, kServers>> SwitchShard::Bodies(const logger::Context& ctx,
                                                                        std::span<const brisel::Brisel> coins,
                                                                        std::span<const uint8_t> session) const {
  // Both this sum and the shard byte below need care from the caller: coins.front() requires at
  // least one coin, which Run checks before it calls.
  const SumArray sums = GetHashValue(coins);
  std::array<packet::Bytes, kServers> bodies;
  for (int i = 0; i < kServers; ++i) {
    // With the 4-byte session that Run draws, the head is 4 + 1 + 1 + 16 = 22 bytes. Only the sum
    // differs between servers.
    packet::Bytes head(session.begin(), session.end());
    head.push_back(coins.front().SplitNumber);
    head.push_back(0);
    head.insert(head.end(), sums[i].begin(), sums[i].end());
    auto body = CoinListBody(ctx, head, coins);
    if (!body) return perror::Fail(body.error());
    bodies[i] = std::move(*body);
  }
  return bodies;
}

SnLists SwitchShard::Offered(const logger::Context& ctx, const OfferAnswers& answers) {
  const auto& log = logger::L(ctx);
  SnVotes votes;
  for (int i = 0; i < kServers; ++i) {
    // A value is read only behind a pass that has one, so a refusal or an error casts no votes.
    if (answers.statuses[i] != config::KOLVA_STATUS_PASS || !answers.values[i]) continue;
    if (answers.values[i]->empty()) {
      log.Debugf("KOLVA%d offered no serial numbers", i);
      continue;
    }
    // A malformed part costs only that server's votes from there on.
    votes.AddRangeRecords(ctx, i, *answers.values[i]);
  }
  // Agreement is counted per serial number, not per answer: a number offered by 12 servers is
  // dropped even when all 25 answered, and one offered by 13 is kept.
  SnLists offered = votes.Agreed(ctx, config::MIN_QUORUM_COUNT);
  for (size_t d = 0; d < kDenominationCount; ++d) {
    if (!offered[d].empty()) {
      log.Debugf("Offered %d serial numbers of denomination %d", offered[d].size(), config::AllDenominations[d]);
    }
  }
  return offered;
}

perror::Result<GetAvailableSNsOutput> SwitchShard::Run(const logger::Context& ctx,
                                                       std::span<const brisel::Brisel> coins) {
  auto session = utils::GenerateRandomBytes(4);
  if (!session) return perror::Fail(session.error());
  return Run(ctx, coins, *session, nullptr);
}

perror::Result<GetAvailableSNsOutput> SwitchShard::Run(const logger::Context& ctx,
                                                       std::span<const brisel::Brisel> coins,
                                                       std::span<const uint8_t> session, StatusArray* verdicts) {
  const auto& log = logger::L(ctx);
  // Both count checks must stay ahead of Bodies, which reads the first coin. 12000 coins pass and
  // 12001 are refused.
  if (coins.size() > kMaxCoins) {
    log.Errorf("Can't convert more thatn 12,000 coins");
    return perror::Fail(perror::ERROR_INTERNAL, "Can't convert more than 12,000 notes");
  }
  if (coins.empty()) {
    log.Debugf("No coins");
    return perror::Fail(perror::ERROR_INTERNAL, "No coins found");
  }
  auto bodies = Bodies(ctx, coins, session);
  if (!bodies) return perror::Fail(bodies.error());
  const uint8_t shard = coins.front().SplitNumber;
  log.Debugf("Switching %d coins of shard %d", coins.size(), shard);
  for (const auto& c : coins) log.Debugf("Switching coin %d:%d", c.Denomination, c.Sn);

  // bodyFor refers to the local bodies and copies one out for each server, so they must live until
  // CallServers has returned.
  const Call call{.group = COMMAND_GROUP_SHARD,
                  .command = COMMAND_SWITCH_SHARD,
                  .bodyFor = [&](int i) { return (*bodies)[i]; },
                  .shard = shard,
                  .quorum = QuorumText{"Not enough valid responses for GetAvailableSNs",
                                       "Not enough valid responses from the KOLVA servers. Check if coins are "
                                       "authentic"}};
  // The call gets an empty coin span: the coins are const here and keep their statuses, so the
  // outcome per server reaches the caller only through verdicts.
  const auto answers = CallServers(ctx, call, {}, Bind(this, &SwitchShard::SwitchShardSuccessFunction));
  // Copied before the quorum check, so that the caller learns which servers took the switch even
  // when the call as a whole fails. The earlier returns leave verdicts untouched.
  if (verdicts) *verdicts = answers.statuses;
  if (answers.quorumError) return perror::Fail(*answers.quorumError);

  GetAvailableSNsOutput out;
  out.SessionID.assign(session.begin(), session.end());
  out.SNs = Offered(ctx, answers);
  return out;
}

}  // namespace bd::kolva
