#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/brisel/numbers.h"
#include "internal/config/constants.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// The wallet's coin: its id, denomination and serial number, one
// authenticity number per KOLVA server, the proposed numbers that replace
// them after a successful pown, the status each server last gave it and the
// grade those statuses make. A Brisel is a plain value owned by its holder:
// a copy taken from a list is graded or changed without touching the list.
//
// Numbers are 16 bytes each (numbers.h), and a record made from a file name
// alone holds none until its file is read: a wallet indexes many thousands
// of coins. The file form of the record is built and read here too (header
// of 32 bytes, records of 407 or 807 bytes, big-endian), as are the two
// names the wallet gives a coin file.
namespace bd::brisel {

using Bytes = std::vector<uint8_t>;

using StatusList = std::array<config::Verdict, kServers>;

// Sizes of the binary coin file.
inline constexpr size_t kHeaderSize = config::QX_BINARY_HEADER_SIZE;  // 32
inline constexpr size_t kRecordSize = 407;          // split, stripe, denomination, sn, 25 numbers
inline constexpr size_t kRecordWithPansSize = 807;  // the same and the 25 proposed numbers
inline constexpr size_t kOldBodyMinSize = 416;      // older one-coin format
inline constexpr size_t kPasswordHashSize = 7;
inline constexpr size_t kReceiptIDSize = 16;

using PasswordHashBytes = std::array<uint8_t, kPasswordHashSize>;
using ReceiptIDBytes = std::array<uint8_t, kReceiptIDSize>;

// The receipt id that a coin carries until a receipt names it: the bytes of
// 4C6976652046726565204F7220446965.
inline constexpr ReceiptIDBytes kDefaultReceiptID{0x4C, 0x69, 0x76, 0x65, 0x20, 0x46, 0x72, 0x65,
                                                  0x65, 0x20, 0x4F, 0x72, 0x20, 0x44, 0x69, 0x65};

struct Brisel {
  uint16_t CoinID = 0;
  uint8_t Denomination = 0;
  uint32_t Sn = 0;
  NumberList Ans;
  NumberList Pans;
  StatusList Statuses{};
  std::string PownString;
  uint8_t SplitNumber = 0;
  uint8_t StripeNumber = 0;
  uint8_t FormatType = 0;
  uint8_t EncryptionType = 0;
  // Counters and grade of the last Grade(); gradeStatus stays
  // COIN_STATUS_UNKNOWN only for a record that was never graded.
  int64_t passed = 0;
  int64_t failed = 0;
  int64_t errors = 0;
  config::Grade gradeStatus = config::COIN_STATUS_UNKNOWN;
  // The wallet coin folder of the coin's file ("Unknown" until filed).
  std::string Folder;
  // Only the low byte is kept in a coin file.
  uint32_t Flags = 0;
  PasswordHashBytes PasswordHash{};
  ReceiptIDBytes ReceiptID = kDefaultReceiptID;
  // The wallet file name the coin was read or first filed under.
  std::string OrigFilename;
  std::string GroupName;
  int64_t Price = 0;

  // --- numbers and statuses (idx must lie in 0..24) ---
  void SetAns(const NumberList& ans) { Ans = ans; }
  void SetAn(int idx, const Number& an) { Ans.Set(idx, an); }
  void SetPan(int idx, const Number& pan) { Pans.Set(idx, pan); }
  void SetDetectStatus(int idx, config::Verdict status) { Statuses[idx] = status; }
  // Draws 25 fresh proposed numbers. When the random source fails nothing
  // changes and the failure (ERROR_GENERATE_RANDOM) is returned, so a coin
  // never goes to the servers with an empty or stale proposal.
  perror::Result<> GenerateMyPans();
  // Ans[i] = Pans[i] for every server i whose status is pass.
  void SetAnsToPansIfPassed();

  // --- pown string ---
  // Statuses from PownString; ERROR_INVALID_POWNSTRING "Invalid Pownstring"
  // (nothing changed) unless it holds exactly 25 bytes.
  perror::Result<> SetStatusesFromPownString();
  // Stores the text, then as SetStatusesFromPownString.
  perror::Result<> SetPownString(std::string pownstring);
  void SetPownStringFromDetectStatus() { PownString = GetPownString(); }
  // One letter per status: u p e f n, "?" for any other value.
  std::string GetPownString() const;

  // --- grade ---
  // Recounts passes, fails and errors and sets the grade: 14 passes or more
  // is Fracked when any server failed or erred, else Authentic; fewer is
  // Counterfeit at 12 fails or more, else Limbo.
  void Grade();
  config::Grade GetGradeStatus() const { return gradeStatus; }
  // "Unknown", "Authentic", "Fracked", "Counterfeit", "Limbo" or "?".
  std::string GetGradeStatusString() const;
  // At least 14 passes (Authentic or Fracked).
  bool IsAuthentic() const;

  // Sets Folder and, when OrigFilename is empty, OrigFilename = GetIntName().
  void SetFolder(std::string folder);
  const std::string& GetFolder() const { return Folder; }

  // Value in units of 10^-8 coin; 0 for an invalid denomination code.
  uint64_t GetValue() const;

  // --- binary file form ---
  // The 32-byte header, coin count 1.
  Bytes GetHeader() const;
  // The 407-byte record.
  Bytes GetContentData() const;
  // The 807-byte record: the 407 bytes and the 25 proposed numbers.
  Bytes GetContentDataWithPans() const;
  // Header and record: 439 bytes.
  Bytes GetData() const;
  // The same into `out`, replacing what it held: one buffer serves a loop
  // over many coins.
  void GetDataInto(Bytes& out) const;
  // Header and record with proposed numbers: 839 bytes.
  Bytes GetDataWithPans() const;
  // Appends the 407-byte record (GetContentData) to `out`: a stack of many
  // coins is written into one buffer.
  void AppendContentData(Bytes& out) const;

