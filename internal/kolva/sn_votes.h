#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "internal/kolva/servant.h"
#include "internal/logger/logger.h"

// The serial numbers that the servers offer (free numbers, the shard
// switch's exchange) or hold, read from their answers and counted per
// denomination: which servers named each number, and so how many.
//
// Two answer forms carry them, both a sequence of records to the end of the
// body (big-endian):
//   range records:  denomination (1), R (1), S (1), R ranges of first and
//                   last number (4 + 4, both included), S single numbers (4);
//   bitmap records: denomination (1), N (4), N bytes; bit k (value 2^k) of
//                   byte r names serial number 8r + k.
//
// A server names a number once or not at all: naming it twice casts no
// second vote. What one answer may make us count is bounded before anything
// is counted (a range may span 2^32 numbers, a bitmap 2^35), so a server can
// neither exhaust memory nor, by itself, crowd out the others.
namespace bd::kolva {

inline constexpr size_t kDenominationCount = 15;

// The position of a denomination code in config::AllDenominations.
std::optional<size_t> DenominationIndex(uint8_t code);

// How far one server's answer was read.
enum class RecordsRead {
  Whole,      // every record, to the end of the body
  ShortTail,  // stopped at a tail too short to start a record
  Malformed,  // stopped at an unknown denomination, a record cut short, or
              // a record that would count more than the limits allow
};

// Reads the bitmap records of one answer, one after another, and hands each
// record's denomination index and bitmap to `take`; a record that `take`
// refuses (false) stops the reading as Malformed.
RecordsRead ReadBitmapRecords(const logger::Context& ctx, int server, std::span<const uint8_t> body,
                              const std::function<bool(size_t, std::span<const uint8_t>)>& take);

// Per denomination index.
using SnLists = std::array<std::vector<uint32_t>, kDenominationCount>;
using SnCounterMaps = std::array<std::map<uint32_t, int>, kDenominationCount>;
using SnServerMaps = std::array<std::map<uint32_t, uint32_t>, kDenominationCount>;

struct SnVoteLimits {
  // The most serial numbers one server's answer may name.
  uint64_t perAnswer = uint64_t{1} << 19;
  // The most distinct serial numbers counted over all answers of one call
  // (a record is judged by the most it could add).
  uint64_t total = uint64_t{1} << 20;
};

class SnVotes {
 public:
  explicit SnVotes(SnVoteLimits limits = SnVoteLimits()) : limits_(limits) {}

  // Counts the records of one answer. Records read before a stop keep their
  // votes.
  RecordsRead AddRangeRecords(const logger::Context& ctx, int server, std::span<const uint8_t> body);
  RecordsRead AddBitmapRecords(const logger::Context& ctx, int server, std::span<const uint8_t> body);

  // Per denomination, the numbers that at least `minVotes` servers named,
  // ascending.
  SnLists Agreed(const logger::Context& ctx, int minVotes) const;
  // Serial number -> number of servers that named it.
  SnCounterMaps Counters() const;
  // Serial number -> bit i for every server i that named it.
  const SnServerMaps& Servers() const { return servers_; }

 private:
  // True when `count` more numbers from `server` stay within the limits;
  // then they are charged to it.
  bool Admit(const logger::Context& ctx, int server, uint64_t count);
  void Vote(size_t den, uint32_t sn, int server);

  SnVoteLimits limits_;
  SnServerMaps servers_;
  std::array<uint64_t, kServers> named_{};
  uint64_t distinct_ = 0;
};

}  // namespace bd::kolva
