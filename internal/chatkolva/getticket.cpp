/*
 * Asks every server for a ticket on the same coins and keeps the tickets by server index. Run
 * wraps ProcessGetTicket, which sends the requests and has MixedGetTicketSuccessFunction judge the
 * answers; that one uses ReadTicket and, for a mixed answer, the servant's bitmap reader. Both can
 * read on from the server's connection, so the ticket has to be taken before the bitmap.
 */
#include "internal/chatkolva/getticket.h"

#include "internal/chatkolva/coin_requests.h"
#include "internal/chatkolva/commands.h"
#include "internal/chatkolva/reachable.h"
#include "internal/utils/utils.h"

namespace bd::chatkolva {

namespace cfg = bd::config;

nlohmann::ordered_json GetTicketOutput::Json() const {
  nlohmann::ordered_json j;
  j["tickets"] = Tickets;
  if (!Details.empty()) j["details"] = Details;
  return j;
}

perror::Result<GetTicketOutput> GetTicket::Run(const logger::Context& ctx, Coins coins) {
  const auto& log = logger::L(ctx);
  log.Debugf("Getting tickets for %d coins", coins.size());
  auto tickets = ProcessGetTicket(ctx, coins);
  if (!tickets) {
    log.Errorf("Failed to process batch: %s", tickets.error().Text());
    return perror::Fail(tickets.error());
  }
  GetTicketOutput out;
  out.Tickets.push_back(std::move(*tickets));
  return out;
}

perror::Result<TicketList> GetTicket::ProcessGetTicket(const logger::Context& ctx, Coins coins) {
  const auto& log = logger::L(ctx);
  if (auto reachable = ChatServersReachable(ctx); !reachable) return perror::Fail(reachable.error());
  // A request that cannot be built ends the call here, before anything is sent.
  auto requests = CoinRequests(ctx, COMMAND_GETTICKET, coins);
  if (!requests) return perror::Fail(requests.error());
  const auto results = servant_.Kolva.SendRequestToSpecificKSCommon(ctx, std::move(*requests), 0, std::nullopt, false);
  // The parser belongs to GetTicket, not to Servant, so this lambda binds it where other commands
  // use servant_.Parser. It captures `this` and is used only within this call.
  const StatusParser parser = [this](const logger::Context& c, int i, uint8_t status, Coins cs,
                                     std::span<const uint8_t> answer) {
    return MixedGetTicketSuccessFunction(c, i, status, cs, answer);
  };
  const Processed p = servant_.ProcessGenericResponses(ctx, coins, results, parser);
  if (!IsQuorumCollected(p.statuses)) {
    log.Errorf("Not enough valid responses. Quorum is not reached");
    return perror::FailPlain("error");
  }
  // The list starts with 25 empty texts, so a server without a ticket keeps its place.
  TicketList out(kServers);
  for (int i = 0; i < kServers; ++i) {
    // The test is on the value, not on the status: a mixed answer returns its ticket with whatever
    // verdict the bitmap reader gives.
    if (p.values[i]) out[i] = utils::HexEncode(*p.values[i]);
  }
  return out;
}

std::pair<Verdict, Bytes> GetTicket::ReadTicket(const logger::Context& ctx, int i, std::span<const uint8_t> body) {
  const auto& log = logger::L(ctx);
  Bytes ticket(body.begin(), body.end());
  if (ticket.size() < kTicketSize) {
    // Only the missing part is asked for: with 1 byte in the body, 3 more are read. A body that
    // already holds 4 bytes causes no read.
    const Result more = servant_.Kolva.ReadBytesFromDA(ctx, i, kTicketSize - ticket.size());
    if (more.ErrCode == cfg::REMOTE_RESULT_ERROR_TIMEOUT) {
      log.Errorf("Timeout while reading ticket bytes");
      return {cfg::KOLVA_STATUS_NORESPONSE, {}};
    }
    if (more.ErrCode != cfg::REMOTE_RESULT_ERROR_NONE) {
      log.Errorf("Error while reading ticket bytes");
      return {cfg::KOLVA_STATUS_ERROR, {}};
    }
    ticket.insert(ticket.end(), more.Data.begin(), more.Data.end());
  }
  // A read without an error can still bring too few bytes, so the length is checked again.
  if (ticket.size() < kTicketSize) {
    log.Errorf("Invalid ticket length %d", ticket.size());
    return {cfg::KOLVA_STATUS_ERROR, {}};
  }
  // The copy may also hold bitmap bytes, which are cut off here; the caller takes the bitmap from
  // its own view of the body.
  ticket.resize(kTicketSize);
  return {cfg::KOLVA_STATUS_PASS, std::move(ticket)};
}

Parsed GetTicket::MixedGetTicketSuccessFunction(const logger::Context& ctx, int i, uint8_t status, Coins coins,
                                                std::span<const uint8_t> answer) {
  const auto& log = logger::L(ctx);
  switch (status) {
    case RESPONSE_STATUS_SERVER_ENCRYPTION:
      log.Errorf("KOLVA%d (getticket) Encryption Error", i);
      return {cfg::KOLVA_STATUS_ERROR, std::nullopt};
    case RESPONSE_STATUS_ALL_PASS:
    case RESPONSE_STATUS_MIX: {
      const auto body = AnswerBody(answer);
      auto [got, ticket] = ReadTicket(ctx, i, body);
      // Without a whole ticket the place where the bitmap starts is not known, so the bitmap is
      // not read and the coins are left alone.
      if (got != cfg::KOLVA_STATUS_PASS) {
        log.Errorf("Failed to read ticket for mixed results. Kolva %d", i);
        return {got, std::nullopt};
      }
      if (status == RESPONSE_STATUS_ALL_PASS) return {cfg::KOLVA_STATUS_PASS, std::move(ticket)};
      // The bitmap follows the ticket; what the body lacks of it comes from
      // the connection.
      const auto rest = body.size() > kTicketSize ? body.subspan(kTicketSize) : std::span<const uint8_t>();
      // A body of 7 bytes hands 3 on to the bitmap reader, a body of 4 or fewer hands on none. The
      // ticket is returned even when the bitmap's verdict is not a pass.
      return {servant_.ReadMixedResultsAndUpdateCoins(ctx, i, coins, rest), std::move(ticket)};
    }
    case RESPONSE_STATUS_ALL_FAIL:
      log.Errorf("KOLVA%d (getticket) AllFail Status %d", i, status);
      return {cfg::KOLVA_STATUS_FAIL, std::nullopt};
    default:
      log.Errorf("Kolva%d Invalid Status %d", i, status);
      return {cfg::KOLVA_STATUS_ERROR, std::nullopt};
  }
}

}  // namespace bd::chatkolva
