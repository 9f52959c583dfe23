/*
 * Moves the settings between JSON, the Settings record and the program's configuration. FromJson
 * checks only the kinds of the values; ranges and server entries are checked in Save, so a parsed
 * record is not yet known to be storable. Load and Save each read the configuration afresh and
 * keep no state of their own. Save overlays the record on what it read and hands the whole
 * configuration to ApplySave as its last step.
 */
#include "internal/settings/settings.h"

#include <charconv>

#include "internal/config/config.h"

namespace bd::settings {

nlohmann::ordered_json Settings::Json() const {
  nlohmann::ordered_json j;
  j["default_timeout_mult"] = DefaultTimeoutMult;
  j["echo_timeout_mult"] = EchoTimeoutMult;
  j["max_notes"] = MaxNotes;
  j["change_server_sn"] = ChangeServerSN;
  j["use_local_kolvas"] = UseLocalKolvas;
  if (LocalKolvas) {
    j["local_kolvas"] = *LocalKolvas;
  } else {
    j["local_kolvas"] = nullptr;
  }
  return j;
}

perror::Result<Settings> Settings::FromJson(const nlohmann::json& j) {
  if (!j.is_object()) return perror::FailPlain("settings: expected an object");
  Settings s;
  // Returns false only for a value of the wrong kind. A missing or null key returns true and
  // leaves the field at 0. A number with a fraction part, such as 2.0, counts as the wrong kind.
  auto integer = [&](const char* key, int64_t& out) -> bool {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_number_integer()) return false;
    out = it->get<int64_t>();
    return true;
  };
  if (!integer("default_timeout_mult", s.DefaultTimeoutMult) ||
      !integer("echo_timeout_mult", s.EchoTimeoutMult) || !integer("max_notes", s.MaxNotes) ||
      !integer("change_server_sn", s.ChangeServerSN)) {
    return perror::FailPlain("settings: a number field holds another kind of value");
  }
  if (auto it = j.find("use_local_kolvas"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) return perror::FailPlain("settings: use_local_kolvas must be true or false");
    s.UseLocalKolvas = it->get<bool>();
  }
  if (auto it = j.find("local_kolvas"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return perror::FailPlain("settings: local_kolvas must be a list");
    // Collected apart and moved in at the end. An empty JSON list gives a present but empty list,
    // which differs from an absent one; the texts themselves are not checked here.
    std::vector<std::string> list;
    for (const auto& e : *it) {
      if (!e.is_string()) return perror::FailPlain("settings: local_kolvas must hold texts");
      list.push_back(e.get<std::string>());
    }
    s.LocalKolvas = std::move(list);
  }
  return s;
}

bool IsHostPort(const std::string& entry) {
  // Splits at the last colon, so the host may contain colons itself: "[::1]:8080" gives "[::1]"
  // and "8080". A missing colon, an empty host and an empty port are refused.
  auto colon = entry.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= entry.size()) return false;
  const std::string host = entry.substr(0, colon);
  // Read as unsigned so that bytes from 0x80 up, as in UTF-8 text, do not turn negative and fail
  // the test against the space.
  for (unsigned char c : host) {
    if (c <= ' ' || c == 0x7f || c == '/' || c == '\\' || c == '"') return false;
  }
  const std::string port = entry.substr(colon + 1);
  int value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // Parsing stops at the first character that is no digit, so the end must be reached: "80x"
  // yields 80 but is refused. "-1" parses in full and fails the range, and a number too large for
  // int sets ec.
  return ec == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

namespace {

// Each number with its key and the largest value its use takes.
struct Limit {
  const char* key;
  // A pointer to member lets one loop check all the numbers; a new numeric setting needs its own
  // row in the table below.
  int64_t Settings::* field;
  int64_t max;
};
constexpr Limit kLimits[] = {
    {"default_timeout_mult", &Settings::DefaultTimeoutMult, kMaxTimeoutMult},
    {"echo_timeout_mult", &Settings::EchoTimeoutMult, kMaxTimeoutMult},
    {"max_notes", &Settings::MaxNotes, kMaxNotes},
    {"change_server_sn", &Settings::ChangeServerSN, kMaxChangeServerSN},
};

}  // namespace

perror::Result<> CheckLimits(const Settings& s) {
  for (const auto& l : kLimits) {
    const int64_t v = s.*l.field;
    // Zero passes although the message starts the range at 1. For max_notes, 0 and 13103 pass,
    // while -1 and 13104 are refused.
    if (v < 0 || v > l.max) {
      return perror::FailPlain(std::string(l.key) + " must be from 1 to " + std::to_string(l.max) +
                               " (0 keeps the value in force), not " + std::to_string(v));
    }
  }
  return {};
}

perror::Result<Settings> SettingsManager::Load(const logger::Context& ctx) const {
  const auto& log = logger::L(ctx);
  log.Debug("Loading settings");
  auto rc = config::ReadApplyConfig();
  if (!rc) {
    log.Errorf("Failed to read config: %s", rc.error().Text());
    return perror::Fail(rc.error());
  }
  Settings s;
  s.DefaultTimeoutMult = rc->Main.DefaultTimeoutMult;
  s.EchoTimeoutMult = rc->Main.EchoTimeoutMult;
  s.MaxNotes = rc->Main.MaxNotesToSend;
  s.ChangeServerSN = rc->Main.ChangeServerSN;
  s.UseLocalKolvas = rc->Main.UseLocalKolvas;
  s.LocalKolvas = rc->Main.LocalKolvas;
  return s;
}

perror::Result<> SettingsManager::Save(const logger::Context& ctx, const Settings& s) const {
  const auto& log = logger::L(ctx);
  log.Debugf("Saving settings %s", perror::DumpCompact(s.Json()));
  if (auto ok = CheckLimits(s); !ok) return ok;
  // Entries are checked even when UseLocalKolvas is off, so a malformed one cannot be stored for
  // later use.
  if (s.LocalKolvas) {
    for (const auto& entry : *s.LocalKolvas) {
      if (!IsHostPort(entry)) {
        return perror::FailPlain("Invalid LocalKolva server \"" + entry +
                                 "\". Must be a host and a port from 1 to 65535 joined by a colon");
      }
    }
  }
  auto rc = config::ReadApplyConfig();
  if (!rc) {
    log.Errorf("Failed to read config: %s", rc.error().Text());
    return perror::Fail(rc.error());
  }
  // Works on a copy of the configuration just read, so values outside these settings are carried
  // over into the save.
  config::RConfig c = *rc;
  c.Main.DefaultTimeoutMult = s.DefaultTimeoutMult;
  c.Main.EchoTimeoutMult = s.EchoTimeoutMult;
  c.Main.MaxNotesToSend = s.MaxNotes;
  c.Main.ChangeServerSN = s.ChangeServerSN;
  c.Main.UseLocalKolvas = s.UseLocalKolvas;
  c.Main.LocalKolvas = s.LocalKolvas;
  // The number of entries matters only while the local servers are switched on; a list of another
  // length can be saved with the switch off. A refusal here returns before ApplySave.
  if (s.UseLocalKolvas && (!s.LocalKolvas || s.LocalKolvas->size() != config::TOTAL_KOLVA_NUMBER)) {
    return perror::FailPlain("Invalid number of LocalKolva servers. Must be equal to " +
                             std::to_string(config::TOTAL_KOLVA_NUMBER));
  }
  if (auto saved = config::ApplySave(c); !saved) {
    log.Errorf("Failed to save config: %s", saved.error().Text());
    return saved;
  }
  return {};
}

}  // namespace bd::settings
