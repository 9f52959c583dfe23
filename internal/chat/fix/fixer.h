#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/chat/chatcoin/chatcoin.h"
#include "internal/chatkolva/getticket.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"
#include "internal/tasks/progress.h"

// The repair of a chat coin (the identity coin): the tickets of the servers
// that pass it are fetched once, then every server that fails it is asked,
// one after another, to take it back with those tickets.
namespace bd::chat::fix {

struct TarnelFixResult {
  bool AllFixed = false;
  int NumberFixes = 0;
  int NumberFailures = 0;

  // {"allfixed", "number_fixed", "number_failed"}.
  nlohmann::ordered_json Json() const;
};

class Fixer {
 public:
  // Handed to every chat servant the fixer makes; none in the identity
  // coin's repair.
  tasks::ProgressChannel progressChannel;
  // Called after each server's answer that changed the coin, with the coin
  // as it now is, so that the caller keeps it before the next server is
  // asked (whatever the rest of the repair brings).
  std::function<void(const chatcoin::Brisel&)> onChange;

  // 25 tickets. A list that is present and either empty or wholly filled is
  // returned as it is; without coins the given list (or an empty one) too.
  // Else the tickets are fetched for the coins, whose statuses the ticket
  // command writes; its error unchanged, 4176 "Invalid number of batches in
  // GetTicket. We expected only one. Got <n>" for any other count of
  // batches.
  perror::Result<chatkolva::TicketList> UpdateTickets(const logger::Context& ctx,
                                                   const std::optional<chatkolva::TicketList>& tickets,
                                                   std::span<chatcoin::Brisel> coins);

  // Tickets for the coin (its statuses as the ticket command sets them),
  // then a fix on every server of the list in order. AllFixed when the coin
  // grades authentic afterwards. Fails only when the tickets cannot be had.
  perror::Result<TarnelFixResult> TarnelFix(const logger::Context& ctx, chatcoin::Brisel& coin,
                                            const std::vector<int>& servers, uint16_t coinType);

  // The fix of the coin on one server; the fix command's error, also when
  // the server did not take the coin (4191).
  perror::Result<> FixTarnelQXOnKolva(const logger::Context& ctx, int server, chatcoin::Brisel& coin,
                                      const chatkolva::TicketList& tickets, uint16_t coinType);
};

}  // namespace bd::chat::fix
