#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "internal/kolva/servant.h"

namespace bd::kolva {

// Entry i is server i's ticket as 8 lowercase hex digits, "00000000" where
// it gave none. Tickets are secrets: they never go into a log line.
using TicketList = std::array<std::string, kServers>;

struct GetTicketOutput {
  TicketList Tickets;

  // {"tickets"}
  nlohmann::ordered_json Json() const;
};

// Asks every server to confirm the numbers of a set of coins; a server that
// confirms them answers with a ticket, which the fix request of a server
// that failed the coins then presents.
struct GetTicket : Servant {
  explicit GetTicket(Servant s) : Servant(std::move(s)) {}

  static constexpr size_t kTicketSize = 4;

  // All coins go into one request a server (the caller keeps them within
  // MAX_NOTES_TO_SEND). The coins' statuses change only for servers that erred
  // or did not answer validly, and those changes stay also when the call fails.
  // ERROR_KOLVA_QUORUM when 12 or fewer servers are active (nothing is sent) or
  // fewer than 13 gave a valid answer.
  perror::Result<GetTicketOutput> Run(const logger::Context& ctx, std::span<brisel::Brisel> coins);

  // The tickets of the valid answers whose value has exactly 4 bytes.
  static TicketList ReadTickets(const logger::Context& ctx, const Processed<std::optional<packet::Bytes>>& answers);

  // 241: the body is the ticket; 243: the bitmap (read, the coins left
  // alone), then the ticket; 242 fails the server; anything else is an
  // error of the server for every coin.
  std::pair<Verdict, std::optional<packet::Bytes>> GetTicketSuccessFunction(const logger::Context& ctx,
                                                                            std::span<brisel::Brisel> coins,
                                                                            const packet::Response& response) const;
};

}  // namespace bd::kolva
