#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "internal/chat/chatcoin/chatcoin.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// The installation's identity coin: a chat coin in ".chat.id.bin" of the
// root folder whose serial number is this installation's address on the
// chat network and whose numbers authenticate every chat request.
//
// The coin is loaded once and kept in memory for the life of the process;
// every reader gets a copy, and every change (the verdicts of a health
// check, each step of a repair) is made to the kept coin under one lock.
// The file is the installation's address and is never lost: it is created
// whole (temporary name, flushed, renamed in without replacing, 0600), and
// a repair that changes the coin writes it back at once the same way
// (replacing the old file only once the new one is whole).
//
// At start-up CheckIDCoin loads the coin, or downloads a free one when the
// file does not exist, and checks it against the chat servers; a coin that
// some servers fail is repaired on a background thread. The outcome is
// published as CheckingStatus: "" before the check, "checking", then
// "done" or "error" with StatusDetails saying why. From "error" RetryIDCoin
// tries again, and "done" follows once a try passes.
namespace bd::chat::tarnelvaults {

// Free identity coins are asked for serial numbers from 27000 to 99999.
inline constexpr uint32_t MIN_FREECOIN_SN = 27000;
inline constexpr uint32_t MAX_FREECOIN_SN = 100000;

// The texts of StatusDetails.
inline constexpr const char* kDetailsLoad = "Failed to load My ID coin";
inline constexpr const char* kDetailsDownload = "Failed to download free ID coin";
inline constexpr const char* kDetailsLoadNew = "Failed to load ID Coin";
inline constexpr const char* kDetailsHealth = "Failed to check ID coin";

// ROOT_PATH/.chat.id.bin
std::filesystem::path IDCoinPath();

// --- the state of the start-up check ---
std::string CheckingStatus();
std::string StatusDetails();
void SetStatusChecking();
// "error" with its reason.
void SetStatusError(const std::string& details);
void SetStatusDone();
bool IsDone();
bool IsError();

// A copy of the identity coin, loaded from its file by the first call. The
// file layer's error as it is when the file cannot be read (a missing file
// among them); 4145 "Failed to parse ID coin" when it is no coin.
perror::Result<chatcoin::Brisel> GetMyIDCoin(const logger::Context& ctx);

// The start-up check; see above. A health check that fails leaves the
// status "error" (kDetailsHealth), never "done".
perror::Result<> CheckIDCoin(const logger::Context& ctx);

// While the status is "error", runs the check again (a download when there
// is still no file), the status staying "error" until it passes; nothing
// in any other state. The chat monitor calls it after its periodic passes
// and the AI routes before they refuse, so that an outage at start-up
// does not close them for the life of the process. One check runs at a
// time, the start-up's included: a call that finds one running waits for
// it and takes its outcome instead of asking the servers once more. While
// no chat server is active (all of them were down at the last pass), the
// check could only fail: the retry first runs the servers' detection
// (SetServerDetection), at most once every kDetectionSpacing, and a retry
// that comes sooner does nothing, so that a long outage is no storm of
// requests and a prompt works soon after the servers return.
void RetryIDCoin(const logger::Context& ctx);

inline constexpr std::chrono::seconds kDetectionSpacing{5};
using ServerDetection = std::function<void(const logger::Context&)>;
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
// The detection of the chat servers that a retry runs (the chat monitor's
// pass, set by the start-up; none: the retry checks without it), and the
// clock that spaces it.
void SetServerDetection(ServerDetection detect, SteadyClock clock = std::chrono::steady_clock::now);

// A new identity coin from the chat servers, stored as ".chat.id.bin"; an
// existing file is never replaced. Not put into the cache.
perror::Result<> DownloadFreeID(const logger::Context& ctx);

// A serial number from 27000 to 99999 drawn from the secure random source;
// 4156 when the source fails, so that no request goes out with a number
// another installation could foresee.
perror::Result<uint32_t> GetRandomSN(const logger::Context& ctx);

// Checks the identity coin (a copy of which is given) against the chat
// servers; their verdicts become the kept coin's. A fracked coin is
// repaired on a thread of its own and the check succeeds at once. 4181 for
// a counterfeit coin, 4104 when the verdicts cannot prove it, 4100 when the
// detect returns another number of coins than one, the detect's own error.
perror::Result<> DoHealth(const logger::Context& ctx, chatcoin::Brisel coin);

// Repairs the coin on the servers that fail it (errors and missing answers
// are not repaired); each change is written to the kept coin and its file
// at once. 4191 "Coin is not fixed" when it does not grade authentic after.
perror::Result<> DoFix(const logger::Context& ctx, chatcoin::Brisel coin);

// Runs fn on a thread of its own that JoinBackground waits for.
void StartBackground(std::function<void()> fn);
// Waits until every background thread (and those they started) has ended.
void JoinBackground();

// Forgets the kept coin, the status and the retry's detection (tests;
// after JoinBackground).
void ResetForTest();

}  // namespace bd::chat::tarnelvaults
