#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// The six settings that the local API shows and changes. Both operations go
// through "config.toml", so a change takes effect at once and survives a
// restart.
namespace bd::settings {

struct Settings {
  int64_t DefaultTimeoutMult = 0;
  int64_t EchoTimeoutMult = 0;
  int64_t MaxNotes = 0;
  int64_t ChangeServerSN = 0;
  bool UseLocalKolvas = false;
  std::optional<std::vector<std::string>> LocalKolvas;  // absent: null in JSON

  nlohmann::ordered_json Json() const;
  // Missing keys arrive as 0, false and an absent list; a value of the wrong
  // kind fails.
  static perror::Result<Settings> FromJson(const nlohmann::json& j);
};

class SettingsManager {
 public:
  perror::Result<Settings> Load(const logger::Context& ctx) const;
  perror::Result<> Save(const logger::Context& ctx, const Settings& s) const;
};

// The largest values the numbers may take (below 0 none may): the most
// coins one request's body can hold at 5 bytes a coin, the per-cent
// multiplier that keeps a 10 s time-out within a signed 32-bit number of
// milliseconds, and the largest serial number.
inline constexpr int64_t kMaxNotes = 13103;
inline constexpr int64_t kMaxTimeoutMult = 21474800;
inline constexpr int64_t kMaxChangeServerSN = 4294967295;

// A plain error naming the first number out of its range; Save refuses
// such a record before it reads or writes anything.
perror::Result<> CheckLimits(const Settings& s);

// A private server entry: a host, a colon and a port from 1 to 65535.
bool IsHostPort(const std::string& entry);

}  // namespace bd::settings
