// The information route: the program's version, the latest version that the
// version host announces, and the back end's start-up error.
#include <string>

#include "internal/api/envelope.h"
#include "internal/api/handlers.h"
#include "internal/api/semver.h"
#include "internal/api/version_host.h"
#include "internal/config/constants.h"
#include "internal/core/core.h"

namespace bd::api {

namespace {

// Text of whitespace alone gives an empty string. Otherwise both ends count: "\n1.2.3\n" keeps
// positions 1 to 5, so 5 - 1 + 1 = 5 characters remain.
std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

struct InfoResponse {
  std::string Version = config::PROGRAM_VERSION;
  std::string LatestVersion;
  bool UpgradeAvailable = false;
  std::string FatalError;

  nlohmann::ordered_json Json() const {
    nlohmann::ordered_json j;
    j["version"] = Version;
    j["latest_version"] = LatestVersion;
    j["upgrade_available"] = UpgradeAvailable;
    j["fatal_error"] = FatalError;
    return j;
  }
};

// Fills the latest version from the version host; every failure only logs.
void CheckLatest(const logger::Ilogger& log, InfoResponse& info) {
  auto body = CurrentVersionFetcher()(VERSION_HOST.get(), kVersionCheckLimit);
  // The reading flag only picks the log text: the fetch failed before the body, or while it was
  // being read.
  if (!body && !body.error().reading) {
    log.Errorf("Failed to check updates: %s", body.error().text);
    return;
  }
  log.Debug("Checking version");
  if (!body) {
    log.Errorf("Failed to read response: %s", body.error().text);
    return;
  }
  const std::string announced = Trim(*body);
  log.Debugf("Read version from the server: %s", announced);
  auto remote = ParseSemVer(announced);
  if (!remote) {
    log.Errorf("Incorrect remote version: %s", announced);
    return;
  }
  // Reached only with a version that parsed, so after any failure LatestVersion stays empty and
  // UpgradeAvailable false.
  info.LatestVersion = announced;
  // Negative means the running version is older. PROGRAM_VERSION is dereferenced unchecked, so it
  // must itself parse.
  info.UpgradeAvailable = CompareSemVer(*ParseSemVer(config::PROGRAM_VERSION), *remote) < 0;
}

}  // namespace

// The version check runs inside the request, so the answer waits for it; a failed check still
// gives a success response.
void InfoReq(Writer& w, Request& r) {
  const auto& log = logger::L(r.ctx);
  log.Debug("Info Request");
  InfoResponse info;
  CheckLatest(log, info);
  if (auto fatal = core::FatalError.get()) info.FatalError = fatal->Text();
  SuccessResponse(r.ctx, w, info.Json());
}

}  // namespace bd::api
