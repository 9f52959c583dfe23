#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "internal/kolva/servant.h"
#include "internal/kolva/sn_bitmaps.h"
#include "internal/kolva/sn_votes.h"
#include "internal/packet/request.h"

namespace bd::kolva {

// The serial numbers of the free-number and all-number commands and of the
// shard switch, per denomination index of config::AllDenominations.
struct GetAvailableSNsOutput {
  // The 4 bytes sent with the request; empty after GetAllSNs.
  packet::Bytes SessionID;
  // The numbers that at least 13 servers offered, ascending; empty lists
  // after GetAllSNs and with `all`.
  SnLists SNs;
  // How many servers, and which (bit i for server i), named each number; set
  // by GetAllSNs and with `all` only.
  std::optional<SnCounterMaps> SnCounters;
  std::optional<SnServerMaps> SnKOLVAMap;
  // Bit i: server i gave no usable answer.
  uint32_t FailedKOLVAs = 0;
};

// Every serial number that each server holds, as the servers' bitmaps.
struct AllSNBitmapsOutput {
  SnBitmaps Sns;
  // Bit i: server i gave no usable answer.
  uint32_t FailedKOLVAs = 0;
};

// Administrator commands that read serial numbers from the servers: the
// numbers free to be minted (with a session that the creation then names)
// and every number that each server holds for one denomination. Both carry
// the admin key and fail on it before anything is sent.
struct GetAvailableSNs : Servant {
  explicit GetAvailableSNs(Servant s) : Servant(std::move(s)) {}

  // Asks for denominationCount[i] free numbers of denomination index i (15
  // counts, each 0 to 255: the wire holds one byte, so a larger count is
  // refused, never cut). ERROR_INTERNAL on the key or the counts,
  // ERROR_KOLVA_QUORUM below 13 valid answers, ERROR_NOT_ENOUGH_COINS when a
  // denomination has fewer agreed numbers than asked. With `all` the vote
  // tables are returned instead of the agreed lists, and no count is checked
  // against them.
  perror::Result<GetAvailableSNsOutput> GetAvailableSNsCommon(const logger::Context& ctx,
                                                              std::span<const int64_t> denominationCount, bool all);
  // Every number that each server holds for the denomination. Fails only on
  // the key: servers without a usable answer show in FailedKOLVAs.
  perror::Result<GetAvailableSNsOutput> GetAllSNs(const logger::Context& ctx, uint8_t denomination);
  // The same request, its answers kept as bitmaps: memory grows with the
  // highest serial number, not with how many there are. Each answer is
  // released once it is read.
  perror::Result<AllSNBitmapsOutput> GetAllSNBitmaps(const logger::Context& ctx, uint8_t denomination,
                                                     SnBitmapLimits limits = SnBitmapLimits());

  // Status 250 is a valid answer whose body is the data; anything else is an
  // error without data.
  std::pair<Verdict, std::optional<packet::Bytes>> GetAvailableSNsSuccessFunction(
      const logger::Context& ctx, std::span<brisel::Brisel> coins, const packet::Response& response) const;

 private:
  using SnAnswers = Answers<std::optional<packet::Bytes>>;
  // One request with `body` to every server (group 3, shard 0), with the
  // quorum error below 13 valid answers.
  SnAnswers Ask(const logger::Context& ctx, uint16_t command, const packet::Bytes& body);
  // The request of GetAllSNs: the key and the denomination.
  perror::Result<SnAnswers> AskAll(const logger::Context& ctx, uint8_t denomination);
  // Counts every valid answer with `read`; returns the servers without a
  // valid answer and those whose answer `read` found malformed.
  static uint32_t Count(const logger::Context& ctx, const SnAnswers& answers, SnVotes& votes,
                        RecordsRead (SnVotes::*read)(const logger::Context&, int, std::span<const uint8_t>));
};

}  // namespace bd::kolva
