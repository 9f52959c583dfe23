#include "tests/support/seed_file.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace bd::testnet {

namespace {

template <class T>
bool ReadNumber(const std::string& field, T& out, uint64_t max) {
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
  if (ec != std::errc() || end != field.data() + field.size() || v > max) return false;
  out = static_cast<T>(v);
  return true;
}

}  // namespace

perror::Result<std::vector<SeedCoin>> ParseSeed(std::string_view text) {
  std::vector<SeedCoin> coins;
  std::istringstream in{std::string(text)};
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    if (f.empty() || f[0].starts_with("#")) continue;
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

perror::Result<std::vector<SeedCoin>> ReadSeedFile(const std::string& path) {
  std::ifstream f(path);
  if (!f) return perror::FailPlain("cannot open seed file " + path);
  std::stringstream text;
  text << f.rdbuf();
  return ParseSeed(text.str());
}

perror::Result<> SeedNetwork(Network& net, const std::vector<SeedCoin>& coins) {
  for (const auto& c : coins) {
    if (auto ok = net.Seed(c.denomination, c.sn, c.ans); !ok) return ok;
  }
  return {};
}

}  // namespace bd::testnet
