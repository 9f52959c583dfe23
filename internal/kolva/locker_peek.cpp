/*
 * Asks the servers what a locker holds and merges their lists into one record per coin. The status
 * handler decides which replies carry a list, the call to the servers collects those bodies, and
 * ReadLists counts a pass for each server that named a coin. Grading those passes then decides
 * which coins are reported.
 */
#include "internal/kolva/locker_peek.h"

#include <map>

#include "internal/config/config.h"
#include "internal/kolva/bodies.h"
#include "internal/kolva/command_call.h"
#include "internal/kolva/commands.h"

namespace bd::kolva {

namespace {

constexpr size_t kEntrySize = 5;  // denomination byte, serial number

}  // namespace

std::pair<Verdict, std::optional<packet::Bytes>> Peek::PeekSuccessFunction(const logger::Context& ctx,
                                                                           std::span<brisel::Brisel>,
                                                                           const packet::Response& response) const {
  const auto& log = logger::L(ctx);
  const int r = response.Header.KolvaID;
  switch (response.Header.Status) {
    // Only this case hands the body on; the others return no value, so ReadLists passes over those
    // servers.
    case RESPONSE_STATUS_ALL_PASS: return {config::KOLVA_STATUS_PASS, response.Data};
    case RESPONSE_STATUS_ALL_FAIL:
      log.Errorf("KOLVA%d (LockerPeek) AllFail Status %d", r, response.Header.Status);
      return {config::KOLVA_STATUS_FAIL, std::nullopt};
    case RESPONSE_STATUS_SERVER_ENCRYPTION:
      log.Errorf("KOLVA%d (LockerPeek) Encryption Error", r);
      return {config::KOLVA_STATUS_ERROR, std::nullopt};
    default:
      log.Errorf("KOLVA%d (LockerPeek) Invalid Status %d", r, response.Header.Status);
      return {config::KOLVA_STATUS_ERROR, std::nullopt};
  }
}

perror::Result<PeekOutput> Peek::Run(const logger::Context& ctx, const LockerKeys& ans) {
  const auto& log = logger::L(ctx);
  if (auto healthy = RequireHealthy(ctx); !healthy) return std::unexpected(healthy.error());

  log.Debugf("Peeking into a locker");
  // The locker key serves twice: it is the whole request body for server i and also selects the
  // keying of that request.
  const Call call{.group = COMMAND_GROUP_LOCKER,
                  .command = COMMAND_LOCKER_PEEK,
                  .bodyFor = [&](int i) { return packet::Bytes(ans[i].begin(), ans[i].end()); },
                  .keying = Keying::LockerKey};
  // The coin span is empty because the coins are not known until the replies are read.
  const auto processed = CallServers(ctx, call, {}, Bind(this, &Peek::PeekSuccessFunction));
  if (processed.quorumError) return std::unexpected(*processed.quorumError);
  return ReadLists(ctx, processed);
}

PeekOutput Peek::ReadLists(const logger::Context& ctx, const Processed<std::optional<packet::Bytes>>& processed) {
  const auto& log = logger::L(ctx);

  // Denomination -> serial number -> the coin, its statuses the servers
  // that listed it (one pass a server, however often it lists the coin).
  std::map<uint8_t, std::map<uint32_t, brisel::Brisel>> found;
  for (int i = 0; i < kServers; ++i) {
    const auto& body = processed.values[i];
    // An empty body that passed is still a valid list: it has no entries, so it adds no coin.
    if (processed.statuses[i] != config::KOLVA_STATUS_PASS || !body) continue;
    // A body of 12 bytes leaves a remainder of 2, so the whole list is dropped rather than its
    // first two entries being used.
    if (body->size() % kEntrySize != 0) {
      log.Warnf("KOLVA%d. Invalid length of the locker's list: %d", i, body->size());
      continue;
    }
    for (size_t off = 0; off < body->size(); off += kEntrySize) {
      const uint8_t den = (*body)[off];
      // The serial number is the four bytes after the denomination, highest first: 00 00 01 02 is
      // 258.
      const uint32_t sn = ReadBe32(body->data() + off + 1);
      if (!brisel::IsValidDenomination(den)) {
        log.Warnf("KOLVA%d. Invalid denomination %x of coin %d in the locker", i, den, sn);
        continue;
      }
      // The first server to list a coin creates its record; later servers find the same one and
      // only add their own pass.
      auto [it, fresh] = found[den].try_emplace(sn);
      if (fresh) it->second = brisel::NewFromData(config::COIN_ID.load(), den, sn, "");
      it->second.SetDetectStatus(i, config::KOLVA_STATUS_PASS);
    }
  }

  PeekOutput out;
  for (const uint8_t den : config::AllDenominations) {
    auto table = found.find(den);
    if (table == found.end()) continue;
    for (auto& [sn, coin] : table->second) {
      // IsAuthentic depends on the grade, so grading comes first. Quorum needs 13 lists but a coin
      // needs 14, so with exactly 13 lists the result is empty without being an error.
      coin.Grade();
      if (!coin.IsAuthentic()) {
        log.Debugf("Coin %d:%d is listed by too few servers: %d", den, sn, coin.passed);
        continue;
      }
      coin.SetPownStringFromDetectStatus();
      log.Debugf("Coin %d:%d is in the locker: %s", den, sn, coin.PownString);
      // Moving the record out is fine because the table is local and is not read again.
      out.Coins.push_back(std::move(coin));
    }
  }
  return out;
}

}  // namespace bd::kolva
