/*
 * Sends one audit command to all servers and turns each answer into a map from denomination code
 * to coin count. Run collects the answers, ReadAudit decodes one of them, and Json renders the
 * result in server order.
 */
#include "internal/kolva/audit.h"

#include "internal/brisel/brisel.h"
#include "internal/kolva/commands.h"
#include "internal/kolva/status_call.h"
#include "internal/utils/utils.h"

namespace bd::kolva {

nlohmann::ordered_json AuditOutput::Json() const {
  nlohmann::ordered_json servers = nlohmann::ordered_json::array();
  for (const auto& counts : KOLVAResponses) {
    // Keys in the order of their decimal texts, as a JSON encoder sorts them.
    std::map<std::string, uint32_t> byText;
    // Text order differs from numeric order: code 10 comes before code 2.
    for (const auto& [code, count] : counts) byText[std::to_string(code)] = count;
    nlohmann::ordered_json one = nlohmann::ordered_json::object();
    for (const auto& [code, count] : byText) one[code] = count;
    servers.push_back(std::move(one));
  }
  nlohmann::ordered_json j;
  j["KOLVAResponses"] = std::move(servers);
  return j;
}

std::map<uint8_t, uint32_t> Audit::ReadAudit(const logger::Context& ctx, int server, std::span<const uint8_t> data) {
  std::map<uint8_t, uint32_t> counts;
  // An exact size keeps every read below within the data; a short or long answer is dropped whole.
  if (data.size() != kAnswerSize) {
    logger::L(ctx).Warnf("KOLVA%d returned %d bytes of audit data instead of %d", server, static_cast<int>(data.size()),
                         static_cast<int>(kAnswerSize));
    return counts;
  }
  for (size_t at = 0; at < kAnswerSize; at += 4) {
    const uint8_t code = data[at];
    if (!brisel::IsValidDenomination(code)) {
      logger::L(ctx).Warnf("KOLVA%d returned the invalid denomination %d", server, code);
      continue;
    }
    // The record at offset 4 has its code in byte 4 and its count in bytes 5 to 7.
    counts[code] = utils::GetUint24(data.subspan(at + 1, 3));
  }
  return counts;
}

perror::Result<AuditOutput> Audit::Run(const logger::Context& ctx) {
  const ServerData data = CallStatusCommand(ctx, *this, COMMAND_AUDIT, {});
  AuditOutput out;
  for (int i = 0; i < kServers; ++i) {
    // The server's map stays empty, so later servers keep their positions.
    if (!data[i]) {
      logger::L(ctx).Warnf("KOLVA%d gave no valid audit data", i);
      continue;
    }
    out.KOLVAResponses[i] = ReadAudit(ctx, i, *data[i]);
  }
  return out;
}

}  // namespace bd::kolva
