// The PNG reader: coins from the "tMVq" chunk, or an error; a JSON stack in
// the chunk is held to the reader's limit.
#include <algorithm>

#include "internal/unpacker/unpacker.h"
#include "tests/fuzz/unpacker_seeds.h"

namespace bd::fuzz {

namespace {

constexpr size_t kMaxCoins = 16;

}  // namespace

std::vector<Bytes> Seeds() {
  return {SeedPng(SeedBinaryStack()), SeedPng(SeedJsonStack()),
          fixtures::Png({fixtures::Chunk{"tEXt", fixtures::ToBytes("x"), std::nullopt, std::nullopt},
                         fixtures::Chunk{"tMVq", SeedBinaryStack(), std::nullopt, std::nullopt}})};
}

void One(Input data) {
  const unpacker::PNGUnpacker reader(kMaxCoins);
  auto coins = reader.Unpack(kCtx, data);
  if (!coins) return;
  static const uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Require(data.size() >= sizeof kSignature && std::equal(std::begin(kSignature), std::end(kSignature), data.begin()),
          "coins come only from data with the PNG signature");
  for (const auto& c : *coins) Require(c.Sn != 0, "a coin of a PNG has a serial number");
}

}  // namespace bd::fuzz
