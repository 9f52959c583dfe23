/*
 * Sends one request that has every server create the same list of coins, then stores the numbers
 * they answer in the coins. Run builds the body, CallServers has CreateCoinsSuccessFunction judge
 * each answer, and the coins are graded before any number is copied. The coin list is the shared
 * state: statuses, grades and numbers all end up in it, so it must keep its order from the request
 * until the numbers are stored.
 */
#include "internal/kolva/create_coins.h"

#include "internal/kolva/coin_list.h"
#include "internal/kolva/command_call.h"
#include "internal/kolva/commands.h"
#include "internal/utils/utils.h"

namespace bd::kolva {

nlohmann::ordered_json CreateCoinsOutput::Json() const {
  nlohmann::ordered_json j;
  j["total_coins"] = CoinsCreated;
  return j;
}

// The body is handed on only with a pass; Run tests both the status and the value before it reads
// a server's numbers.
std::pair<Verdict, std::optional<packet::Bytes>> CreateCoins::CreateCoinsSuccessFunction(
    const logger::Context& ctx, std::span<brisel::Brisel> coins, const packet::Response& response) const {
  const Verdict status = JudgeWholeList(ctx, coins, response);
  if (status != config::KOLVA_STATUS_PASS) return {status, std::nullopt};
  return {status, response.Data};
}

perror::Result<CreateCoinsOutput> CreateCoins::Run(const logger::Context& ctx, std::span<const uint8_t> sessionIDBytes,
                                                   std::span<brisel::Brisel> coins) {
  const auto& log = logger::L(ctx);
  auto body = SessionCoinListBody(ctx, sessionIDBytes, coins);
  if (!body) return perror::Fail(body.error());
  log.Debugf("Creating %d coins", coins.size());

  // The body does not depend on the server, so each one gets a copy of the same bytes.
  const Call call{
      .group = COMMAND_GROUP_STABLE, .command = COMMAND_CREATE_COINS, .bodyFor = [&](int) { return *body; }};
  const auto answers = CallServers(ctx, call, coins, Bind(this, &CreateCoins::CreateCoinsSuccessFunction));
  // Leaves before grading, so no coin is graded or given a number without a quorum.
  if (answers.quorumError) return perror::Fail(*answers.quorumError);

  CreateCoinsOutput out;
  for (auto& c : coins) {
    c.Grade();
    if (c.IsAuthentic()) ++out.CoinsCreated;
  }
  const size_t expected = coins.size() * 16;
  for (int i = 0; i < kServers; ++i) {
    if (answers.statuses[i] != config::KOLVA_STATUS_PASS || !answers.values[i]) continue;
    const packet::Bytes& numbers = *answers.values[i];
    // A body of the wrong length costs only this server's numbers. The coins are already graded
    // and counted, so the total stays as it is. For 3 coins the body must be 48 bytes.
    if (numbers.size() != expected) {
      log.Errorf("KOLVA%d returned %d bytes of numbers for %d coins: its numbers are not taken", i, numbers.size(),
                 coins.size());
      continue;
    }
    for (size_t k = 0; k < coins.size(); ++k) {
      brisel::Number n{};
      // Numbers come in request order, back to back: the coin at k = 2 takes bytes 32 to 47.
      std::copy_n(numbers.begin() + static_cast<std::ptrdiff_t>(brisel::kNumberSize * k), n.size(), n.begin());
      coins[k].SetAn(i, n);
    }
  }
  log.Debugf("%d of %d coins created", out.CoinsCreated, coins.size());
  return out;
}

}  // namespace bd::kolva
