#include <filesystem>

#include "internal/billing/balance_file.h"
#include "internal/config/config.h"
#include "internal/files/files.h"

// The counters file ".versions".
namespace bd::billing {

namespace {

// Counters are not secret: the file keeps the mode it always had.
constexpr unsigned kBalanceFileMode = 0644;
// A counters file is a few hundred bytes; nothing larger is read.
constexpr uint64_t kBalanceFileLimit = 64 * 1024;

}  // namespace

std::filesystem::path BalanceFilePath() { return std::filesystem::path(config::ROOT_PATH.get()) / kBalanceFileName; }

nlohmann::ordered_json Balance::Json() const {
  nlohmann::ordered_json j;
  j["total_tokens_used"] = TotalTokensUsed;
  j["tokens_used"] = TokensUsed;
  return j;
}

// The counters of the file: none when it cannot be read or is no counters
// file (logged); 25 zeros without "tokens_used"; an empty list for
// "tokens_used" null or []. A list of other than 25 counters is cut or
// filled with zeros to one per server.
std::optional<std::vector<int64_t>> ReadCounters(const logger::Context& ctx) {
  const auto& log = logger::L(ctx);
  auto data = files::Current().Read(BalanceFilePath(), kBalanceFileLimit);
  if (!data) {
    log.Warnf("Failed to read balance file: %s", data.error().Text());
    return std::nullopt;
  }
  try {
    const auto j = nlohmann::json::parse(data->begin(), data->end());
    if (!j.is_object()) throw nlohmann::json::type_error::create(302, "not an object", nullptr);
    // Without the key the file holds no debt, as a missing file.
    const auto it = j.find("tokens_used");
    if (it == j.end()) return std::vector<int64_t>(kServers, 0);
    std::vector<int64_t> counters;
    if (!it->is_null()) {
      if (!it->is_array()) throw nlohmann::json::type_error::create(302, "tokens_used is not a list", nullptr);
      for (const auto& v : *it) {
        if (!v.is_number_integer()) throw nlohmann::json::type_error::create(302, "a counter is no integer", nullptr);
        counters.push_back(v.get<int64_t>());
      }
    }
    if (!counters.empty() && counters.size() != static_cast<size_t>(kServers)) {
      log.Warnf("The balance file holds %d counters, not %d", counters.size(), kServers);
      counters.resize(kServers, 0);
    }
    return counters;
  } catch (const nlohmann::json::exception& e) {
    log.Warnf("Failed to parse balance file: %s", e.what());
    return std::nullopt;
  }
}

perror::Result<> WriteCounters(const logger::Context& ctx, const Balance& b) {
  const auto& log = logger::L(ctx);
  std::string text;
  try {
    text = b.Json().dump();
  } catch (const nlohmann::json::exception& e) {
    log.Warnf("Failed to marshal tokens: %s", e.what());
    return perror::FailPlain(std::string("Failed to marshal tokens: ") + e.what());
  }
  if (auto ok = files::Current().WriteWhole(BalanceFilePath(), files::AsBytes(text), kBalanceFileMode); !ok) {
    log.Warnf("Failed to update tokens: %s", ok.error().Text());
    return ok;
  }
  return {};
}

}  // namespace bd::billing
