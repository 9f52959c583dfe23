#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/chat/chatcoin/chatcoin.h"
#include "internal/chatkolva/kolva.h"
#include "internal/chatkolva/result.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"
#include "internal/tasks/progress.h"

// The object that every chat command makes for its one operation: its
// server set, and the shared reading of the 25 results into one request
// status per server (and a status per coin per server) through the
// command's status parser.
namespace bd::chatkolva {

namespace chatcoin = chat::chatcoin;

using Coins = std::span<chatcoin::Brisel>;
using Verdict = config::Verdict;
using StatusArray = std::array<Verdict, kServers>;

// What a status parser makes of one answer: the server's request status
// and, for some commands, a value (the body, a ticket).
struct Parsed {
  Verdict status = config::KOLVA_STATUS_ERROR;
  std::optional<Bytes> value;
};

// The request statuses and values of the 25 servers.
struct Processed {
  StatusArray statuses{};
  std::array<std::optional<Bytes>, kServers> values;
};

class Servant;

// (context, server index, answer status, the coins (may be empty), the
// whole answer) -> request status and value.
using StatusParser =
    std::function<Parsed(const logger::Context&, int, uint8_t, Coins, std::span<const uint8_t>)>;

class Servant {
 public:
  KOLVA Kolva;
  std::array<std::vector<int>, kServers> repairArray;
  tasks::ProgressChannel progressChannel;

  // Every result by server index: an answer goes through `parser`; no
  // answer in time is 4, not contacted 0, anything else 2, and the coins'
  // entries for that server get the same.
  Processed ProcessGenericResponses(const logger::Context& ctx, Coins coins, const std::vector<Result>& results,
                                    const StatusParser& parser);

  // The parsers of the commands of this layer. Every parser takes 64 as
  // 251 and any status it does not list as an error (2).
  // Message and AI commands: 241, 243, 250 pass with the body as value; 64,
  // 251, 242 fail; 34 and others error. Writes no coin status.
  Parsed SuccessFunction(const logger::Context& ctx, int i, uint8_t status, Coins coins,
                         std::span<const uint8_t> answer);
  // Free identity: 250 with a body of exactly 16 bytes (the new coin's
  // authenticity number) pass with the body, 250 with any other body is an
  // error; 64, 251 fail; others error; the coins take the request status.
  Parsed CommonSuccessFunction(const logger::Context& ctx, int i, uint8_t status, Coins coins,
                               std::span<const uint8_t> answer);
  // Detect: 241 every coin passes, 242 every coin fails (both a valid
  // answer), 243 a bitmap; others error.
  Parsed CommonMixedSuccessFunction(const logger::Context& ctx, int i, uint8_t status, Coins coins,
                                    std::span<const uint8_t> answer);
  // Fix of one coin on one server (fix2): 241 and 243 pass, 242 fail,
  // anything else error; no value, no coin status.
  Parsed FixOneSuccessFunction(const logger::Context& ctx, int i, uint8_t status, Coins coins,
                               std::span<const uint8_t> answer);
  // Echo: 250 pass, anything else error.
  Parsed EchoSuccessFunction(const logger::Context& ctx, int i, uint8_t status, Coins coins,
                             std::span<const uint8_t> answer);

  // The pass bitmap of server i's answer body, one bit per coin, bit k mod 8
  // of byte k div 8; bytes missing from a TCP answer are read from the
  // server's connection. Returns pass, or 4 / 2 (with the coins set so) when
  // the bitmap cannot be had whole.
  Verdict ReadMixedResultsAndUpdateCoins(const logger::Context& ctx, int i, Coins coins, std::span<const uint8_t> body);

  // A parser bound to this servant.
  StatusParser Parser(Parsed (Servant::*fn)(const logger::Context&, int, uint8_t, Coins, std::span<const uint8_t>));

 private:
  std::string Name(int i) const;
};

Servant NewServant(tasks::ProgressChannel progressChannel);

// One letter per status: u p e f n, "e" for any other value.
std::string GetPownStringFromStatusArray(std::span<const Verdict> statuses);
// Per result: "NetworkCode#<ErrCode>: <Message>" without an answer,
// "KolvaCode#<answer status>" with one.
std::vector<std::string> GetErrorsFromResults(const std::vector<Result>& results);
// At least 13 passes.
bool IsQuorumCollected(std::span<const Verdict> statuses);
// Entry `index` of every coin's statuses.
void SetCoinsStatus(Coins coins, int index, Verdict status);

// The identity coin from ".chat.id.bin" in the root folder, or none when
// ENCRYPTION_DISABLED is on; 4145 "Failed to read Encryption coin" or
// "Failed to parse ID coin".
perror::Result<std::optional<chatcoin::Brisel>> GetEncryptionCoin(const logger::Context& ctx);

}  // namespace bd::chatkolva
