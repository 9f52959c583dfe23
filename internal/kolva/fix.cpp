/*
 * Builds one request from the coins' ids, the seed and the 25 tickets, sends it to a single server
 * and, for each coin that server passes, computes the new number locally from the same seed. The
 * checks come first, so a refused call leaves the caller's coins as they were. Past them, copies
 * of the coins go through the call, are graded and replace the caller's records.
 */
#include "internal/kolva/fix.h"

#include <vector>

#include "internal/kolva/bodies.h"
#include "internal/kolva/command_call.h"
#include "internal/kolva/commands.h"
#include "internal/utils/utils.h"

namespace bd::kolva {

perror::Result<> Fix::ProcessFix(const logger::Context& ctx, int ridx, std::span<brisel::Brisel* const> coins,
                                 const TicketList& tickets, std::string_view pg) {
  const auto& log = logger::L(ctx);
  if (auto healthy = RequireHealthy(ctx); !healthy) return std::unexpected(healthy.error());
  if (ridx < 0 || ridx >= kServers) {
    log.Errorf("Invalid KOLVA index %d to fix on", ridx);
    return perror::Fail(perror::ERROR_INTERNAL, "Invalid KOLVA index");
  }
  // The seed is 16 bytes given as 32 hex digits, like a number.
  const auto seed = brisel::NumberFromHex(pg);
  if (!seed) {
    log.Errorf("Invalid seed to fix coins on KOLVA%d", ridx);
    return perror::Fail(perror::ERROR_INTERNAL, "Invalid seed");
  }
  log.Debugf("Fixing %d coins on KOLVA%d", coins.size(), ridx);

  packet::Bytes body;
  // For 10 coins this is 10 * 5 + 16 + 25 * 4 = 166 bytes.
  body.reserve(coins.size() * kBytesPerCoin + 16 + kServers * GetTicket::kTicketSize);
  for (const auto* c : coins) AppendCoinId(body, *c);
  body.insert(body.end(), seed->begin(), seed->end());
  for (int j = 0; j < kServers; ++j) {
    auto ticket = utils::HexDecode(tickets[j]);
    if (ticket && ticket->size() == GetTicket::kTicketSize) {
      body.insert(body.end(), ticket->begin(), ticket->end());
    } else {
      // Nothing in the body says whose ticket is whose, only its position. A ticket that is
      // missing or malformed must still take up its 4 bytes, or those after it would shift to the
      // wrong server.
      body.insert(body.end(), GetTicket::kTicketSize, 0);
    }
  }
  // The servant reads answers into contiguous records; the caller's are
  // scattered, so the call works on copies and hands them back.
  std::vector<brisel::Brisel> work;
  work.reserve(coins.size());
  for (const auto* c : coins) work.push_back(*c);
  // One server, in the clear, without quorum.
  CallMixed(ctx,
            {.group = COMMAND_GROUP_HEALING,
             .command = COMMAND_FIX,
             .bodyFor = [&](int) { return body; },
             .keying = Keying::Plain,
             .onlyServer = ridx,
             .quorum = std::nullopt},
            work);
  for (size_t k = 0; k < work.size(); ++k) {
    auto& c = work[k];
    c.Grade();
    // A coin that was not passed keeps its old number for this server.
    if (c.Statuses[ridx] == config::KOLVA_STATUS_PASS) c.SetAn(ridx, brisel::FixedNumber(ridx, c.Denomination, c.Sn, *seed));
    log.Debugf("Coin %d:%d after the fix on KOLVA%d: %s", c.Denomination, c.Sn, ridx, c.GetPownString());
    *coins[k] = std::move(c);
  }
  return {};
}

}  // namespace bd::kolva
