/*
 * Turns the servers' answers into votes: a bit mask of servers for each serial number, kept per
 * denomination. Both readers walk an answer record by record, check that the record is complete,
 * total what it names and ask Admit before the first Vote. A refused record therefore leaves no
 * votes, while those before it stay. Agreed and Counters derive their results from the masks by
 * counting bits.
 */
#include "internal/kolva/sn_votes.h"

#include <algorithm>
#include <bit>

#include "internal/config/config.h"
#include "internal/kolva/bodies.h"

namespace bd::kolva {

std::optional<size_t> DenominationIndex(uint8_t code) {
  const auto& all = config::AllDenominations;
  const auto it = std::find(all.begin(), all.end(), code);
  if (it == all.end()) return std::nullopt;
  return static_cast<size_t>(it - all.begin());
}

// Charges are by numbers named, repeats included, and add up over all calls for the same server. A
// refused record is not charged.
bool SnVotes::Admit(const logger::Context& ctx, int server, uint64_t count) {
  if (named_[server] + count > limits_.perAnswer) {
    logger::L(ctx).Errorf("KOLVA%d names more than %d serial numbers: the rest of its answer is ignored", server,
                          limits_.perAnswer);
    return false;
  }
  // The record can add at most `count` new numbers.
  if (distinct_ + count > limits_.total) {
    // With the default total of 1048576 and 1048000 numbers known, a record naming 600 is refused
    // even if it would repeat known ones.
    logger::L(ctx).Errorf("KOLVA%d: more than %d serial numbers in all: the rest of its answer is ignored", server,
                          limits_.total);
    return false;
  }
  named_[server] += count;
  return true;
}

void SnVotes::Vote(size_t den, uint32_t sn, int server) {
  auto [it, inserted] = servers_[den].try_emplace(sn, 0);
  if (inserted) ++distinct_;
  // Setting a bit twice changes nothing, so repeats cast no extra vote. Server 3 sets the bit of
  // value 8; the index must stay below 32.
  it->second |= uint32_t{1} << server;
}

RecordsRead SnVotes::AddRangeRecords(const logger::Context& ctx, int server, std::span<const uint8_t> body) {
  const auto& log = logger::L(ctx);
  size_t at = 0;
  while (at < body.size()) {
    const size_t left = body.size() - at;
    if (left < 3) {
      log.Warnf("KOLVA%d: %d bytes left after the last record", server, left);
      return RecordsRead::ShortTail;
    }
    const uint8_t* rec = body.data() + at;
    const auto den = DenominationIndex(rec[0]);
    if (!den) {
      log.Errorf("KOLVA%d: unknown denomination %d in its serial numbers", server, rec[0]);
      return RecordsRead::Malformed;
    }
    const size_t ranges = rec[1];
    const size_t singles = rec[2];
    // Two ranges and three singles take 3 + 16 + 12 = 31 bytes.
    const size_t length = 3 + 8 * ranges + 4 * singles;
    if (left < length) {
      log.Errorf("KOLVA%d: a record of %d bytes has only %d", server, length, left);
      return RecordsRead::Malformed;
    }
    const uint8_t* p = rec + 3;
    uint64_t count = singles;
    for (size_t r = 0; r < ranges; ++r) {
      const uint32_t first = ReadBe32(p + 8 * r);
      const uint32_t last = ReadBe32(p + 8 * r + 4);
      // A range from 5 to 9 counts 5. A reversed one counts nothing, and the voting loop below
      // skips it too. The widening keeps the full range at 4294967296 instead of wrapping to 0.
      if (last >= first) count += uint64_t{last} - first + 1;
    }
    if (!Admit(ctx, server, count)) return RecordsRead::Malformed;
    for (size_t r = 0; r < ranges; ++r) {
      // 64 bits, so that a range ending at 4294967295 ends.
      const uint64_t last = ReadBe32(p + 8 * r + 4);
      for (uint64_t sn = ReadBe32(p + 8 * r); sn <= last; ++sn) Vote(*den, static_cast<uint32_t>(sn), server);
    }
    for (size_t s = 0; s < singles; ++s) Vote(*den, ReadBe32(p + 8 * ranges + 4 * s), server);
    at += length;
  }
  return RecordsRead::Whole;
}

RecordsRead ReadBitmapRecords(const logger::Context& ctx, int server, std::span<const uint8_t> body,
                              const std::function<bool(size_t, std::span<const uint8_t>)>& take) {
  const auto& log = logger::L(ctx);
  size_t at = 0;
  while (at < body.size()) {
    const size_t left = body.size() - at;
    if (left < 5) {
      log.Warnf("KOLVA%d: %d bytes left after the last record", server, left);
      return RecordsRead::ShortTail;
    }
    const uint8_t* rec = body.data() + at;
    const auto den = DenominationIndex(rec[0]);
    if (!den) {
      log.Errorf("KOLVA%d: unknown denomination %d in its serial numbers", server, rec[0]);
      return RecordsRead::Malformed;
    }
    const uint64_t size = ReadBe32(rec + 1);
    // The header check above guarantees that left is at least 5, so the subtraction cannot wrap.
    if (left - 5 < size) {
      log.Errorf("KOLVA%d: a bitmap of %d bytes has only %d", server, size, left - 5);
      return RecordsRead::Malformed;
    }
    if (!take(*den, body.subspan(at + 5, static_cast<size_t>(size)))) return RecordsRead::Malformed;
    at += 5 + static_cast<size_t>(size);
  }
  return RecordsRead::Whole;
}

RecordsRead SnVotes::AddBitmapRecords(const logger::Context& ctx, int server, std::span<const uint8_t> body) {
  return ReadBitmapRecords(ctx, server, body, [&](size_t den, std::span<const uint8_t> bitmap) {
    uint64_t count = 0;
    // The set bits are the numbers named, so a long but sparse bitmap is charged little.
    for (uint8_t b : bitmap) count += static_cast<uint64_t>(std::popcount(b));
    if (!Admit(ctx, server, count)) return false;
    for (size_t r = 0; r < bitmap.size(); ++r) {
      for (int k = 0; k < 8; ++k) {
        // Bit 3 of byte 2 names serial number 8 * 2 + 3 = 19.
        if ((bitmap[r] >> k) & 1) Vote(den, static_cast<uint32_t>(8 * r + k), server);
      }
    }
    return true;
  });
}

SnLists SnVotes::Agreed(const logger::Context& ctx, int minVotes) const {
  SnLists lists;
  for (size_t d = 0; d < kDenominationCount; ++d) {
    size_t dropped = 0;
    // The map is ordered, so the lists come out ascending.
    for (const auto& [sn, mask] : servers_[d]) {
      if (std::popcount(mask) >= minVotes) {
        lists[d].push_back(sn);
      } else {
        ++dropped;
      }
    }
    if (dropped > 0) {
      logger::L(ctx).Debugf("Denomination %d: %d serial numbers had fewer than %d votes", config::AllDenominations[d],
                            dropped, minVotes);
    }
  }
  return lists;
}

SnCounterMaps SnVotes::Counters() const {
  SnCounterMaps counters;
  for (size_t d = 0; d < kDenominationCount; ++d) {
    // Both maps are ordered by serial number, so the end is the right hint for each insertion and
    // spares a search.
    for (const auto& [sn, mask] : servers_[d]) counters[d].emplace_hint(counters[d].end(), sn, std::popcount(mask));
  }
  return counters;
}

}  // namespace bd::kolva
