#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/brisel/brisel.h"
#include "internal/config/constants.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// A coin of the chat network. The chat editions identify the installation
// to the chat servers by one such coin, the identity coin, kept in the file
// ".chat.id.bin" of the root folder. Unlike the wallet coin it has no
// denomination and its serial number has 24 bits; its file is a 32-byte
// header and a 416-byte body (816 with the proposed numbers, which are read
// but never written).
//
// The record is a plain value: commands copy it or take a pointer to it, and
// a detect or fix writes its per-server statuses.
namespace bd::chat::chatcoin {

using Bytes = std::vector<uint8_t>;

inline constexpr int kServers = bd::config::TOTAL_KOLVA_NUMBER;
inline constexpr size_t kHeaderSize = 32;
inline constexpr size_t kBodySize = 416;
inline constexpr size_t kBodyWithPansSize = 816;
inline constexpr size_t kFileSize = kHeaderSize + kBodySize;  // 448
inline constexpr size_t kNumberSize = 16;
inline constexpr size_t kStatusBytes = 13;
inline constexpr uint32_t kMaxSn = 0xFFFFFF;

// The identity coin's file in the root folder.
inline constexpr const char* kIDCoinFileName = ".chat.id.bin";

// The 4-bit status codes of the file.
inline constexpr uint8_t BINARY_POWN_STATUS_UNTRIED = 0x0;
inline constexpr uint8_t BINARY_POWN_STATUS_PASS = 0xA;
inline constexpr uint8_t BINARY_POWN_STATUS_ERROR = 0xE;
inline constexpr uint8_t BINARY_POWN_STATUS_FAILED = 0xF;
inline constexpr uint8_t BINARY_POWN_STATUS_NETWORK = 0xD;

// The status of a 4-bit code (error for a code that has none), and the code
// of a status (0xE for a status outside 0..4).
bd::config::Verdict StatusFromCode(uint8_t code);
uint8_t CodeFromStatus(bd::config::Verdict status);

// Entry i for server i: 32 lowercase hex digits (16 bytes), as the record
// carries its numbers.
using Numbers = std::array<std::string, kServers>;
using StatusList = std::array<bd::config::Verdict, kServers>;
// The text of a zero number.
inline const std::string kZeroNumber(2 * kNumberSize, '0');

struct Brisel {
  uint32_t Sn = 0;
  Numbers Ans;
  Numbers Pans;
  StatusList Statuses{};
  std::string PownString;

  uint8_t formatType = 0;
  uint8_t ormelId = 0;
  uint8_t coinID1 = 0;
  uint8_t coinID2 = 0;
  uint8_t splitNumber = 0;
  uint8_t flags = 0;
  uint8_t encryptionType = 0;
  std::string receiptId;     // 32 hex digits
  std::string passwordHash;  // 18 hex digits
  // The counts and grade of the last Grade().
  int64_t passed = 0;
  int64_t failed = 0;
  bd::config::Grade gradeStatus = bd::config::COIN_STATUS_UNKNOWN;

  // The coin id's low byte is 3.
  bool IsChatCoin() const { return coinID2 == bd::config::COINID_TYPE_CHAT; }
  // The 16-bit id into coinID1 (high byte) and coinID2.
  void SetCoinID(uint16_t id);
  void SetAns(const Numbers& ans) { Ans = ans; }

  // One letter per status: u p e f n, "?" outside 0..4.
  std::string GetPownString() const;
  // Statuses from PownString: p e f n, anything else untried; 4137 "Invalid
  // Pownstring" (nothing changed) unless it has exactly 25 characters. Does
  // not regrade.
  perror::Result<> SetStatusesFromPownString();

  // Counts passes and fails: 14 passes or more is Authentic when nothing
  // failed, else Fracked; fewer is Counterfeit at 12 fails or more, else
  // Limbo. Errors and missing answers count neither way.
  void Grade();
  // "Unknown", "Authentic", "Fracked", "Counterfeit", "Limbo" or "?".
  std::string GetGradeStatusString() const;

  // --- the file form; a text that does not decode gives its error ---
  // The 32-byte header.
  perror::Result<Bytes> GetHeader() const;
  // The 416-byte body: serial number, statuses, the 25 numbers. A serial
  // number of 0 or over 24 bits gives 4144, as no reader would take it.
  perror::Result<Bytes> GetContentData() const;
  // Header and body: the 448 bytes of ".chat.id.bin".
  perror::Result<Bytes> GetData() const;
  // The 13 status bytes: server 2k in the high nibble of byte k, server
  // 2k+1 in its low nibble; the low nibble of the last byte is 0.
  std::array<uint8_t, kStatusBytes> EncodeBinaryPowns() const;

  // {"sn", "ans", "pownstring" (only when not empty)}.
  nlohmann::ordered_json Json() const;
};

// A new coin: zero numbers, receipt id and password hash, header bytes 0,
// every status untried, no pown string, grade 0.
Brisel NewFromData(uint32_t sn);

// A coin from its 32 header bytes and a body of 416 or 816 bytes. Checks, in
// this order: header size (4138), body size (4139), OrmelID 0 (4130),
// encryption 0 (4140), serial number not 0 (4144). The result is graded.
perror::Result<Brisel> NewFromBinary(const logger::Context& ctx, std::span<const uint8_t> header,
                                     std::span<const uint8_t> body);
// A coin from the whole bytes of a file: the first 32 are the header, the
// rest the body; a file shorter than the header is 4138.
perror::Result<Brisel> NewFromFile(const logger::Context& ctx, std::span<const uint8_t> file);

}  // namespace bd::chat::chatcoin
