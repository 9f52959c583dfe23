/*
 * Repairs a chat coin on a chosen list of servers. TarnelFix first gets tickets through
 * UpdateTickets, then runs one fix per server with that same ticket list, counts the results,
 * reports status changes through onChange and grades the coin at the end. The coin's Statuses link
 * the steps, since the commands record their verdicts there.
 */
#include "internal/chat/fix/fixer.h"

#include <algorithm>

#include "internal/chatkolva/fix.h"
#include "internal/config/constants.h"

namespace bd::chat::fix {

nlohmann::ordered_json TarnelFixResult::Json() const {
  return {{"allfixed", AllFixed}, {"number_fixed", NumberFixes}, {"number_failed", NumberFailures}};
}

perror::Result<chatkolva::TicketList> Fixer::UpdateTickets(const logger::Context& ctx,
                                                        const std::optional<chatkolva::TicketList>& tickets,
                                                        std::span<chatcoin::Brisel> coins) {
  const auto& log = logger::L(ctx);
  if (tickets) {
    if (tickets->empty()) {
      log.Debug("We don't need tickets");
      return *tickets;
    }
    // One gap is enough to fetch a whole new list; the tickets already present are not merged into
    // it.
    bool missing = false;
    for (size_t i = 0; i < tickets->size(); ++i) {
      if ((*tickets)[i].empty()) {
        log.Debugf("Ticket for kolva %d is missing", i);
        missing = true;
      }
    }
    if (!missing) {
      log.Debug("We don't need tickets");
      return *tickets;
    }
  } else {
    log.Debug("Need tickets");
  }
  if (coins.empty()) {
    log.Debug("No brisels to get tickets for");
    // With no coin to ask for, a list with gaps goes back as it came, and no list becomes an empty
    // one.
    return tickets.value_or(chatkolva::TicketList{});
  }
  chatkolva::GetTicket command(chatkolva::NewServant(progressChannel));
  auto out = command.Run(ctx, coins);
  if (!out) {
    log.Errorf("Failed to get tickets: %s", out.error().Text());
    return perror::Fail(out.error());
  }
  // The caller takes a single ticket list, so any other number of batches is an error; this also
  // keeps the access to Tickets[0] within range.
  if (out->Tickets.size() != 1) {
    return perror::Fail(perror::ERROR_GET_TICKET,
                        "Invalid number of batches in GetTicket. We expected only one. Got " +
                            std::to_string(out->Tickets.size()));
  }
  return std::move(out->Tickets[0]);
}

perror::Result<TarnelFixResult> Fixer::TarnelFix(const logger::Context& ctx, chatcoin::Brisel& coin,
                                                 const std::vector<int>& servers, uint16_t coinType) {
  const auto& log = logger::L(ctx);
  log.Debugf("Fixing ID coin from %d", coin.Sn);
  TarnelFixResult result;
  // The ticket command works on a span of coins, so it gets a copy in a list of one, and its
  // verdicts have to be carried back to the caller's coin.
  std::vector<chatcoin::Brisel> one{coin};
  auto tickets = UpdateTickets(ctx, std::nullopt, one);
  // The ticket command's verdicts are the coin's, whatever came of it.
  coin.Statuses = one[0].Statuses;
  if (!tickets) {
    log.Errorf("Failed to get tickets: %s", tickets.error().Text());
    return perror::Fail(tickets.error());
  }
  for (int server : servers) {
    // Kept so that onChange is called just for a real change. The comparison also follows a failed
    // fix, and a failure does not stop the loop.
    const auto before = coin.Statuses;
    if (auto ok = FixTarnelQXOnKolva(ctx, server, coin, *tickets, coinType); !ok) {
      log.Errorf("Failed to fix on kolva %d: %s", server, ok.error().Text());
      ++result.NumberFailures;
    } else {
      ++result.NumberFixes;
    }
    if (onChange && coin.Statuses != before) onChange(coin);
  }
  // AllFixed comes from this fresh grade, not from the counts: 24 passes and one error is
  // Authentic, so it can be true while NumberFailures is 1.
  coin.Grade();
  result.AllFixed = coin.gradeStatus == config::COIN_STATUS_AUTHENTIC;
  log.Debugf("Fix result %s", coin.GetPownString());
  return result;
}

perror::Result<> Fixer::FixTarnelQXOnKolva(const logger::Context& ctx, int server, chatcoin::Brisel& coin,
                                           const chatkolva::TicketList& tickets, uint16_t coinType) {
  const auto& log = logger::L(ctx);
  log.Debugf("Fixing coins on Kolva %d", server);
  chatkolva::Fix command(chatkolva::NewServant(progressChannel));
  // The coin goes in by reference, which is how TarnelFix sees changed statuses; of the command's
  // answer, success or the error is passed on.
  auto fixed = command.ProcessTarnelFix(ctx, server, coin, tickets, coinType);
  if (!fixed) {
    log.Errorf("Failed to fix coins: %s", fixed.error().Text());
    return perror::Fail(fixed.error());
  }
  return {};
}

}  // namespace bd::chat::fix
