/*
 * Turns coins and ledgers into text and back, and builds made-up coins and stack files. Both
 * parsers take numbered, blank-split lines from FieldLines, check decimals with ReadNumber and
 * stop at the first bad line. ReadSeedFile hands its text to ParseSeed, whose coins SeedNetwork
 * can put on a network; coins from MakeCoins have the same shape, so SeedText and StackFile accept
 * either. A coin's numbers stay hex text until StackFile turns them into bytes.
 */
#include "tests/support/seed_file.h"

#include <charconv>
#include <fstream>
#include <random>
#include <sstream>

namespace bd::testnet {

namespace {

// The whole field must be decimal digits, and max must fit T so that the cast loses nothing. With
// max 255, "255" passes, while "256", "-1", "12x" and an empty field fail and leave out untouched.
template <class T>
bool ReadNumber(const std::string& field, T& out, uint64_t max) {
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
  if (ec != std::errc() || end != field.data() + field.size() || v > max) return false;
  out = static_cast<T>(v);
  return true;
}

// The blank-separated fields of each line that has some, with its number
// (from 1).
std::vector<std::pair<int, std::vector<std::string>>> FieldLines(std::string_view text) {
  std::vector<std::pair<int, std::vector<std::string>>> out;
  std::istringstream in{std::string(text)};
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    if (!f.empty()) out.emplace_back(number, std::move(f));
  }
  return out;
}

}  // namespace

perror::Result<std::vector<SeedCoin>> ParseSeed(std::string_view text) {
  std::vector<SeedCoin> coins;
  for (const auto& [number, f] : FieldLines(text)) {
    // f[0] exists because FieldLines drops lines without fields. Blanks before the # do not
    // matter.
    if (f[0].starts_with("#")) continue;
    auto bad = [&](std::string why) {
      return perror::FailPlain("seed line " + std::to_string(number) + ": " + why);
    };
    if (f.size() != 2 + kServers) return bad("needs a denomination, a serial number and 25 numbers");
    SeedCoin c;
    if (!ReadNumber(f[0], c.denomination, 255)) return bad("bad denomination");
    if (!ReadNumber(f[1], c.sn, UINT32_MAX)) return bad("bad serial number");
    for (int i = 0; i < kServers; ++i) {
      if (!NumberFromHex(f[2 + i])) return bad("number " + std::to_string(i) + " is not 32 hex digits");
      c.ans[i] = f[2 + i];
    }
    coins.push_back(std::move(c));
  }
  return coins;
}

std::string LedgerText(Network& net) {
  std::string out;
  for (int i = 0; i < kServers; ++i) {
    for (const auto& e : net.LedgerOf(i).Entries()) {
      out += std::to_string(i) + " " + std::to_string(e.denomination) + " " + std::to_string(e.sn) + " " +
             NumberToHex(e.an) + "\n";
    }
  }
  return out;
}

perror::Result<> LoadLedgerText(Network& net, std::string_view text) {
  struct Line {
    int server;
    uint8_t denomination;
    uint32_t sn;
    Number an;
  };
  // Lines are gathered here and applied only once the last one has parsed; setting them as they
  // are read would leave the ledgers half loaded after a bad line.
  std::vector<Line> lines;
  for (const auto& [number, f] : FieldLines(text)) {
    Line l{};
    std::optional<Number> an;
    // The field count is tested first, since the later tests index up to f[3]. A line that begins
    // with # fails here, unlike in a seed.
    if (f.size() != 4 || !ReadNumber(f[0], l.server, kServers - 1) || !ReadNumber(f[1], l.denomination, 255) ||
        !ReadNumber(f[2], l.sn, UINT32_MAX) || !(an = NumberFromHex(f[3]))) {
      return perror::FailPlain("ledger line " + std::to_string(number) +
                               ": needs a server, a denomination, a serial number and a number");
    }
    l.an = *an;
    lines.push_back(l);
  }
  for (const auto& l : lines) net.LedgerOf(l.server).Set(l.denomination, l.sn, l.an);
  return {};
}

perror::Result<std::vector<SeedCoin>> ReadSeedFile(const std::string& path) {
  std::ifstream f(path);
  if (!f) return perror::FailPlain("cannot open seed file " + path);
  std::stringstream text;
  text << f.rdbuf();
  return ParseSeed(text.str());
}

perror::Result<> SeedNetwork(Network& net, const std::vector<SeedCoin>& coins) {
  for (const auto& c : coins) {
    // Stops at the first coin refused; those seeded before it are not undone.
    if (auto ok = net.Seed(c.denomination, c.sn, c.ans); !ok) return ok;
  }
  return {};
}

std::string SeedText(const std::vector<SeedCoin>& coins) {
  std::string text;
  for (const auto& c : coins) {
    text += std::to_string(c.denomination) + " " + std::to_string(c.sn);
    for (const auto& an : c.ans) text += " " + an;
    text += "\n";
  }
  return text;
}

std::vector<SeedCoin> MakeCoins(const std::vector<uint8_t>& denominations, uint32_t firstSn, uint64_t salt) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::mt19937_64 rng(salt);
  std::vector<SeedCoin> coins;
  coins.reserve(denominations.size());
  for (size_t k = 0; k < denominations.size(); ++k) {
    SeedCoin c{denominations[k], firstSn + static_cast<uint32_t>(k), {}};
    for (auto& an : c.ans) {
      an.assign(32, '0');
      // The low four bits pick the digit directly: the engine's sequence is fixed by the C++
      // standard, whereas a distribution's results may differ between libraries.
      for (auto& d : an) d = kDigits[rng() & 15];
    }
    coins.push_back(std::move(c));
  }
  return coins;
}

std::vector<uint8_t> StackFile(uint16_t coinID, const std::vector<SeedCoin>& coins) {
  std::vector<uint8_t> out(32, 0);
  out[0] = 9;  // the current format
  out[1] = 1;
  out[2] = static_cast<uint8_t>(coinID >> 8);
  out[3] = static_cast<uint8_t>(coinID);
  // The count is big-endian: 300 coins give 1 and 44.
  out[6] = static_cast<uint8_t>(coins.size() >> 8);
  out[7] = static_cast<uint8_t>(coins.size());
  out.reserve(32 + coins.size() * 407);
  for (const auto& c : coins) {
    out.insert(out.end(), {3, 0, c.denomination});
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(c.sn >> shift));
    for (const auto& an : c.ans) {
      // Each number must be valid hex, as those from ParseSeed and MakeCoins are, because the
      // result is used without a test.
      const auto n = NumberFromHex(an);
      out.insert(out.end(), n->begin(), n->end());
    }
  }
  return out;
}

}  // namespace bd::testnet
