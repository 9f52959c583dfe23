/*
 * Fetches four request counters from each server and turns them into JSON. Run sends the admin key
 * as the body of a status command, then decodes each answer into the slot of its server. A missing
 * or wrongly sized answer leaves that slot at zero, so the position in the output still tells the
 * server.
 */
#include "internal/kolva/show_stats.h"

#include "internal/kolva/admin_key.h"
#include "internal/kolva/commands.h"
#include "internal/kolva/status_call.h"

namespace bd::kolva {

namespace {

// Starts at the last byte and shifts it upwards: 01 02 followed by six zeros gives 2 * 256 + 1 =
// 513.
uint64_t LittleEndian64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

nlohmann::ordered_json ShowStatsItem::Json() const {
  nlohmann::ordered_json j;
  j["echo_count"] = EchoCnt;
  j["pown_count"] = PownCount;
  j["pown_value_count"] = PownValueCount;
  j["request_count"] = RequestsCount;
  return j;
}

nlohmann::ordered_json ShowStatsOutput::Json() const {
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const auto& item : Data) items.push_back(item.Json());
  nlohmann::ordered_json j;
  j["Data"] = std::move(items);
  return j;
}

perror::Result<ShowStatsOutput> ShowStats::Run(const logger::Context& ctx) {
  auto key = GetAdminKey();
  if (!key) return perror::Fail(key.error());
  const ServerData data = CallStatusCommand(ctx, *this, COMMAND_SHOW_STATS, *key);
  ShowStatsOutput out;
  for (int i = 0; i < kServers; ++i) {
    if (!data[i]) {
      logger::L(ctx).Warnf("KOLVA%d gave no valid statistics", i);
      continue;
    }
    // The size must match exactly, because the last counter reads bytes 24 to 31 unchecked.
    if (data[i]->size() != kAnswerSize) {
      logger::L(ctx).Warnf("KOLVA%d returned %d bytes of statistics instead of %d", i, static_cast<int>(data[i]->size()),
                           static_cast<int>(kAnswerSize));
      continue;
    }
    const uint8_t* p = data[i]->data();
    out.Data[i] = {LittleEndian64(p), LittleEndian64(p + 8), LittleEndian64(p + 16), LittleEndian64(p + 24)};
  }
  return out;
}

}  // namespace bd::kolva
