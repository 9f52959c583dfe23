#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

// The TXT record by which a seed host publishes one chat server: three
// fields separated by single blanks, "index address:port ws-port", e.g.
// "7 203.0.113.9:40007 40107". The rules below decide which records are
// believed; the cache file's lines are held to the same rules for the
// address and the WebSocket port.
namespace bd::chatkolva {

struct SeedRecord {
  int Index = 0;        // 0..24
  std::string Address;  // IPv4 address, ":" and the port as parsed (1..65535)
  int WSPort = 0;       // the WebSocket port, any integer
};

// Why a record is skipped: the text in parentheses of its warning, one per
// rule in the order the rules are checked:
//   "0"     not exactly three fields at single blanks
//   "1"     the index is not a decimal integer
//   "kidx1" the index is outside 0..24
//   "2"     the address is not two pieces at ":" (an IPv6 address too)
//   "3"     the port is not a decimal integer
//   "4"     the part before ":" is not an IP address, or the port is not 1..65535
//   "5"     the WebSocket port is not a decimal integer
using SkipReason = std::string_view;

// A decimal integer as the records write them: an optional sign, one digit
// or more (leading zeros allowed), nothing else, within 64 bits.
std::optional<int64_t> ParseDecimal(std::string_view text);

// The record of a TXT string, white space around it ignored, or the reason
// it is skipped.
std::expected<SeedRecord, SkipReason> ParseSeedRecord(std::string_view text);

// The rules of the address field alone ("2", "3", "4"): the address as it
// is stored, the port written without sign or leading zeros.
std::expected<std::string, SkipReason> ParseServerAddress(std::string_view field);

// The rule of the WebSocket port field alone ("5"). The port is kept in an
// int: a number outside its range is no port either.
std::expected<int, SkipReason> ParseWSPort(std::string_view field);

// The text without the white space around it.
std::string_view TrimSpace(std::string_view text);

}  // namespace bd::chatkolva
