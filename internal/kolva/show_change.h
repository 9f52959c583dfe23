#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "internal/kolva/change_body.h"
#include "internal/kolva/servant.h"

namespace bd::kolva {

struct ShowChangeOutput {
  uint8_t Denomination = 0;   // of the offered serial numbers
  std::vector<uint32_t> SNs;  // offered by 13 or more servers, each once, ascending
  SessionID SessionIDBytes{};  // to pass on to the Break or Join that follows
};

// Opens an exchange session and asks which serial numbers of the
// neighbouring denomination the servers hold ready: the next lower one for
// a break (CHANGE_OP_BREAK), the next higher for a join (any other op).
struct ShowChange : Servant {
  explicit ShowChange(Servant s) : Servant(std::move(s)) {}

  // Refused before anything is sent: ERROR_KOLVA_QUORUM when 12 or fewer
  // servers are active; ERROR_INVALID_DENOMINATION "Invalid Denomination" for a
  // denomination without the neighbour asked for (a break of 10^-8, a join of
  // 10^6, an invalid code). ERROR_KOLVA_QUORUM "Not enough valid responses from
  // the KOLVA servers for GetAvailableSNs" when fewer than 13 servers answered
  // 250.
  //
  // A serial number counts once per server that offers it, however often
  // that server lists it: one server alone can never make a number look
  // offered by the network.
  perror::Result<ShowChangeOutput> Run(const logger::Context& ctx, uint8_t denomination, int op);

  // Only 250 passes, and hands its body on.
  std::pair<Verdict, std::optional<packet::Bytes>> GetAvailableSNsChangeSuccessFunction(
      const logger::Context& ctx, std::span<brisel::Brisel> coins, const packet::Response& response) const;

  using OfferAnswers = Processed<std::optional<packet::Bytes>>;
  // The serial numbers of `target` that 13 or more valid answers offer,
  // ascending; an answer of another denomination or length offers none.
  static std::vector<uint32_t> Offered(const logger::Context& ctx, const OfferAnswers& answers, uint8_t target);
};

}  // namespace bd::kolva
