#pragma once

// The header fields of a zip archive's members as the bytes write them,
// read without a zip library: the local headers from the front, one after
// the other, then the central directory that follows them.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <span>
#include <vector>

namespace bd::testzip {

// A member's modification time and date fields, in one header.
struct Stamp {
  uint16_t time = 0;
  uint16_t date = 0;
  bool operator==(const Stamp&) const = default;
};

inline void PrintTo(const Stamp& s, std::ostream* os) { *os << "time " << s.time << " date " << s.date; }

struct MemberStamps {
  std::vector<Stamp> local;
  std::vector<Stamp> central;
};

inline uint32_t Le(std::span<const uint8_t> b, size_t at, int n) {
  uint32_t v = 0;
  for (int k = n - 1; k >= 0; --k) v = (v << 8) | b[at + static_cast<size_t>(k)];
  return v;
}

// Fails the test when the archive does not read this way (a member whose
// sizes follow its data, a record cut short, no end record after the
// directory).
inline MemberStamps ReadStamps(std::span<const uint8_t> zip) {
  MemberStamps out;
  size_t p = 0;
  auto has = [&](size_t n) { return p + n <= zip.size(); };
  while (has(30) && Le(zip, p, 4) == 0x04034b50) {
    EXPECT_EQ(Le(zip, p + 6, 2) & 0x8, 0u) << "sizes after the data at " << p;
    out.local.push_back({static_cast<uint16_t>(Le(zip, p + 10, 2)), static_cast<uint16_t>(Le(zip, p + 12, 2))});
    p += 30 + Le(zip, p + 26, 2) + Le(zip, p + 28, 2) + Le(zip, p + 18, 4);
  }
  while (has(46) && Le(zip, p, 4) == 0x02014b50) {
    out.central.push_back({static_cast<uint16_t>(Le(zip, p + 12, 2)), static_cast<uint16_t>(Le(zip, p + 14, 2))});
    p += 46 + Le(zip, p + 28, 2) + Le(zip, p + 30, 2) + Le(zip, p + 32, 2);
  }
  // An archive of more members than the end record counts has the 64-bit
  // end record and its locator first.
  if (has(56) && Le(zip, p, 4) == 0x06064b50) {
    p += 12 + Le(zip, p + 4, 4);
    EXPECT_TRUE(has(20) && Le(zip, p, 4) == 0x07064b50) << "no locator at " << p;
    p += 20;
  }
  EXPECT_TRUE(has(22) && Le(zip, p, 4) == 0x06054b50) << "no end record at " << p << " of " << zip.size();
  return out;
}

}  // namespace bd::testzip
