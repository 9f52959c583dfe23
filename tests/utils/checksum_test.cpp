/*
 * Checks the two CRC-32 functions against a known value and each other, then the PNG header check.
 * Images are built in memory by Png(), whose CRC comes from CalcCrc32, so the PNG tests rest on
 * the CRC test holding. Each defect case spoils a fresh image and expects -1.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "internal/utils/utils.h"

namespace bd::utils {
namespace {

std::span<const uint8_t> AsBytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

TEST(Crc32, CheckValueAndBothImplementationsAgree) {
  EXPECT_EQ(CalcCrc32(AsBytes("123456789")), 0xCBF43926u);
  EXPECT_EQ(Crc32b(AsBytes("123456789")), 0xCBF43926u);
  EXPECT_EQ(CalcCrc32({}), 0u);
  EXPECT_EQ(Crc32b({}), 0u);
  Bytes all(1000);
  // Since 7 and 256 share no factor, the bytes run through all 256 values before repeating.
  for (size_t i = 0; i < all.size(); i++) all[i] = static_cast<uint8_t>(i * 7 + 3);
  EXPECT_EQ(CalcCrc32(all), Crc32b(all));
}

void Put32(Bytes& b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}

// Signature, then an "IHDR" chunk of `n` data bytes with its CRC.
Bytes Png(uint32_t n = 13) {
  Bytes b{137, 80, 78, 71, 13, 10, 26, 10};
  Put32(b, n);
  const size_t typeAt = b.size();
  for (char c : std::string_view("IHDR")) b.push_back(static_cast<uint8_t>(c));
  for (uint32_t i = 0; i < n; i++) b.push_back(static_cast<uint8_t>(i + 1));
  // The CRC covers the chunk type and data but not the length, hence the start at typeAt.
  Put32(b, CalcCrc32(std::span(b).subspan(typeAt)));
  return b;
}

TEST(BasicPNGChecks, HeaderChunkWithCorrectCrcGivesItsCrcOffset) {
  const logger::Context ctx;
  // 8 signature + 4 length + 4 type + 13 data bytes put the CRC at offset 29.
  EXPECT_EQ(BasicPNGChecks(ctx, Png()), 29);
  Bytes more = Png(0);
  more.insert(more.end(), {1, 2, 3});  // the next chunk follows
  EXPECT_EQ(BasicPNGChecks(ctx, more), 16);
}

TEST(BasicPNGChecks, EveryDefectGivesMinusOne) {
  const logger::Context ctx;
  struct Case {
    const char* name;
    std::function<void(Bytes&)> spoil;
  };
  const Case cases[] = {
      {"too short", [](Bytes& b) { b.resize(15); }},
      {"first signature byte", [](Bytes& b) { b[0] ^= 1; }},
      {"last signature byte", [](Bytes& b) { b[7] ^= 1; }},
      {"chunk type", [](Bytes& b) { b[12] = 'i'; }},
      {"crc field cut", [](Bytes& b) { b.pop_back(); }},
      {"wrong crc", [](Bytes& b) { b.back() ^= 0x80; }},
      {"data changed", [](Bytes& b) { b[20] ^= 1; }},
      // A length near 2^32 must not wrap the bounds check.
      {"huge length", [](Bytes& b) { b[8] = b[9] = b[10] = b[11] = 0xff; }},
  };
  for (const auto& c : cases) {
    // A new copy per case keeps defects from adding up.
    Bytes b = Png();
    c.spoil(b);
    EXPECT_EQ(BasicPNGChecks(ctx, b), -1) << c.name;
  }
}

}  // namespace
}  // namespace bd::utils
