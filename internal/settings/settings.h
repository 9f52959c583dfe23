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

// A private server entry: a host, a colon and a port from 1 to 65535.
bool IsHostPort(const std::string& entry);

}  // namespace bd::settings
