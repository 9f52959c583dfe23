/*
 * Collects a ticket from each server that confirms the coins. Run sends a server the coins with
 * their numbers for that server, GetTicketSuccessFunction turns the answer into a verdict and raw
 * bytes, and after the quorum check ReadTickets turns the bytes into hex. The length is checked
 * only in that last step, so an answer with a ticket of the wrong size still passes its server but
 * yields no ticket.
 */
#include "internal/kolva/get_ticket.h"

#include "internal/kolva/bodies.h"
#include "internal/kolva/command_call.h"
#include "internal/kolva/commands.h"
#include "internal/utils/utils.h"

namespace bd::kolva {

namespace {
// Four zero bytes in hex, so it decodes to a full-sized ticket and keeps its place in a fix
// request.
constexpr const char* kNoTicket = "00000000";
}  // namespace

nlohmann::ordered_json GetTicketOutput::Json() const {
  nlohmann::ordered_json j;
  j["tickets"] = Tickets;
  return j;
}

std::pair<Verdict, std::optional<packet::Bytes>> GetTicket::GetTicketSuccessFunction(
    const logger::Context& ctx, std::span<brisel::Brisel> coins, const packet::Response& response) const {
  const auto& log = logger::L(ctx);
  const int r = response.Header.KolvaID;
  switch (response.Header.Status) {
    case RESPONSE_STATUS_ALL_PASS: return {config::KOLVA_STATUS_PASS, response.Data};
    case RESPONSE_STATUS_MIX: {
      if (ReadMixedResults(ctx, r, coins, false, response.Data) != config::KOLVA_STATUS_PASS) {
        return {config::KOLVA_STATUS_ERROR, std::nullopt};
      }
      // The bitmap has one bit a coin, rounded up to whole bytes: 10 coins give (10 + 7) / 8 = 2
      // bytes, and the ticket starts at the third.
      const size_t bitmap = (coins.size() + 7) / 8;
      return {config::KOLVA_STATUS_PASS, packet::Bytes(response.Data.begin() + static_cast<std::ptrdiff_t>(bitmap),
                                                       response.Data.end())};
    }
    case RESPONSE_STATUS_ALL_FAIL:
      log.Errorf("KOLVA%d (GetTicket) AllFail Status %d", r, response.Header.Status);
      return {config::KOLVA_STATUS_FAIL, std::nullopt};
    case RESPONSE_STATUS_SERVER_ENCRYPTION: log.Errorf("KOLVA%d (GetTicket) Encryption Error", r); break;
    default: log.Errorf("KOLVA%d (GetTicket) Invalid Status %d", r, response.Header.Status); break;
  }
  // Only the encryption error and unknown statuses get here; the other cases have returned above.
  SetStatusAt(coins, r, config::KOLVA_STATUS_ERROR);
  return {config::KOLVA_STATUS_ERROR, std::nullopt};
}

perror::Result<GetTicketOutput> GetTicket::Run(const logger::Context& ctx, std::span<brisel::Brisel> coins) {
  const auto& log = logger::L(ctx);
  if (auto healthy = RequireHealthy(ctx); !healthy) return std::unexpected(healthy.error());
  log.Debugf("Getting tickets for %d coins", coins.size());
  auto body = [&](int server) {
    packet::Bytes b;
    b.reserve(coins.size() * 21);
    for (const auto& c : coins) {
      AppendCoinId(b, c);
      // Each server has its own number for a coin, so the body must be built per server: 5 bytes
      // of id and 16 of number make the 21 reserved above.
      AppendNumber(b, c.Ans[server]);
    }
    return b;
  };
  const Call call{.group = COMMAND_GROUP_HEALING, .command = COMMAND_GET_TICKET, .bodyFor = body};
  const auto processed = CallServers(ctx, call, coins, Bind(this, &GetTicket::GetTicketSuccessFunction));
  if (processed.quorumError) return std::unexpected(*processed.quorumError);
  GetTicketOutput out;
  out.Tickets = ReadTickets(ctx, processed);
  return out;
}

TicketList GetTicket::ReadTickets(const logger::Context& ctx, const Processed<std::optional<packet::Bytes>>& processed) {
  const auto& log = logger::L(ctx);
  TicketList tickets;
  // Filled beforehand, so a server skipped below keeps the placeholder and index i still means
  // server i.
  tickets.fill(kNoTicket);
  for (int i = 0; i < kServers; ++i) {
    const auto& data = processed.values[i];
    if (processed.statuses[i] != config::KOLVA_STATUS_PASS || !data) continue;
    if (data->size() != kTicketSize) {
      log.Warnf("KOLVA%d. Invalid ticket length: %d, expected %d", i, data->size(), kTicketSize);
      continue;
    }
    tickets[i] = utils::HexEncode(*data);
  }
  return tickets;
}

}  // namespace bd::kolva
