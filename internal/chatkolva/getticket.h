#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/chatkolva/servant.h"

// Tickets (command 11 "getticket"): every chat server that passes the coins
// issues a 4-byte ticket with its verdict. The tickets of the servers that
// pass a coin let a server that fails it take the coin back (fix2). One
// request per server with every coin, over TCP.
namespace bd::chatkolva {

inline constexpr size_t kTicketSize = 4;

// 25 ticket texts, entry i server i's as 8 lowercase hex digits, "" when it
// gave none.
using TicketList = std::vector<std::string>;

struct GetTicketOutput {
  // One batch per request: GetTicket sends one, so exactly one.
  std::vector<TicketList> Tickets;
  std::vector<std::vector<std::string>> Details;  // never filled

  // {"tickets", "details" (left out when empty)}.
  nlohmann::ordered_json Json() const;
};

class GetTicket {
 public:
  explicit GetTicket(Servant servant) : servant_(std::move(servant)) {}

  // ProcessGetTicket's tickets as the one batch; its error unchanged.
  perror::Result<GetTicketOutput> Run(const logger::Context& ctx, Coins coins);

  // The 25 tickets; the plain error "error" when fewer than 13 servers pass.
  // The coins' statuses are written as a detect writes them: the bitmap's
  // verdicts of a mixed answer, 4, 2 or 0 for a server without a usable
  // answer; the other answers leave them.
  perror::Result<TicketList> ProcessGetTicket(const logger::Context& ctx, Coins coins);

  // The ticket, the first 4 bytes of body; the bytes a TCP answer still owes
  // are read from server i's open connection. Pass with the ticket, or 4 (a
  // time-out) or 2 with none.
  std::pair<Verdict, Bytes> ReadTicket(const logger::Context& ctx, int i, std::span<const uint8_t> body);

  // The status parser of "getticket": 241 pass with the ticket, 243 the
  // ticket and then the bitmap's outcome, 242 fail, anything else error.
  Parsed MixedGetTicketSuccessFunction(const logger::Context& ctx, int i, uint8_t status, Coins coins,
                                       std::span<const uint8_t> answer);

  Servant& servant() { return servant_; }

 private:
  Servant servant_;
};

}  // namespace bd::chatkolva
