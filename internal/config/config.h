#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/config/constants.h"
#include "internal/config/guarded.h"
#include "internal/perror/perror.h"

// The process-wide settings of the wallet and its configuration file
// "config.toml" in the root folder. Scalars are atomics and texts and lists
// are Guarded, so the API and the monitor may rewrite them while request and
// task threads read them.
namespace bd::config {

using Texts = std::vector<std::string>;

// Set once by SetRootPath / SetExactRootPath.
inline Guarded<std::string> ROOT_PATH{std::string()};
inline Guarded<std::string> TOPDIR{std::string("lumvo_manager")};
inline std::atomic<uint16_t> COIN_ID{4};
inline std::atomic<int64_t> HTTP_PORT{3088};
inline std::atomic<int64_t> HTTP_TIMEOUT{3};
inline Guarded<std::string> DEFAULT_DOMAIN{std::string("127.0.0.1")};
inline std::atomic<int64_t> MAX_NOTES_TO_SEND{1000};
inline Guarded<std::string> EXPORT_BACKGROUND{std::string("#02203D")};
inline Guarded<std::string> BRAND_COLOR{std::string("#7FA8FF")};
// The guardian hosts of server-list discovery. No real guardian exists yet:
// the defaults are names under ".invalid", which never resolve.
Texts DefaultGuardians();
inline Guarded<Texts> Guardians{DefaultGuardians()};
inline Guarded<Texts> LocalKolvas{Texts{}};
inline Guarded<std::string> PROTOCOL_MODE{std::string("auto")};
inline std::atomic<bool> SERIAL_MODE{false};
inline std::atomic<bool> HTTP_MODE{false};
inline std::atomic<int64_t> DEFAULT_TIMEOUT_MULT{100};
inline std::atomic<int64_t> ECHO_TIMEOUT_MULT{100};
inline std::atomic<int64_t> PUBLIC_CHANGE_SN{2};
inline std::atomic<bool> ENCRYPTION_DISABLED{false};
inline std::atomic<bool> USE_LOCAL_KOLVAS{false};
inline Guarded<std::string> ADMIN_KEY{std::string()};
inline const std::vector<uint8_t> AllDenominations{248, 249, 250, 251, 252, 253, 254, 255,
                                                   0,   1,   2,   3,   4,   5,   6};
inline std::atomic<bool> IS_CHAT{false};
inline std::atomic<bool> IS_FENWY_CHAT{false};
inline std::atomic<bool> CmdCli{false};
inline std::atomic<bool> CmdDebug{false};
inline std::atomic<bool> CmdHelp{false};
inline std::atomic<bool> CmdVersion{false};
inline Guarded<std::string> CmdCliPort{std::string()};
inline Guarded<std::string> CmdUIPath{std::string()};
inline std::atomic<int64_t> GLOBAL_NEXT_2ND_DEVIATION_TIMEOUT_MS{0};

// A command's time-out: its base in ms times a per-cent multiplier
// (DEFAULT_TIMEOUT_MULT or ECHO_TIMEOUT_MULT), computed in single precision
// (39 % of 10000 is 3899, as the servers' other clients compute it) and cut
// toward zero; never below 1 ms, which would give up before trying.
int64_t ScaleTimeout(int64_t baseMs, int64_t multPercent);

// The support contact written as "help" into a new configuration file.
inline constexpr const char* kHelpContact = "support@brisel.invalid";

// The [main] table of "config.toml", in the order the file writes it.
// A list that the file gives (even empty) is engaged; a missing key is not.
struct MainSection {
  int64_t HTTPTimeout = 0;
  std::string Domain;
  int64_t MaxNotesToSend = 0;
  std::string ExportBackground;
  std::string BrandColor;
  std::optional<Texts> Guardians;
  std::optional<Texts> LocalKolvas;
  std::string ProtocolMode;
  bool SerialMode = false;
  bool HTTPMode = false;
  int64_t DefaultTimeoutMult = 0;
  int64_t EchoTimeoutMult = 0;
  int64_t ChangeServerSN = 0;
  bool EncryptionDisabled = false;
  bool UseLocalKolvas = false;
  std::string AdminKey;
  uint16_t CoinID = 0;
};

struct RConfig {
  std::string Title;
  std::string Help;
  MainSection Main;
};

// ROOT_PATH = home (which must exist) or the user's home folder, joined with
// TOPDIR; SetExactRootPath uses `folder` in place of TOPDIR.
perror::Result<> SetRootPath(const std::string& home);
perror::Result<> SetExactRootPath(const std::string& home, const std::string& folder);
// The user's home folder: $HOME, else the password database.
perror::Result<std::string> UserHomeDir();

std::string GetConfigPath();

// Reads "config.toml" (writing the default file when it is missing) and merges
// it into the globals. ERROR_CONFIG_READ read, ERROR_CONFIG_SAVE default save,
// ERROR_CONFIG_PARSE parse; on a parse failure no global has changed.
perror::Result<RConfig> ReadApplyConfig();
// Decodes a TOML text into a zero record and merges it.
perror::Result<RConfig> ApplyString(const std::string& text);
// Merges every [main] field with its global by the merge rules; the record
// takes the values in force for zero/empty/missing fields, but for the admin
// key: the record's, even an empty one, is the key in force.
void Apply(RConfig& c);
// Merges the record and rewrites the existing file with it.
perror::Result<> ApplySave(RConfig& c);
// Writes a new file from the current globals.
perror::Result<> SaveDefaultConfig();

// The exact text of the file for a record.
std::string EncodeConfig(const RConfig& c);

}  // namespace bd::config
