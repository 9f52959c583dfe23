#pragma once

#include <vector>

#include "internal/config/config.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/unpacker/coin_fixtures.h"

// The coin containers of the import readers' seeds, built by the tests'
// fixtures: binary files and stacks, JSON stacks, PNG images carrying a
// stack, zip archives of each.
namespace bd::fuzz {

inline Bytes SeedBinaryStack() {
  return fixtures::CurrentFile(config::COIN_ID.load(), {fixtures::Coin(10), fixtures::Coin(11, 1)});
}

inline Bytes SeedJsonStack() {
  return fixtures::ToBytes(fixtures::JsonStackText({fixtures::Coin(20), fixtures::Coin(1 << 20)}));
}

inline Bytes SeedPng(const Bytes& stack) {
  return fixtures::Png({fixtures::Chunk{"tMVq", stack, std::nullopt, std::nullopt}});
}

inline Bytes SeedZip() {
  return fixtures::Zip({{"a.bin", SeedBinaryStack(), false},
                        {"b.stack", SeedJsonStack(), true},
                        {"c.png", SeedPng(SeedBinaryStack()), true}});
}

}  // namespace bd::fuzz
