/*
 * Asks the servers which serial numbers they can offer for an exchange and keeps those that enough
 * of them agree on. Run settles server health, target denomination and random bytes first, so a
 * failure there sends no change request. It then sends one common body under a fresh session ID.
 * The success function judges an answer by status alone and passes its body on unread; Offered
 * checks the layout of each body and counts the votes.
 */
#include "internal/kolva/show_change.h"

#include <map>
#include <set>

#include "internal/config/config.h"
#include "internal/kolva/bodies.h"
#include "internal/kolva/command_call.h"
#include "internal/kolva/commands.h"
#include "internal/utils/utils.h"

namespace bd::kolva {

namespace {

// The denomination whose serial numbers an exchange of `denomination`
// needs; ERROR_INVALID_DENOMINATION when there is none.
perror::Result<uint8_t> TargetDenomination(const logger::Context& ctx, uint8_t denomination, int op) {
  if (op == config::CHANGE_OP_BREAK) {
    auto lower = brisel::GetLowerDenomination(denomination);
    if (!lower) logger::L(ctx).Errorf("Failed to get lower denomination");
    return lower;
  }
  // Both codes are tested below, since a valid neighbour would not prove the given code valid. The
  // cast wraps 255 to 0.
  const auto higher = static_cast<uint8_t>(denomination + 1);
  // A join of the highest denomination would ask for a code that names no
  // denomination at all.
  if (!brisel::IsValidDenomination(denomination) || !brisel::IsValidDenomination(higher)) {
    logger::L(ctx).Errorf("Failed to get higher denomination");
    return perror::Fail(perror::ERROR_INVALID_DENOMINATION, "Invalid Denomination");
  }
  return higher;
}

}  // namespace

std::pair<Verdict, std::optional<packet::Bytes>> ShowChange::GetAvailableSNsChangeSuccessFunction(
    const logger::Context& ctx, std::span<brisel::Brisel>, const packet::Response& response) const {
  const int r = response.Header.KolvaID;
  if (response.Header.Status == RESPONSE_STATUS_SUCCESS) {
    logger::L(ctx).Debugf("KOLVA%d (GetChangeSNs) offered change", r);
    return {config::KOLVA_STATUS_PASS, response.Data};
  }
  logger::L(ctx).Errorf("KOLVA%d (GetChangeSNs) Invalid Status %d", r, response.Header.Status);
  return {config::KOLVA_STATUS_ERROR, std::nullopt};
}

std::vector<uint32_t> ShowChange::Offered(const logger::Context& ctx, const OfferAnswers& answers, uint8_t target) {
  const auto& log = logger::L(ctx);
  std::map<uint32_t, int> votes;
  for (int i = 0; i < kServers; ++i) {
    const auto& data = answers.values[i];
    if (answers.statuses[i] != config::KOLVA_STATUS_PASS) continue;
    if (!data || data->empty()) {
      log.Warnf("KOLVA%d returned no valid data", i);
      continue;
    }
    // One denomination byte plus one 4-byte serial number makes 5 the shortest answer that offers
    // anything.
    if (data->size() < 5) {
      log.Warnf("KOLVA%d. Invalid length: %d", i, data->size());
      continue;
    }
    if ((*data)[0] != target) {
      log.Warnf("KOLVA%d. Invalid lower denomination %x. We expected %x", i, (*data)[0], target);
      continue;
    }
    // Valid sizes are 5, 9, 13 and so on. An answer of 11 bytes leaves 10 after the denomination,
    // so all of it is dropped; the read loop below relies on this to stay inside the data.
    if ((data->size() - 1) % 4 != 0) {
      log.Warnf("KOLVA%d. Invalid length: %d. Must be multiple of 4", i, data->size() - 1);
      continue;
    }
    // The set folds repeats within one answer: a server listing 7, 7, 9 adds one vote to 7 and one
    // to 9.
    std::set<uint32_t> offered;
    for (size_t off = 1; off < data->size(); off += 4) offered.insert(ReadBe32(data->data() + off));
    for (uint32_t sn : offered) ++votes[sn];
  }
  std::vector<uint32_t> kept;
  for (const auto& [sn, count] : votes) {
    if (count >= config::MIN_QUORUM_COUNT) {
      kept.push_back(sn);
    } else {
      log.Debugf("SN %d has too few votes %d. Ignored", sn, count);
    }
  }
  return kept;
}

perror::Result<ShowChangeOutput> ShowChange::Run(const logger::Context& ctx, uint8_t denomination, int op) {
  logger::L(ctx).Debugf("Show Change. Denomination %x, op %d", denomination, op);
  if (auto healthy = RequireHealthy(ctx); !healthy) return std::unexpected(healthy.error());
  auto target = TargetDenomination(ctx, denomination, op);
  if (!target) return std::unexpected(target.error());
  auto drawn = utils::GenerateRandomBytes(sizeof(SessionID));
  if (!drawn) return std::unexpected(drawn.error());

  ShowChangeOutput out;
  out.Denomination = *target;
  std::copy(drawn->begin(), drawn->end(), out.SessionIDBytes.begin());
  // Session ID, operation, then the denomination being exchanged, not the target; the target is
  // only compared with what comes back.
  packet::Bytes body(out.SessionIDBytes.begin(), out.SessionIDBytes.end());
  body.push_back(static_cast<uint8_t>(op));
  body.push_back(denomination);
  // bodyFor captures body by reference, so body has to stay alive and unchanged until CallServers
  // returns.
  const Call call{.group = COMMAND_GROUP_CHANGE,
                  .command = COMMAND_GET_AVAILABLE_CHANGE_SNS,
                  .bodyFor = [&](int) { return body; },
                  .quorum = kChangeQuorum};
  const auto answers = CallServers(ctx, call, {}, Bind(this, &ShowChange::GetAvailableSNsChangeSuccessFunction));
  if (answers.quorumError) return perror::Fail(*answers.quorumError);
  // A met quorum does not promise any numbers: if the passing answers share too few, the list is
  // empty and Run still succeeds.
  out.SNs = Offered(ctx, answers, *target);
  return out;
}

}  // namespace bd::kolva
