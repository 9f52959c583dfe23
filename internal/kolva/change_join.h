#pragma once

#include <span>
#include <utility>
#include <variant>

#include "internal/kolva/change_body.h"
#include "internal/kolva/servant.h"

namespace bd::kolva {

struct JoinOutput {};

// Exchanges ten coins of one denomination for one coin of the next higher
// denomination, in the session that a ShowChange for the join opened.
struct Join : Servant {
  explicit Join(Servant s) : Servant(std::move(s)) {}

  // `ccToJoin` is the new coin, built from an offered serial number with
  // fresh proposed numbers; `coins` are the ten coins given up. However the
  // call ends once it was sent, the new coin comes back with the servers'
  // verdicts as its statuses, graded and, for every server that passed the
  // join, with the proposed number as its number: those servers hold it
  // now, so the caller can keep it instead of losing its value. The ten
  // coins get "fail" from the servers that answered "all fail".
  //
  // Refused before anything is sent: ERROR_KOLVA_QUORUM when 12 or fewer
  // servers are active; ERROR_INTERNAL "We need exactly 10 coins to make
  // change" for another count, and for a new coin without usable proposed
  // numbers. ERROR_KOLVA_QUORUM "Not enough valid responses from the KOLVA
  // servers for GetAvailableSNs" when fewer than 13 servers passed the join.
  perror::Result<JoinOutput> Run(const logger::Context& ctx, const SessionID& sessionIDBytes,
                                 brisel::Brisel& ccToJoin, std::span<brisel::Brisel> coins);

  // 250 and 241 pass; 242 fails every coin given up at the answering
  // server; anything else is an error and leaves the coins alone.
  std::pair<Verdict, std::monostate> JoinSuccessFunction(const logger::Context& ctx, std::span<brisel::Brisel> coins,
                                                         const packet::Response& response) const;
};

}  // namespace bd::kolva
