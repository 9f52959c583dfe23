#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "internal/chat/invite/invite.h"

// Quarters of invitation keys with a known order, A < B < C < D byte-wise:
// A and B differ only in their last byte, C and D in their first, where
// 0x80 must sort after 0x7f.
namespace bd::chat::invite::fixtures {

using Part = std::vector<uint8_t>;

inline const Part kA{0x01, 0x02, 0x03, 0x04};
inline const Part kB{0x01, 0x02, 0x03, 0x05};
inline const Part kC{0x7f, 0xff, 0x00, 0x00};
inline const Part kD{0x80, 0x00, 0x00, 0x01};
inline const Part kZero{0x00, 0x00, 0x00, 0x00};
// A, B, C and D joined, in hex.
inline const std::string kSecretABCD = "01020304010203057fff000080000001";

// The key made of four quarters, in the order given.
inline Key KeyOf(std::initializer_list<Part> quarters) {
  Key key{};
  size_t at = 0;
  for (const auto& q : quarters) {
    for (uint8_t b : q) {
      if (at < key.size()) key[at++] = b;
    }
  }
  return key;
}

}  // namespace bd::chat::invite::fixtures
