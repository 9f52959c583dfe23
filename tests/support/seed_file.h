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

// The seed text of coins, one line each.
std::string SeedText(const std::vector<SeedCoin>& coins);

// Coins of the given denominations, in order, with consecutive serial
// numbers from firstSn and numbers of a pseudo-random generator seeded
// with `salt` (the same salt, the same coins).
std::vector<SeedCoin> MakeCoins(const std::vector<uint8_t>& denominations, uint32_t firstSn, uint64_t salt);

// The coins as one stack file of the wallet's current format, as a user
// gets it to import: the 32-byte header (format 9, coin id, count) and one
// 407-byte record per coin (split 3, stripe 0, denomination, serial
// number, the 25 numbers). At most 65535 coins.
std::vector<uint8_t> StackFile(uint16_t coinID, const std::vector<SeedCoin>& coins);

// The ledgers of every server as a text, one coin of one server a line:
// the server's index, the denomination code, the serial number and the
// server's number (32 hex digits), separated by blanks; and back into a
// network's ledgers (the first bad line fails with its number, and no
// ledger has changed). The standalone network keeps its ledgers across
// runs in such a file.
std::string LedgerText(Network& net);
perror::Result<> LoadLedgerText(Network& net, std::string_view text);

}  // namespace bd::testnet
