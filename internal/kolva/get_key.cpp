#include "internal/kolva/get_key.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "internal/kolva/bodies.h"
#include "internal/kolva/command_call.h"
#include "internal/kolva/commands.h"

namespace bd::kolva {

namespace {

constexpr size_t kPartSize = 4;
// One server's part of the key, as the votes count it.
using Part = std::array<uint8_t, kPartSize>;

// The poster gives each quarter of its key to six servers: sorted, the
// parts put the zero part on server 0 and the quarters on servers 1-6,
// 7-12, 13-18 and 19-24.
constexpr int kFirstQuarterServer = 1;
constexpr int kQuarterServers = 6;
static_assert(kFirstQuarterServer + kQuarterServers * config::KKE_KEY_PARTS_COUNT == kServers);

}  // namespace

std::pair<Verdict, std::optional<packet::Bytes>> GetKey::GetKeySuccessFunction(const logger::Context& ctx,
                                                                               std::span<brisel::Brisel>,
                                                                               const packet::Response& response) const {
  if (response.Header.Status == RESPONSE_STATUS_SUCCESS) return {config::KOLVA_STATUS_PASS, response.Data};
  logger::L(ctx).Errorf("KOLVA%d (GetKey) Invalid Status %d", response.Header.KolvaID, response.Header.Status);
  return {config::KOLVA_STATUS_ERROR, std::nullopt};
}

perror::Result<GetKeyOutput> GetKey::Run(const logger::Context& ctx, std::span<const uint8_t> keyID) {
  if (auto healthy = RequireHealthy(ctx); !healthy) return std::unexpected(healthy.error());
  auto body = [&](int) {
    packet::Bytes b(keyID.begin(), keyID.end());
    b.insert(b.end(), 21, 0);
    return b;
  };
  const Call call{.group = COMMAND_GROUP_KKE, .command = COMMAND_KKE_GET_KEY, .bodyFor = body};
  const auto processed = CallServers(ctx, call, {}, Bind(this, &GetKey::GetKeySuccessFunction));
  if (processed.quorumError) return std::unexpected(*processed.quorumError);
  return ReadKey(ctx, processed);
}

perror::Result<GetKeyOutput> GetKey::ReadKey(const logger::Context& ctx,
                                             const Processed<std::optional<packet::Bytes>>& processed) {
  const auto& log = logger::L(ctx);
  // The coin each server names (none for an answer of the wrong size or an
  // unknown denomination), and the votes for each coin.
  using Coin = std::pair<uint8_t, uint32_t>;
  std::array<std::optional<Coin>, kServers> named;
  std::map<Coin, int> votes;
  for (int i = 0; i < kServers; ++i) {
    const auto& answer = processed.values[i];
    if (processed.statuses[i] != config::KOLVA_STATUS_PASS || !answer) continue;
    if (answer->size() != kAnswerSize) {
      log.Warnf("KOLVA%d. Invalid length of the key answer: %d", i, answer->size());
      continue;
    }
    if (!brisel::IsValidDenomination((*answer)[0])) {
      log.Warnf("KOLVA%d. Invalid denomination %x in the key answer", i, (*answer)[0]);
      continue;
    }
    named[i] = Coin{(*answer)[0], ReadBe32(answer->data() + 1)};
    ++votes[*named[i]];
  }
  const auto winner = std::find_if(votes.begin(), votes.end(),
                                   [](const auto& v) { return v.second >= config::MIN_QUORUM_COUNT; });
  if (winner == votes.end()) {
    log.Errorf("No coin was named by enough KOLVA servers");
    return perror::Fail(perror::ERROR_KOLVA_QUORUM, "Failed to combine results from KOLVA servers");
  }

  GetKeyOutput out;
  out.Denomination = winner->first.first;
  out.Sn = winner->first.second;
  // Each quarter by the vote of its group: the part that most of the
  // group's servers naming the coin give, when they are more than half of
  // them and at least two. One server alone neither blocks nor sets one.
  for (int q = 0; q < config::KKE_KEY_PARTS_COUNT; ++q) {
    std::map<Part, int> given;
    int answering = 0;
    for (int i = kFirstQuarterServer + q * kQuarterServers; i < kFirstQuarterServer + (q + 1) * kQuarterServers; ++i) {
      if (named[i] != winner->first) continue;
      Part part;
      std::copy_n(processed.values[i]->data() + 5, kPartSize, part.begin());
      ++given[part];
      ++answering;
    }
    const auto best = std::max_element(given.begin(), given.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    if (best == given.end() || best->second < 2 || 2 * best->second <= answering) {
      log.Errorf("The servers of quarter %d of coin %d:%d do not agree on its part", q, out.Denomination, out.Sn);
      continue;
    }
    if (answering > best->second) {
      log.Warnf("%d servers of quarter %d give another part than the %d that agree", answering - best->second, q,
                best->second);
    }
    const packet::Bytes part(best->first.begin(), best->first.end());
    if (std::all_of(part.begin(), part.end(), [](uint8_t b) { return b == 0; })) continue;
    if (std::find(out.KeyParts.begin(), out.KeyParts.end(), part) != out.KeyParts.end()) continue;
    out.KeyParts.push_back(part);
  }
  if (out.KeyParts.size() != static_cast<size_t>(config::KKE_KEY_PARTS_COUNT)) {
    log.Errorf("The answers of coin %d:%d hold %d distinct key parts", out.Denomination, out.Sn, out.KeyParts.size());
    return perror::Fail(perror::ERROR_KOLVA_QUORUM, "Failed to build the key from KOLVA servers");
  }
  log.Debugf("Key of coin %d:%d fetched", out.Denomination, out.Sn);
  return out;
}

}  // namespace bd::kolva
