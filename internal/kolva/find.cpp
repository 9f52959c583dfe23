/*
 * Asks the servers which of a coin's two numbers they hold and takes over the second one where a
 * server reports it. Run checks health, then sends each batch through ProcessFind;
 * FindSuccessFunction writes statuses and numbers into the coins as it judges an answer, and
 * grading follows from these. Coins are therefore changed in place, server by server, even when
 * the batch ends without a quorum.
 */
#include "internal/kolva/find.h"

#include "internal/kolva/bodies.h"
#include "internal/kolva/command_call.h"
#include "internal/kolva/commands.h"

namespace bd::kolva {

// Two results are kept apart: the returned verdict says whether the server's answer was usable,
// the status set on a coin says what the server found. An answer that finds nothing thus fails the
// coins but passes as a request.
std::pair<Verdict, std::monostate> Find::FindSuccessFunction(const logger::Context& ctx,
                                                             std::span<brisel::Brisel> coins,
                                                             const packet::Response& response) const {
  const auto& log = logger::L(ctx);
  const int r = response.Header.KolvaID;
  switch (response.Header.Status) {
    case RESPONSE_STATUS_FIND_NONE:
    case RESPONSE_STATUS_ALL_FAIL:
      SetStatusAt(coins, r, config::KOLVA_STATUS_FAIL);
      return {config::KOLVA_STATUS_PASS, {}};
    case RESPONSE_STATUS_FIND_AN:
      SetStatusAt(coins, r, config::KOLVA_STATUS_PASS);
      return {config::KOLVA_STATUS_PASS, {}};
    case RESPONSE_STATUS_FIND_PAN:
      for (auto& c : coins) {
        c.SetDetectStatus(r, config::KOLVA_STATUS_PASS);
        // The server reports the second number, so it replaces the coin's number for this server
        // alone; the other servers' numbers stay.
        c.SetAn(r, c.Pans[r]);
      }
      return {config::KOLVA_STATUS_PASS, {}};
    case RESPONSE_STATUS_FIND_MIX:
      // The mixed answer holds one byte per coin, so 3 coins need 3 bytes. The check keeps the
      // loop below from reading past the data; a mismatch goes to the common error exit after the
      // switch.
      if (response.Data.size() != coins.size()) {
        log.Errorf("KOLVA%d (Find) Invalid length of the mixed answer: %d, expected %d", r, response.Data.size(),
                   coins.size());
        break;
      }
      for (size_t i = 0; i < coins.size(); ++i) {
        // For bytes AN, PAN, NONE at server r, the first coin passes with its number kept, the
        // second passes and takes Pans[r], and the third fails. An unknown byte is an error for
        // its own coin only, and the request still passes.
        switch (response.Data[i]) {
          case FIND_MIXED_NONE: coins[i].SetDetectStatus(r, config::KOLVA_STATUS_FAIL); break;
          case FIND_MIXED_AN: coins[i].SetDetectStatus(r, config::KOLVA_STATUS_PASS); break;
          case FIND_MIXED_PAN:
            coins[i].SetDetectStatus(r, config::KOLVA_STATUS_PASS);
            coins[i].SetAn(r, coins[i].Pans[r]);
            break;
          default: coins[i].SetDetectStatus(r, config::KOLVA_STATUS_ERROR); break;
        }
      }
      return {config::KOLVA_STATUS_PASS, {}};
    case RESPONSE_STATUS_SERVER_ENCRYPTION: log.Errorf("KOLVA%d (Find) Encryption Error", r); break;
    default: log.Errorf("KOLVA%d (Find) Invalid Status %d", r, response.Header.Status); break;
  }
  SetStatusAt(coins, r, config::KOLVA_STATUS_ERROR);
  return {config::KOLVA_STATUS_ERROR, {}};
}

BatchOutcome<FindResult> Find::ProcessFind(const logger::Context& ctx, std::span<brisel::Brisel> coins) {
  const auto& log = logger::L(ctx);
  auto body = [&](int server) {
    packet::Bytes b;
    // A coin adds its id and two numbers: 5 + 16 + 16 = 37 bytes.
    b.reserve(coins.size() * kBytesPerCoin);
    for (const auto& c : coins) {
      AppendCoinId(b, c);
      AppendNumber(b, c.Ans[server]);
      AppendNumber(b, c.Pans[server]);
    }
    return b;
  };
  const Call call{.group = COMMAND_GROUP_HEALING, .command = COMMAND_FIND, .bodyFor = body};
  BatchOutcome<FindResult> batch;
  batch.quorumError = CallServers(ctx, call, coins, Bind(this, &Find::FindSuccessFunction)).quorumError;
  for (auto& c : coins) {
    c.Grade();
    // Sums values and does not count coins: two authentic coins worth 100 each add 200.
    if (c.IsAuthentic()) batch.output.CoinsFixed += c.GetValue();
    log.Debugf("Coin %d:%d is %s: %s", c.Denomination, c.Sn, c.GetGradeStatusString(), c.GetPownString());
  }
  return batch;
}

perror::Result<FindResult> Find::Run(const logger::Context& ctx, std::span<brisel::Brisel> coins) {
  const auto& log = logger::L(ctx);
  // Comes before the first batch, so nothing is sent when it fails.
  if (auto healthy = RequireHealthy(ctx); !healthy) return std::unexpected(healthy.error());
  log.Debugf("Finding %d coins, batch size %d", coins.size(), BatchSize(kBytesPerCoin));
  FindResult result;
  ForEachBatch(ctx, coins, kBytesPerCoin, [&](std::span<brisel::Brisel> batch) {
    auto [out, quorumError] = ProcessFind(ctx, batch);
    // A missing quorum is only logged. The batch still goes to the callback and into the total,
    // because some of its coins may already have taken new numbers that the callback would
    // otherwise not see.
    if (quorumError) log.Errorf("Failed to process batch: %s", quorumError->Text());
    if (batchFunction) {
      if (auto ok = batchFunction(ctx, batch); !ok) log.Errorf("Failed to call batch function: %s", ok.error().Text());
    }
    result.CoinsFixed += out.CoinsFixed;
  });
  return result;
}

}  // namespace bd::kolva
