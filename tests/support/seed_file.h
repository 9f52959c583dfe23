#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/perror/perror.h"
#include "tests/support/testnet.h"

// The seed file of the standalone test network: one coin per line, the
// denomination code, the serial number and the 25 authenticity numbers (32
// hex digits each), separated by blanks. Empty lines and lines that begin
// with "#" are skipped.
namespace bd::testnet {

struct SeedCoin {
  uint8_t denomination = 0;
  uint32_t sn = 0;
  std::array<std::string, kServers> ans;
};

// The coins of a seed text; the first bad line fails with its number.
perror::Result<std::vector<SeedCoin>> ParseSeed(std::string_view text);
perror::Result<std::vector<SeedCoin>> ReadSeedFile(const std::string& path);

// Seeds every coin on every server.
perror::Result<> SeedNetwork(Network& net, const std::vector<SeedCoin>& coins);

}  // namespace bd::testnet
