/*
 * Describes the three kinds of old coin files as data and lists the files of one kind in a folder.
 * A Kind joins a folder function, a reader of values and a suffix, so CoinFiles handles all three
 * without telling them apart. GetHome builds paths on HomeFolder and InHomeFolder measures paths
 * against it, so both go by the same home rule. The Kind objects are built at first use and then
 * shared, while the home and root folders are looked up at each call.
 */
#include "internal/chat/oldqxmigration/kinds.h"

#include <charconv>
#include <limits>
#include <system_error>

#include "internal/brisel/brisel.h"
#include "internal/chatkolva/ai.h"
#include "internal/config/config.h"
#include "internal/files/files.h"

namespace bd::chat::oldqxmigration {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCoinSuffix = ".bin";

// An empty result means that there is no home folder; CoinFiles then lists nothing and logs
// nothing.
fs::path InHome(const char* program, const char* wallets, const std::string& coinFolder) {
  fs::path dir = GetHome(program);
  if (dir.empty()) return {};
  return dir / wallets / "Default" / coinFolder;
}

// The whole coins written before the name's first ".".
std::optional<uint64_t> QXValue(const logger::Context& ctx, std::string_view name) {
  // A name without a dot is taken whole, since substr accepts npos: "5", "5.c" and "5.bin" all
  // give 5.
  const std::string_view first = name.substr(0, name.find('.'));
  uint32_t coins = 0;
  const auto [end, ec] = std::from_chars(first.data(), first.data() + first.size(), coins);
  // from_chars stops at the first non-digit without an error, so the end is compared too:
  // "12a.bin" is refused. An empty first part and a number above 4294967295 are refused as well.
  if (first.empty() || ec != std::errc() || end != first.data() + first.size()) {
    logger::L(ctx).Debugf("Failed to parse the value of %s", std::string(name));
    return std::nullopt;
  }
  // Widened before multiplying, because 43 coins are already 4300000000 units, more than 32 bits
  // hold. The largest 32-bit count still fits in 64 bits.
  return uint64_t{coins} * kUnitsPerCoin;
}

std::optional<uint64_t> QX2Value(const logger::Context&, std::string_view) { return kUnitsPerCoin; }

std::optional<uint64_t> LockerValue(const logger::Context&, std::string_view name) {
  // A code that was parsed may still be no valid denomination, so it is tested before its value is
  // looked up. That value is in units already and is not multiplied.
  auto den = brisel::GetDenominationFromIntName(name);
  if (!den || !brisel::IsValidDenomination(*den)) return std::nullopt;
  return brisel::GetBalancePartByDenominationCode(*den);
}

// The home folder the older programs' folders lie in; empty when it
// cannot be determined.
fs::path HomeFolder() {
  // An override that is set wins even when it is empty: the user's home is not asked for then, and
  // the result is empty.
  std::string home;
  if (auto given = HOME_OVERRIDE.get()) {
    home = *given;
  } else if (auto h = config::UserHomeDir()) {
    home = *h;
  }
  if (home.empty()) return {};
  const fs::path p(home);
  // A trailing slash is dropped, so "/home/u/" and "/home/u" give the same home.
  return p.has_filename() ? p : p.parent_path();
}

}  // namespace

std::optional<files::Below> InHomeFolder(const fs::path& path) {
  const fs::path home = HomeFolder();
  if (home.empty() || path.empty()) return std::nullopt;
  // Compares the text of the paths only, without touching the disk. With the home "/home/u",
  // "/home/u/a/b" gives "a/b", "/home/v" gives "../v" and the home itself gives ".".
  const fs::path rel = path.lexically_relative(home);
  if (rel.empty() || rel == "." || *rel.begin() == "..") return std::nullopt;
  return files::Below{home, rel, fs::path(config::ROOT_PATH.get())};
}

const Kind& QXKind() {
  // The first program named its files by their value alone ("5.c"), with
  // or without ".bin".
  static const Kind k{"QX", GetQXFolder, QXValue, {}, chatkolva::PAY_TYPE_COIN_QX, "QX",
                      "Failed to get the required amount of Brisels from Bank and Fracked. Try making change"};
  return k;
}

const Kind& QX2Kind() {
  // Any name is worth a coin here, so only ".bin" files are taken: another
  // file of the folder would be paid with although it is no coin.
  static const Kind k{"QX2", GetQX2Folder, QX2Value, kCoinSuffix, chatkolva::PAY_TYPE_COIN_QX2, "QX2",
                      "Failed to get the required amount of Brisels 2.0 from Bank and Fracked"};
  return k;
}

const Kind& LockerKind() {
  static const Kind k{"QXLocker", GetQXLockerFolder, LockerValue, kCoinSuffix, chatkolva::PAY_TYPE_COIN_QXL,
                      "QXLocker",
                      "Failed to get the required amount of Locker Coins from Bank and Fracked. Try making change"};
  return k;
}

fs::path GetHome(const std::string& name) {
  const fs::path home = HomeFolder();
  if (home.empty()) return {};
  return home / name;
}

fs::path GetQXFolder(const std::string& folder) { return InHome("BriselWallet", "Accounts", folder); }
fs::path GetQX2Folder(const std::string& folder) { return InHome("brisel_manager", "Wallets", folder); }
fs::path GetQXLockerFolder(const std::string& folder) { return InHome("lumvo_manager", "Wallets", folder); }

uint64_t AddSaturated(uint64_t a, uint64_t b) {
  // Subtracting from the limit keeps the test itself from wrapping around; a + b is only computed
  // when it fits.
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

std::vector<CoinFile> CoinFiles(const logger::Context& ctx, const Kind& kind, const fs::path& folder,
                                const Skipped& skipped) {
  std::vector<CoinFile> out;
  const auto below = InHomeFolder(folder);
  if (!below) {
    if (!folder.empty()) logger::L(ctx).Debugf("Failed to read %s: not in the home folder", folder.string());
    return out;
  }
  auto names = files::Current().ListFilesBelow(*below);
  if (!names) {
    logger::L(ctx).Debugf("Failed to read %s: %s", folder.string(), names.error().Text());
    return out;
  }
  for (const std::string& name : *names) {
    // An empty suffix matches every name, which leaves the choice to the kind's reader. For QX2,
    // whose reader accepts any name, this test is the only filter.
    if (!name.ends_with(kind.suffix)) continue;
    fs::path path = folder / name;
    // The match is by exact text, so the path has to be built here just as it was when PayKind
    // recorded it from a CoinFile.
    if (skipped.contains(path.string())) continue;
    if (auto units = kind.value(ctx, name)) out.push_back({std::move(path), *units});
  }
  return out;
}

perror::Error TooManyCoins() {
  return perror::New(perror::ERROR_TOO_MANY_COINS, "Too many coins. Try to select less of them");
}

}  // namespace bd::chat::oldqxmigration
