/*
 * Carries a command's call from request building to one status per server, and cuts long coin
 * lists into batches. SendCall chooses the key coin and the targets, SendKeyed builds and sends
 * the packets, and CallServers then has a success function judge the answers before CheckQuorum
 * counts them. Two kinds of status run side by side: the request status tells whether a server
 * answered validly, the coin statuses what it decided about each coin. The agents in Kolva belong
 * to the servant and are changed for a while during a second round of requests.
 */
#include "internal/kolva/servant.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "internal/config/config.h"
#include "internal/kolva/commands.h"
#include "internal/packet/encryption_coin.h"
#include "internal/packet/request.h"
#include "internal/utils/utils.h"

namespace bd::kolva {

Servant NewServant(tasks::ProgressChannel progressChannel) {
  Servant s;
  // The channel is handed to New before it is moved into the servant; the other way round, New
  // would get a moved-from channel.
  s.Kolva = New(progressChannel);
  s.progressChannel = std::move(progressChannel);
  return s;
}

Verdict Servant::StatusOfFailure(config::RequestResult errCode) {
  switch (errCode) {
    case config::REMOTE_RESULT_ERROR_TIMEOUT: return config::KOLVA_STATUS_NORESPONSE;
    case config::REMOTE_RESULT_ERROR_SKIPPED: return config::KOLVA_STATUS_UNTRIED;
    // This also covers a result marked as answered that carries no data, since the caller comes
    // here whenever either is lacking.
    default: return config::KOLVA_STATUS_ERROR;
  }
}

void SetStatusAt(std::span<brisel::Brisel> coins, int server, Verdict status) {
  for (auto& c : coins) c.SetDetectStatus(server, status);
}

int CountValid(const StatusArray& statuses) {
  return static_cast<int>(std::count(statuses.begin(), statuses.end(), config::KOLVA_STATUS_PASS));
}

void Servant::LogAnswer(const logger::Context& ctx, int server, const packet::Response& r, Verdict verdict) const {
  logger::L(ctx).Debugf("KOLVA%d command %s: status %d, %d bytes, verdict %d", server,
                        Kolva.DetectionAgents.at(server).CurrentContext, r.Header.Status, r.Data.size(), verdict);
}

std::pair<Verdict, std::monostate> Servant::CommonMixedSuccessFunction(const logger::Context& ctx,
                                                                       std::span<brisel::Brisel> coins,
                                                                       const packet::Response& response) const {
  const auto& log = logger::L(ctx);
  const int r = response.Header.KolvaID;
  const std::string name = Kolva.DetectionAgents.at(r).CurrentContext;
  switch (response.Header.Status) {
    case RESPONSE_STATUS_ALL_PASS:
      SetStatusAt(coins, r, config::KOLVA_STATUS_PASS);
      return {config::KOLVA_STATUS_PASS, {}};
    // The coins fail but the request status is a pass, because a clear refusal is a valid answer.
    // If 13 servers answer this way the quorum is met, although each coin has 13 fails.
    case RESPONSE_STATUS_ALL_FAIL:
      log.Errorf("KOLVA%d (%s) AllFail Status %d", r, name, response.Header.Status);
      SetStatusAt(coins, r, config::KOLVA_STATUS_FAIL);
      return {config::KOLVA_STATUS_PASS, {}};
    case RESPONSE_STATUS_MIX:
      return {ReadMixedResults(ctx, r, coins, true, response.Data), {}};
    case RESPONSE_STATUS_SERVER_ENCRYPTION:
      log.Errorf("KOLVA%d (%s) Encryption Error", r, name);
      break;
    default:
      log.Errorf("KOLVA%d (%s) Invalid Status %d", r, name, response.Header.Status);
      break;
  }
  // Only the two error cases above break out to this point; the others have returned with the
  // statuses already set.
  SetStatusAt(coins, r, config::KOLVA_STATUS_ERROR);
  return {config::KOLVA_STATUS_ERROR, {}};
}

Verdict Servant::ReadMixedResults(const logger::Context& ctx, int idx, std::span<brisel::Brisel> coins, bool update,
                              std::span<const uint8_t> bitmap) const {
  const auto& log = logger::L(ctx);
  // Rounds up to whole bytes: 8 coins need 1 byte, 9 coins need (9 + 7) / 8 = 2. No coins need
  // none, so an empty bitmap is then accepted.
  const size_t needed = (coins.size() + 7) / 8;
  if (bitmap.size() < needed) {
    log.Errorf("Too few bytes read for MixedRespose from Kolva%d", idx);
    if (update) SetStatusAt(coins, idx, config::KOLVA_STATUS_ERROR);
    return config::KOLVA_STATUS_ERROR;
  }
  // Bits are counted from the lowest: coin 10 is bit 2 of byte 1, so a byte 1 of 0x04 passes coin
  // 10 and fails coins 8, 9 and 11. A pass is returned whatever the bits say, as the answer itself
  // was readable.
  for (size_t i = 0; i < coins.size(); ++i) {
    const uint8_t byte = bitmap[i / 8];
    const int bit = static_cast<int>(i % 8);
    const bool passed = (byte >> bit) & 1;
    log.Debugf("KOLVA%d coin #%d %d:%d byte %02x bit %d: %s", idx, i, coins[i].Denomination, coins[i].Sn, byte, bit,
               passed ? "pass" : "fail");
    if (update) coins[i].SetDetectStatus(idx, passed ? config::KOLVA_STATUS_PASS : config::KOLVA_STATUS_FAIL);
  }
  return config::KOLVA_STATUS_PASS;
}

std::string Servant::GetPownStringFromStatusArray(std::span<const Verdict> statuses) {
  static constexpr char kLetters[] = {'u', 'p', 'e', 'f', 'n'};
  std::string s;
  for (const Verdict v : statuses) {
    // The verdict's number is the index into kLetters, so the letters must stay in the order of
    // those numbers. The range check keeps other values from reading outside the table.
    const int st = format_as(v);
    s.push_back(st >= 0 && st <= 4 ? kLetters[st] : 'e');
  }
  return s;
}

std::vector<std::string> Servant::GetProgramErrors(const perror::Error& err) {
  const perror::ProgramError coded = err.AsCoded();
  return std::vector<std::string>(kServers, "ProgramCode#" + std::to_string(coded.Code) + ": " + coded.Message);
}

// XOR makes the sums independent of the order of the coins. The same number occurring twice
// cancels itself out, and an empty list gives all zeros.
SumArray Servant::GetHashValue(std::span<const brisel::Brisel> coins) {
  SumArray sums{};
  for (const auto& coin : coins) {
    for (int j = 0; j < kServers; ++j) {
      const brisel::Number& an = coin.Ans[j];
      for (size_t b = 0; b < an.size(); ++b) sums[j][b] ^= an[b];
    }
  }
  return sums;
}

perror::Result<> Servant::CheckQuorum(const logger::Context& ctx, const StatusArray& statuses,
                                      const QuorumText& text) {
  // The count is of request statuses, so coins that failed do not lower it.
  if (CountValid(statuses) >= config::MIN_QUORUM_COUNT) return {};
  logger::L(ctx).Errorf(text.log);
  return perror::Fail(perror::ERROR_KOLVA_QUORUM, text.message);
}

perror::Result<> Servant::RequireHealthy(const logger::Context& ctx) const {
  auto [healthy, text] = Kolva.IsHealthy(ctx);
  if (healthy) return {};
  return perror::Fail(perror::ERROR_KOLVA_QUORUM, "We can't proceed. Connections to the KOLVA are not healthy: " + text);
}

std::vector<Result> Servant::SendKeyed(const logger::Context& ctx, const Call& call,
                                      const std::optional<brisel::Brisel>& key, const std::vector<int>& targets) {
  const logger::Context quiet{std::make_shared<const logger::Ilogger>()};
  const logger::Context& builder = call.keying == Keying::LockerKey ? quiet : ctx;
  const auto command = static_cast<uint8_t>(call.command);
  // The servers not targeted keep empty placeholders.
  std::vector<packet::RequestPacket> requests(kServers);
  for (const int i : targets) {
    const packet::Bytes body = call.bodyFor(i);
    // For a locker key the span only views the body, which therefore has to stay alive until the
    // packet is built.
    const std::span<const uint8_t> lockerKey = call.keying == Keying::LockerKey ? std::span<const uint8_t>(body)
                                                                                  : std::span<const uint8_t>();
    requests[i] = packet::NewRequestPacketCommon(builder, i, call.group, command, body, lockerKey, key, call.shard);
  }
  // The call without a target list serves the full fan-out. A second round or a call to one server
  // names its targets, and the placeholders of the others are not meant to be sent.
  if (!call.onlyServer && targets.size() == static_cast<size_t>(kServers)) {
    return Kolva.SendRequestToSpecificKSCommon(ctx, std::move(requests));
  }
  return Kolva.SendRequestToSpecificKSCommon(ctx, std::move(requests), targets);
}

// Makes at most two rounds. The second round's answers are not examined for an unknown key again,
// so a second refusal stands as that server's result.
std::vector<Result> Servant::SendCall(const logger::Context& ctx, const Call& call) {
  std::optional<brisel::Brisel> key;
  if (call.keying == Keying::EncryptionCoin) {
    // Without a coin the requests go in the clear; that is no reason to stop.
    if (auto found = packet::GetEncryptionCoin(ctx); found) key = std::move(*found);
  }
  std::vector<int> targets;
  for (int i = 0; i < kServers; ++i) {
    if (!call.onlyServer || *call.onlyServer == i) targets.push_back(i);
  }
  std::vector<Result> results = SendKeyed(ctx, call, key, targets);
  // Without a key coin there is no other coin to try, so the first answers are final.
  if (!key) return results;

  // A server that does not know the coin keying its request could not read
  // it and did nothing with it: the coin may have left the wallet at the
  // servers (given up in an exchange the wallet never heard the end of).
  // Those servers are asked once more, keyed by another coin, or in the
  // clear when the wallet has none, so that one bad coin stops no request.
  std::vector<int> unknown;
  for (const int i : targets) {
    if (results.at(i).KeyUnknown) unknown.push_back(i);
  }
  if (unknown.empty()) return results;
  std::optional<brisel::Brisel> other;
  // The first coin's denomination and serial number are passed along so that the search comes back
  // with a different coin. When none is found, `other` stays empty and SendKeyed sends in the
  // clear.
  if (auto found = packet::GetEncryptionCoin(ctx, {{key->Denomination, key->Sn}}); found) other = std::move(*found);
  if (other) {
    logger::L(ctx).Warnf("%d servers do not know the coin %x:%d that keyed the requests: asked again keyed by %x:%d",
                         unknown.size(), key->Denomination, key->Sn, other->Denomination, other->Sn);
  } else {
    logger::L(ctx).Warnf("%d servers do not know the coin %x:%d that keyed the requests: asked again in the clear",
                         unknown.size(), key->Denomination, key->Sn);
  }
  // The task's progress counts each server once.
  std::vector<tasks::ProgressChannel> progress;
  // The channels are taken out of the agents for the second round and put back right after it.
  // Without the restore, later calls of this servant would report no progress.
  for (auto& agent : Kolva.DetectionAgents) progress.push_back(std::exchange(agent.progressChannel, nullptr));
  std::vector<Result> again = SendKeyed(ctx, call, other, unknown);
  for (size_t i = 0; i < progress.size(); ++i) Kolva.DetectionAgents[i].progressChannel = std::move(progress[i]);
  // Only the servers asked again get new results: with `unknown` holding 3 and 7, entries 3 and 7
  // are replaced and the first answers of the rest are kept.
  for (const int i : unknown) results[i] = std::move(again.at(i));
  return results;
}

Answers<std::monostate> Servant::CallMixed(const logger::Context& ctx, const Call& call,
                                           std::span<brisel::Brisel> coins) {
  // The type is spelled out because CallServers cannot deduce its value type from a bare lambda.
  const SuccessFunction<std::monostate> mixed = [this](const logger::Context& c, std::span<brisel::Brisel> cs,
                                                       const packet::Response& r) {
    return CommonMixedSuccessFunction(c, cs, r);
  };
  return CallServers(ctx, call, coins, mixed);
}

uint8_t Servant::ShardOf(std::span<const brisel::Brisel> coins) {
  return coins.empty() ? 0 : coins.back().SplitNumber;
}

size_t Servant::BatchSize(size_t bytesPerCoin) {
  const int64_t configured = config::MAX_NOTES_TO_SEND.load();
  // A setting below 1 counts as 1, so that ForEachBatch moves forward.
  size_t size = configured < 1 ? 1 : static_cast<size_t>(configured);
  // The division rounds down to whole coins: a body limit of 1000 bytes would allow 27 coins of 37
  // bytes. With `bytesPerCoin` 0 this limit is left out. A value above kMaxBodySize must not be
  // passed, as it gives a size of 0.
  if (bytesPerCoin > 0) size = std::min(size, packet::kMaxBodySize / bytesPerCoin);
  return size;
}

// ForEachBatch does not call this itself; a command that needs the check makes it in its own
// `perBatch`, before sending.
bool Servant::ReadyToSend(const logger::Context& ctx, std::span<brisel::Brisel> batch) const {
  if (!beforeBatch) return true;
  auto ready = beforeBatch(ctx, batch);
  if (!ready) logger::L(ctx).Errorf("A batch of %d coins is not sent: %s", batch.size(), ready.error().Text());
  return ready.has_value();
}

void Servant::ForEachBatch(const logger::Context& ctx, std::span<brisel::Brisel> coins, size_t bytesPerCoin,
                           const std::function<void(std::span<brisel::Brisel>)>& perBatch) {
  const auto& log = logger::L(ctx);
  // The size is fixed before the loop, so a setting changed during the run does not shift the
  // batch borders.
  const size_t size = BatchSize(bytesPerCoin);
  log.Debugf("%d coins in batches of %d", coins.size(), size);
  for (size_t first = 0; first < coins.size(); first += size) {
    // The last batch may be shorter: 450 coins in batches of 200 give 0 to 200, 200 to 400 and 400
    // to 450. With no coins `perBatch` is not called.
    const size_t end = std::min(first + size, coins.size());
    log.Debugf("Batch from %d to %d: %d coins", first, end, end - first);
    // The batch is a view into the caller's coins, so what `perBatch` sets on them is seen by the
    // caller.
    perBatch(coins.subspan(first, end - first));
  }
}

}  // namespace bd::kolva
