#include <array>
#include <charconv>

#include "internal/brisel/brisel.h"
#include "internal/config/config.h"

// The two names of a coin file. A wallet keeps one file per coin under its
// internal name, and the name alone tells the wallet the coin's
// denomination, statuses and serial number: balances and coin lists come from
// folder listings without opening a file.
namespace bd::brisel {

namespace {

struct Spelling {
  uint8_t code;
  const char* whole;
  const char* frac;
};

// The eight decimal places of a value, grouped in threes from the right.
constexpr std::array<Spelling, 15> kSpellings{{
    {0, "1", "00_000_000"},
    {1, "10", "00_000_000"},
    {2, "100", "00_000_000"},
    {3, "1_000", "00_000_000"},
    {4, "10_000", "00_000_000"},
    {5, "100_000", "00_000_000"},
    {6, "1_000_000", "00_000_000"},
    {248, "0", "00_000_001"},
    {249, "0", "00_000_010"},
    {250, "0", "00_000_100"},
    {251, "0", "00_001_000"},
    {252, "0", "00_010_000"},
    {253, "0", "00_100_000"},
    {254, "0", "01_000_000"},
    {255, "0", "10_000_000"},
}};

constexpr const char* kWholeFrac = "00_000_000";

// The fields of a name separated by dots: the first nine, and how many
// there are in all.
struct Fields {
  std::array<std::string_view, 9> f;
  size_t count = 0;
};

Fields SplitDots(std::string_view s) {
  Fields out;
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    const std::string_view field = s.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (out.count < out.f.size()) out.f[out.count] = field;
    ++out.count;
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// A signed decimal integer filling the whole text, with an optional sign.
bool ParseInt64(std::string_view s, int64_t& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

std::pair<std::string, std::string> Brisel::GetWholeSat() const {
  for (const auto& s : kSpellings) {
    if (s.code == Denomination) return {s.whole, s.frac};
  }
  return {"0", kWholeFrac};
}

std::string Brisel::GetIntName() const {
  auto [whole, frac] = GetWholeSat();
  return whole + "." + frac + ".BTC." + GetPownString() + "." + std::to_string(Sn) + ".extra." +
         std::to_string(Price) + "." + GroupName + ".bin";
}

std::string Brisel::GetExportName(std::string_view tag) const {
  auto [whole, frac] = GetWholeSat();
  return whole + "." + frac + ".BTC." + GetPownString() + "." + std::to_string(Sn) + "." + std::string(tag) +
         ".bin";
}

namespace {

perror::Result<uint8_t> DenominationOf(const Fields& fields, std::string_view name) {
  auto fail = [&](const char* why) {
    return perror::Fail(perror::ERROR_INVALID_DENOMINATION, why + std::string(name));
  };
  const auto& f = fields.f;
  if (fields.count != 9) return fail("Failed to parse name ");
  if (f[2] != "BTC") return fail("Incorrect format ");
  if (f[0] == "0") {
    for (const auto& s : kSpellings) {
      if (std::string_view(s.whole) == "0" && f[1] == s.frac) return s.code;
    }
    return fail("Failed to parse satoshi for name ");
  }
  if (f[1] != kWholeFrac) return fail("Failed to parse the whole and satoshi for name ");
  for (const auto& s : kSpellings) {
    if (std::string_view(s.frac) == kWholeFrac && f[0] == s.whole) return s.code;
  }
  return fail("Failed to parse the whole for name ");
}

}  // namespace

perror::Result<uint8_t> GetDenominationFromIntName(std::string_view name) {
  return DenominationOf(SplitDots(name), name);
}

perror::Result<IntName> ParseIntName(std::string_view name) {
  const Fields fields = SplitDots(name);
  auto code = DenominationOf(fields, name);
  if (!code) return perror::Fail(code.error());
  const auto& f = fields.f;
  int64_t sn = 0;
  if (!ParseInt64(f[4], sn)) {
    return perror::Fail(perror::ERROR_INVALID_SERIAL_NUMBER, "Invalid serial number in " + std::string(name));
  }
  if (f[3].size() != static_cast<size_t>(kServers)) {
    return perror::Fail(perror::ERROR_INVALID_POWNSTRING, "Invalid pown string in " + std::string(name));
  }
  IntName out{*code, static_cast<uint32_t>(sn), f[3]};
  out.PriceRead = ParseInt64(f[6], out.Price);
  if (!out.PriceRead) out.Price = 0;
  out.GroupName = f[7];
  return out;
}

Brisel NewFromIntName(const IntName& fields, std::string&& name) {
  Brisel coin = NewFromData(config::COIN_ID.load(), fields.Denomination, fields.Sn, fields.PownString);
  coin.Price = fields.Price;
  coin.GroupName = std::string(fields.GroupName);
  // The views into the name are read: the name itself can be taken over.
  coin.OrigFilename = std::move(name);
  return coin;
}

}  // namespace bd::brisel