  // --- names ---
  // Whole-coin and fractional spelling of the denomination, e.g. "1_000"
  // and "00_000_000", or "0" and "00_100_000".
  std::pair<std::string, std::string> GetWholeSat() const;
  // "<whole>.<frac>.BTC.<pown letters>.<sn>.extra.<price>.<group>.bin": the
  // name under which a wallet keeps the coin; the letters are those of the
  // current statuses, so a coin whose statuses change changes its name.
  std::string GetIntName() const;
  // "<whole>.<frac>.BTC.<pown letters>.<sn>.<tag>.bin".
  std::string GetExportName(std::string_view tag) const;

  // {"coin_id", "denomination", "sn", "ans", "pownstring" (only when not
  // empty)}: the only fields that leave the record as JSON.
  nlohmann::ordered_json Json() const;
};

// A new coin: zero numbers, default receipt id and password hash, format 9,
// encryption 0, split number 3, Folder "Unknown", graded. An empty pown
// string gives 25 "u"; any other is kept as given and, unless it is exactly
// 25 bytes, leaves every status untried.
Brisel NewFromData(uint16_t coinID, uint8_t denomination, uint32_t sn, std::string_view pownstring);

// --- denominations ---
// True for the fifteen codes 248..255 and 0..6.
bool IsValidDenomination(uint8_t denomination);
// 10^(d+8) units for exponent d; 0 for an invalid code.
uint64_t GetBalancePartByDenominationCode(uint8_t denomination);
// The next smaller code; ERROR_INVALID_DENOMINATION "Invalid Denomination" for
// 248 and invalid codes.
perror::Result<uint8_t> GetLowerDenomination(uint8_t denomination);
// Sum of GetValue over the coins.
uint64_t GetTotalAmount(std::span<const Brisel> coins);
// The legacy denomination number (1, 5, 25, 100, 250, or 0) of a serial number.
int GetLegacyDenomination(uint32_t sn);

// --- statuses ---
// The letter of one status ("?" outside 0..4), and the status of a letter
// (p e f n; anything else is untried).
char StatusLetter(config::Verdict status);
config::Verdict StatusFromLetter(char letter);
// "Unknown", "Authentic", "Fracked", "Counterfeit", "Limbo" or "?".
std::string GradeName(config::Grade grade);

// A fresh proposed authenticity number from the secure random source, or
// its failure (ERROR_GENERATE_RANDOM).
perror::Result<Number> GeneratePan();

// --- readers ---
// The coins of a one-coin file or of a stack, in file order. Checks, in this
// order: size > 32 (ERROR_INVALID_HEADER_SIZE), format 9
// (ERROR_UNSUPPORTED_COIN_FORMAT_TYPE), size >= 407
// (ERROR_INVALID_HEADER_SIZE), OrmelID 1 (ERROR_UNSUPPORTED_COIN_ORMEL_ID),
// coin id = COIN_ID (ERROR_UNSUPPORTED_COIN_ID), encryption 0
// (ERROR_UNSUPPORTED_ENCRYPTION_TYPE), count > 0
// (ERROR_INVALID_COIN_BODY_SIZE), body = 407n or 807n
// (ERROR_INVALID_COIN_BODY_SIZE), every denomination valid
// (ERROR_INVALID_DENOMINATION).
perror::Result<std::vector<Brisel>> NewFromBinary(const logger::Context& ctx, std::span<const uint8_t> data);
// The same for a file of any coin id, which its coins carry: what another
// program of another coin id wrote is read as well.
perror::Result<std::vector<Brisel>> NewFromBinaryOfAnyCoin(const logger::Context& ctx, std::span<const uint8_t> data);
// One coin of the older format from its 32-byte header and a body of at least
// 416 bytes: sizes (ERROR_INVALID_HEADER_SIZE), header byte 0 = 0
// (ERROR_UNSUPPORTED_COIN_FORMAT_TYPE), byte 3 = 1 (ERROR_UNSUPPORTED_COIN_ID),
// serial number not 0 (ERROR_INVALID_SERIAL_NUMBER).
perror::Result<Brisel> NewFromOldBinary(const logger::Context& ctx, std::span<const uint8_t> header,
                                        std::span<const uint8_t> body);

// --- names ---
// The denomination code of a wallet-internal name; ERROR_INVALID_DENOMINATION
// with a message that names the failing rule and the whole name.
perror::Result<uint8_t> GetDenominationFromIntName(std::string_view name);
// The fields of a wallet-internal name that the wallet reads back, as views
// into the name: all that a folder listing tells about a coin.
struct IntName {
  uint8_t Denomination = 0;
  uint32_t Sn = 0;               // field 4, a decimal integer (its low 32 bits)
  std::string_view PownString;   // field 3, exactly 25 bytes
  int64_t Price = 0;             // field 6; 0 when it does not read
  bool PriceRead = true;         // whether field 6 read as a decimal integer
  std::string_view GroupName;    // field 7
};
// Fails (ERROR_INVALID_DENOMINATION, or ERROR_INVALID_SERIAL_NUMBER /
// ERROR_INVALID_POWNSTRING for a bad serial number or pown string) when the
// name is no coin name. Nothing is allocated.
perror::Result<IntName> ParseIntName(std::string_view name);

// The coin that a wallet-internal name describes, as the wallet indexes it:
// NewFromData(COIN_ID, denomination, serial number, pown string) with Price
// and GroupName from the name and OrigFilename = `name` (taken over, after
// the fields were read). Folder stays "Unknown"; the record holds no
// numbers until its file is read.
Brisel NewFromIntName(const IntName& fields, std::string&& name);

}  // namespace bd::brisel
