#pragma once

#include <array>
#include <cstdint>

// Constants that every part of the wallet shares.
namespace bd::config {

// The program's version text: printed by -version, logged at start-up,
// shown in the window titles and reported by the info route.
inline constexpr const char* PROGRAM_VERSION = "24.01.23";

// Network and protocol.
inline constexpr int TOTAL_KOLVA_NUMBER = 25;
inline constexpr int MIN_QUORUM_COUNT = 13;
inline constexpr int KOLVA_REQUEST_HEADER_SIZE = 32;
inline constexpr int KOLVA_RESPONSE_HEADER_SIZE = 32;
inline constexpr int MAX_KOLVA_DATAGRAM_SIZE = 1024;
inline constexpr int MAX_DGRAM_SIZE = 65535;
inline constexpr int UDP_THRESHOLD = 1440;
inline constexpr int64_t DEFAULT_BASE_TIMEOUT_MS = 10000;
inline constexpr int64_t GLOBAL_FIRST_TIMEOUT_MS = 300;
inline constexpr int64_t GLOBAL_NEXT_TIMEOUT_MS = 200;
inline constexpr int64_t GLOBAL_FIRST_TCP_TIMEOUT_MS = 8000;
inline constexpr int GUARDIAN_HTTP_TIMEOUT = 3;
inline constexpr int MONITOR_PERIOD = 600;
inline constexpr int MAX_ATTEMPTS_TO_PICK_RANDOM_KOLVA = 5;
inline constexpr int NFT_REMOTE_TIMEOUT = 5;
inline constexpr int NEED_VOTERS_FOR_BALANCE = 17;
inline constexpr int PUBLIC_CHANGE_MAKER_ID = 2;
inline constexpr int KKE_KEY_PARTS_COUNT = 4;
inline constexpr int CHAT_PORT = 9898;
// The serial numbers of the AI services that answer through the chat
// servers: the only addresses of a prompt, and the only conversations an
// answer is kept in.
inline constexpr std::array<uint32_t, 3> AI_SERIAL_NUMBERS{26000, 26011, 26012};
constexpr bool IsAISerialNumber(uint32_t sn) {
  for (const uint32_t ai : AI_SERIAL_NUMBERS) {
    if (ai == sn) return true;
  }
  return false;
}
inline constexpr int WS_PORT = 9999;
inline constexpr int BASE_LISTEN_PORT = 8000;

// Three kinds of status, each a type of its own (as std::byte is), so that
// one can never be passed where another is meant; their values are the
// constants below. Logs print them as the numbers they are.

// The result of one request to one server.
enum class RequestResult : int {};
inline constexpr RequestResult REMOTE_RESULT_ERROR_NONE{0};     // answered and checked
inline constexpr RequestResult REMOTE_RESULT_ERROR_TIMEOUT{1};  // no connection or no answer in time
inline constexpr RequestResult REMOTE_RESULT_ERROR_COMMON{2};   // an unusable answer or a failed exchange
inline constexpr RequestResult REMOTE_RESULT_ERROR_SKIPPED{3};  // not contacted

// A server's verdict: the status it gave a coin, and the status of one
// call's request to it (a valid answer is a pass). One byte, so that the 25
// verdicts of a coin in a wallet's index take 25 bytes.
enum class Verdict : uint8_t {};
inline constexpr Verdict KOLVA_STATUS_UNTRIED{0};
inline constexpr Verdict KOLVA_STATUS_PASS{1};
inline constexpr Verdict KOLVA_STATUS_ERROR{2};
inline constexpr Verdict KOLVA_STATUS_FAIL{3};
inline constexpr Verdict KOLVA_STATUS_NORESPONSE{4};

// The grade that a coin's 25 verdicts make.
enum class Grade : uint8_t {};
inline constexpr Grade COIN_STATUS_UNKNOWN{0};
inline constexpr Grade COIN_STATUS_AUTHENTIC{1};
inline constexpr Grade COIN_STATUS_FRACKED{2};
inline constexpr Grade COIN_STATUS_COUNTERFEIT{3};
inline constexpr Grade COIN_STATUS_LIMBO{4};
inline constexpr int MIN_PASSED_NUM_TO_BE_AUTHENTIC = 14;
inline constexpr int MAX_FAILED_NUM_TO_BE_COUNTERFEIT = 12;

// Denomination codes: one byte, 248..255 for 10^-8..10^-1, 0..6 for 1..10^6.
inline constexpr uint8_t DEN_0_000_000_01 = 248;
inline constexpr uint8_t DEN_0_000_000_1 = 249;
inline constexpr uint8_t DEN_0_000_001 = 250;
inline constexpr uint8_t DEN_0_000_01 = 251;
inline constexpr uint8_t DEN_0_000_1 = 252;
inline constexpr uint8_t DEN_0_001 = 253;
inline constexpr uint8_t DEN_0_01 = 254;
inline constexpr uint8_t DEN_0_1 = 255;
inline constexpr uint8_t DEN_1 = 0;
inline constexpr uint8_t DEN_10 = 1;
inline constexpr uint8_t DEN_100 = 2;
inline constexpr uint8_t DEN_1_000 = 3;
inline constexpr uint8_t DEN_10_000 = 4;
inline constexpr uint8_t DEN_100_000 = 5;
inline constexpr uint8_t DEN_1_000_000 = 6;

// Coin files and ids.
inline constexpr int QX_BINARY_HEADER_SIZE = 32;
inline constexpr int COIN_FORMAT_TYPE_9 = 9;
inline constexpr int COIN_FORMAT_TYPE_A = 10;
inline constexpr int COIN_FORMAT_TYPE_B = 11;
inline constexpr int COIN_ENCRYPTION_TYPE_NONE = 0;
inline constexpr int ENCRYPTION_TYPE_NONE = 0;
inline constexpr int ENCRYPTION_TYPE_AES = 1;
inline constexpr int ENCRYPTION_TYPE_LOCKER = 2;
inline constexpr int COIN_ID_TYPE_ID = 0;
inline constexpr int COIN_ID_TYPE_BRISEL = 1;
inline constexpr int COIN_ID_TYPE_NFT = 2;
inline constexpr int COIN_ID_TYPE_TEST = 4;
inline constexpr int COIN_ID_TYPE_BTC = 10;
inline constexpr int COINID_TYPE_ORMEL = 1;
inline constexpr int COINID_TYPE_TARNEL = 2;
inline constexpr int COINID_TYPE_CHAT = 3;
inline constexpr int COIN_SHARDID_UNKNOWN = 0;
inline constexpr int COIN_SHARDID_BRISEL = 1;
inline constexpr int COIN_SHARDID_QX2 = 2;
inline constexpr int COIN_SHARDID_NEW = 3;
inline constexpr int64_t TOTAL_COINS = 16777216;
inline constexpr int TYPE_STACK = 1;
inline constexpr int TYPE_PNG = 4;

// Change making and conversion.
inline constexpr int CHANGE_ATTEMPTS = 14;
inline constexpr int CHANGE_OP_BREAK = 1;
inline constexpr int CHANGE_OP_JOIN = 2;
inline constexpr int CHANGE_METHOD_250F = 1;
inline constexpr int CHANGE_METHOD_100E = 2;
inline constexpr int CHANGE_METHOD_25B = 3;
inline constexpr int CHANGE_METHOD_5A = 4;
inline constexpr int MAX_NOTES_TO_CONVERT = 8000;
inline constexpr int64_t MAX_BRISELS_TO_CONVERT = 1000000;
inline constexpr int FIX_MAX_REGEXPS = 56;

// Names and limits.
inline constexpr int WALLET_NAME_MIN_LENGTH = 1;
inline constexpr int WALLET_NAME_MAX_LENGTH = 64;
inline constexpr int TARNELWALLET_NAME_MIN_LENGTH = 6;
inline constexpr int TARNELWALLET_NAME_MAX_LENGTH = 64;
inline constexpr int PASSWORD_MIN_LENGTH = 4;
inline constexpr int PASSWORD_MAX_LENGTH = 64;
inline constexpr int MAX_TAG_LENGTH = 64;
inline constexpr int MIN_FILE_LENGTH = 3;
inline constexpr int MAX_FILE_LENGTH = 256;
inline constexpr int MAX_MEMO_LENGTH = 50;
inline constexpr int MAX_TARNEL_COINS = 5000;

// Tasks and logging.
inline constexpr int TASK_TIMEOUT = 600;
inline constexpr int COMPLETED_TASK_LIFETIME = 600;
inline constexpr int MAX_LOG_SIZE = 25;
inline constexpr int LOG_LEVEL_DEBUG = 3;
inline constexpr int LOG_LEVEL_INFO = 2;
inline constexpr int LOG_LEVEL_ERROR = 1;

// Statements and health.
inline constexpr int STATEMENT_TYPE_DEPOSIT = 0;
inline constexpr int STATEMENT_TYPE_WITHDRAW = 1;
inline constexpr int STATEMENT_TYPE_TRANSFER = 2;
inline constexpr int STATEMENT_TYPE_SENT = 3;
inline constexpr int STATEMENT_TYPE_BREAK = 4;
inline constexpr int STATEMENT_TYPE_JOIN = 5;
inline constexpr int STATEMENT_RAID_TYPE_STRIPE = 0;
inline constexpr int HEALTH_CHECK_STATUS_PRESENT = 1;
inline constexpr int HEALTH_CHECK_STATUS_NOT_PRESENT = 2;
inline constexpr int HEALTH_CHECK_STATUS_NETWORK = 3;
inline constexpr int HEALTH_CHECK_STATUS_COUNTERFEIT = 4;
inline constexpr int HEALTH_CHECK_STATUS_UNKNOWN = 5;
inline constexpr int DEFAULT_YEAR = 2000;

// The numbers of the statuses, for the logs' printf formats (found by the
// formatting library through the argument's namespace) and for tables
// indexed by status.
constexpr int format_as(RequestResult r) { return static_cast<int>(r); }
constexpr int format_as(Verdict v) { return static_cast<int>(v); }
constexpr int format_as(Grade g) { return static_cast<int>(g); }

}  // namespace bd::config
