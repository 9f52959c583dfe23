/*
 * Asks the servers for serial numbers, either a requested count of free ones per denomination or
 * all of one denomination, and combines the answers. Each public query builds a body with the
 * admin key and sends it through Ask. Count then feeds the valid answers into SnVotes, while
 * GetAllSNBitmaps puts them into bitmaps itself. Servers that gave nothing usable are reported as
 * bits in FailedKOLVAs.
 */
#include "internal/kolva/available_sns.h"

#include "internal/config/config.h"
#include "internal/kolva/admin_key.h"
#include "internal/kolva/command_call.h"
#include "internal/kolva/commands.h"
#include "internal/kolva/status_call.h"
#include "internal/utils/utils.h"

namespace bd::kolva {

namespace {

// A count of free numbers travels in one byte.
constexpr int64_t kMaxCountPerDenomination = 0xFF;

}  // namespace

// The coin span is unused: these requests carry no coins, so the status alone decides.
std::pair<Verdict, std::optional<packet::Bytes>> GetAvailableSNs::GetAvailableSNsSuccessFunction(
    const logger::Context& ctx, std::span<brisel::Brisel>, const packet::Response& response) const {
  return StatusSuccessFunction(ctx, response);
}

GetAvailableSNs::SnAnswers GetAvailableSNs::Ask(const logger::Context& ctx, uint16_t command,
                                                const packet::Bytes& body) {
  // Both commands are judged by the same rule and report its failure alike.
  const Call call{.group = COMMAND_GROUP_STABLE,
                  .command = command,
                  .bodyFor = [&](int) { return body; },
                  .quorum = QuorumText{"Not enough valid responses for GetAvailableSNs",
                                       "Not enough valid responses from the KOLVA servers for GetAvailableSNs"}};
  // A missed quorum comes back inside the answers as quorumError, which leaves each caller to
  // decide whether it is fatal.
  return CallServers(ctx, call, {}, Bind(this, &GetAvailableSNs::GetAvailableSNsSuccessFunction));
}

// `read` selects the record format, so one loop serves both commands. The result has bit i set for
// each server i that failed, answered nothing or sent malformed records: servers 0 and 3 give 1 +
// 8 = 9.
uint32_t GetAvailableSNs::Count(const logger::Context& ctx, const SnAnswers& answers, SnVotes& votes,
                                RecordsRead (SnVotes::*read)(const logger::Context&, int, std::span<const uint8_t>)) {
  uint32_t failed = 0;
  for (int i = 0; i < kServers; ++i) {
    const uint32_t bit = uint32_t{1} << i;
    if (answers.statuses[i] != config::KOLVA_STATUS_PASS || !answers.values[i]) {
      failed |= bit;
      continue;
    }
    if ((votes.*read)(ctx, i, *answers.values[i]) == RecordsRead::Malformed) failed |= bit;
  }
  return failed;
}

perror::Result<GetAvailableSNsOutput> GetAvailableSNs::GetAvailableSNsCommon(const logger::Context& ctx,
                                                                             std::span<const int64_t> denominationCount,
                                                                             bool all) {
  const auto& log = logger::L(ctx);
  auto key = GetAdminKey();
  if (!key) return perror::Fail(key.error());
  // One count per denomination, in the order of config::AllDenominations.
  if (denominationCount.size() != kDenominationCount) {
    return perror::Fail(perror::ERROR_INTERNAL, "Invalid denomination count");
  }
  for (size_t d = 0; d < kDenominationCount; ++d) {
    // Checked before the cast to a byte below, where 256 would silently become 0.
    if (denominationCount[d] < 0 || denominationCount[d] > kMaxCountPerDenomination) {
      log.Errorf("Cannot ask for %d serial numbers of denomination %d: 0 to %d", denominationCount[d],
                 config::AllDenominations[d], kMaxCountPerDenomination);
      return perror::Fail(perror::ERROR_INTERNAL, "Invalid denomination count");
    }
  }
  auto session = utils::GenerateRandomBytes(4);
  if (!session) return perror::Fail(session.error());

  // The body is the 4 session bytes, the 16 key bytes, one count byte per denomination and a
  // closing zero byte: 21 bytes plus the number of denominations. It copies the session, which is
  // moved into the output later.
  packet::Bytes body = *session;
  body.insert(body.end(), key->begin(), key->end());
  for (int64_t count : denominationCount) body.push_back(static_cast<uint8_t>(count));
  body.push_back(0);
  log.Debugf("Asking for available serial numbers, all %d", all);

  const SnAnswers answers = Ask(ctx, COMMAND_GET_AVAILABLE_SNS, body);
  // Unlike in the queries for all numbers, too few valid answers end the call here, even with
  // `all` set.
  if (answers.quorumError) return perror::Fail(*answers.quorumError);

  SnVotes votes;
  GetAvailableSNsOutput out;
  out.SessionID = std::move(*session);
  out.FailedKOLVAs = Count(ctx, answers, votes, &SnVotes::AddRangeRecords);
  // With `all`, the caller gets the raw votes and who cast them: SNs stays empty and no shortage
  // is reported.
  if (all) {
    out.SnCounters = votes.Counters();
    out.SnKOLVAMap = votes.Servers();
    return out;
  }
  // Keeps the numbers that at least MIN_QUORUM_COUNT servers named.
  out.SNs = votes.Agreed(ctx, config::MIN_QUORUM_COUNT);
  for (size_t d = 0; d < kDenominationCount; ++d) {
    // One short denomination fails the whole call: 5 requested and 4 agreed is an error, while a
    // request for 0 passes. The cast cannot wrap, since negative counts were refused above.
    if (out.SNs[d].size() < static_cast<uint64_t>(denominationCount[d])) {
      log.Errorf("Denomination %d: %d serial numbers agreed, %d requested", config::AllDenominations[d],
                 out.SNs[d].size(), denominationCount[d]);
      return perror::Fail(perror::ERROR_NOT_ENOUGH_COINS,
                          "Returned number of coins for denomination is less than requested amount");
    }
  }
  return out;
}

// Shared first half of the two queries below. The body is the key and the denomination code, 17
// bytes, with no session. It fails only when the admin key is not usable.
perror::Result<GetAvailableSNs::SnAnswers> GetAvailableSNs::AskAll(const logger::Context& ctx,
                                                                   uint8_t denomination) {
  auto key = GetAdminKey();
  if (!key) return perror::Fail(key.error());
  packet::Bytes body(key->begin(), key->end());
  body.push_back(denomination);
  logger::L(ctx).Debugf("Asking for all serial numbers of denomination %d", denomination);
  // Too few valid answers are only logged: the missing ones show in
  // FailedKOLVAs.
  return Ask(ctx, COMMAND_GET_ALL_SNS, body);
}

perror::Result<GetAvailableSNsOutput> GetAvailableSNs::GetAllSNs(const logger::Context& ctx, uint8_t denomination) {
  auto answers = AskAll(ctx, denomination);
  if (!answers) return perror::Fail(answers.error());
  SnVotes votes;
  GetAvailableSNsOutput out;
  // The numbers are returned with their votes and not reduced to those a quorum agrees on.
  out.FailedKOLVAs = Count(ctx, *answers, votes, &SnVotes::AddBitmapRecords);
  out.SnCounters = votes.Counters();
  out.SnKOLVAMap = votes.Servers();
  return out;
}

// Asks the same as GetAllSNs but stores the numbers as bitmaps, bounded by `limits`, and frees
// each server's answer once it has been read, so that the raw answers do not all stay in memory
// until the end.
perror::Result<AllSNBitmapsOutput> GetAvailableSNs::GetAllSNBitmaps(const logger::Context& ctx, uint8_t denomination,
                                                                    SnBitmapLimits limits) {
  auto answers = AskAll(ctx, denomination);
  if (!answers) return perror::Fail(answers.error());
  AllSNBitmapsOutput out{.Sns = SnBitmaps(limits)};
  for (int i = 0; i < kServers; ++i) {
    auto& body = answers->values[i];
    // The order of the tests matters: the body is dereferenced only after the status has passed
    // and the body is known to be there.
    if (answers->statuses[i] != config::KOLVA_STATUS_PASS || !body ||
        out.Sns.AddRecords(ctx, i, *body) == RecordsRead::Malformed) {
      out.FailedKOLVAs |= uint32_t{1} << i;
    }
    // Its numbers are in the bitmaps now.
    body.reset();
  }
  return out;
}

}  // namespace bd::kolva
