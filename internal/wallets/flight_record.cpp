#include "internal/wallets/flight_record.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <set>

#include "internal/files/files.h"

namespace bd::wallets {

namespace {

constexpr std::string_view kHeader = "flight 1";
constexpr std::string_view kPrefix = "flight-";

constexpr std::array<std::string_view, 6> kOps{"break", "join", "locker-store", "locker-remove", "fix", "chat-pay"};
constexpr std::array<std::string_view, 6> kRoles{"given-up", "new", "renumbered", "stored", "out-of-locker",
                                                 "paid-to-chat"};

template <size_t N>
std::optional<size_t> IndexOf(const std::array<std::string_view, N>& words, std::string_view w) {
  for (size_t i = 0; i < N; ++i) {
    if (words[i] == w) return i;
  }
  return std::nullopt;
}

// The words of one line, split at single spaces.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> out;
  while (!line.empty()) {
    const size_t sp = line.find(' ');
    out.push_back(line.substr(0, sp));
    if (sp == std::string_view::npos) break;
    line.remove_prefix(sp + 1);
  }
  return out;
}

template <typename T>
std::optional<T> Number(std::string_view w) {
  T v{};
  if (w.empty() || w.size() > 10) return std::nullopt;
  auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
  if (ec != std::errc{} || end != w.data() + w.size()) return std::nullopt;
  return v;
}

// A transmit code as the wallet makes them: capitals, digits and dashes.
bool IsCodeText(std::string_view w) {
  if (w.empty() || w.size() > 32) return false;
  for (const char ch : w) {
    if ((ch < 'A' || ch > 'Z') && (ch < '0' || ch > '9') && ch != '-') return false;
  }
  return true;
}

}  // namespace

std::string FormatFlightRecord(const FlightRecord& record) {
  std::string out = fmt::format("{}\nop {}\n", kHeader, kOps[static_cast<size_t>(record.op)]);
  if (!record.code.empty()) out += fmt::format("code {}\n", record.code);
  for (const auto& c : record.coins) {
    out += fmt::format("{} {} {}", kRoles[static_cast<size_t>(c.role)], c.Denomination, c.Sn);
    if (c.role == Role::PaidToChat) out += fmt::format(" {}", c.server);
    out += '\n';
  }
  // The count at the end tells a whole record from a torn one.
  out += fmt::format("end {}\n", record.coins.size());
  return out;
}

std::optional<FlightRecord> ParseFlightRecord(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;  // a record ends with a line feed
    lines.push_back(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
  if (lines.size() < 3 || lines.front() != kHeader) return std::nullopt;
  FlightRecord record;
  const auto op = Words(lines[1]);
  if (op.size() != 2 || op[0] != "op") return std::nullopt;
  const auto opIndex = IndexOf(kOps, op[1]);
  if (!opIndex) return std::nullopt;
  record.op = static_cast<FlightOp>(*opIndex);
  size_t first = 2;
  if (const auto code = Words(lines[2]); code.size() == 2 && code[0] == "code") {
    if (record.op != FlightOp::LockerStore || !IsCodeText(code[1])) return std::nullopt;
    record.code = code[1];
    first = 3;
  }
  std::set<CoinKey> seen;
  for (size_t i = first; i + 1 < lines.size(); ++i) {
    const auto w = Words(lines[i]);
    if (w.size() < 3) return std::nullopt;
    const auto role = IndexOf(kRoles, w[0]);
    const auto den = Number<uint8_t>(w[1]);
    const auto sn = Number<uint32_t>(w[2]);
    if (!role || !den || !sn) return std::nullopt;
    FlightCoin c{*den, *sn, static_cast<Role>(*role), -1};
    if (c.role == Role::PaidToChat) {
      if (w.size() != 4) return std::nullopt;
      const auto server = Number<int>(w[3]);
      if (!server || *server < 0 || *server >= static_cast<int>(brisel::kServers)) return std::nullopt;
      c.server = *server;
    } else if (w.size() != 3) {
      return std::nullopt;
    }
    if (!seen.insert({c.Denomination, c.Sn}).second) return std::nullopt;
    record.coins.push_back(c);
  }
  const auto end = Words(lines.back());
  if (end.size() != 2 || end[0] != "end") return std::nullopt;
  const auto count = Number<size_t>(end[1]);
  if (!count || *count != record.coins.size() || record.coins.empty()) return std::nullopt;
  return record;
}

bool IsFlightRecordName(std::string_view name) { return name.starts_with(kPrefix) && !files::IsTemporaryName(name); }

perror::Result<std::string> WriteFlightRecord(const Ctx& ctx, const Wallet& wallet, const FlightRecord& record) {
  if (record.coins.empty()) return perror::Fail(perror::ERROR_INTERNAL, "A flight without coins");
  const auto& first = record.coins.front();
  std::string name = fmt::format("{}{}-{}", kPrefix, first.Denomination, first.Sn);
  const std::string text = FormatFlightRecord(record);
  auto& env = files::Current();
  const Path path = wallet.Root() / kLimbo / name;
  if (auto ok = env.CreateExclusive(path, files::AsBytes(text), files::kFileMode); !ok) {
    logger::L(ctx).Errorf("Failed to write the record of a flight: %s", ok.error().Text());
    return perror::Fail(perror::ERROR_SAVE_COIN, "Failed to write the record of the exchange in Limbo");
  }
  return name;
}

std::vector<FoundFlight> ReadFlightRecords(const Ctx& ctx, const Wallet& wallet) {
  const auto& log = logger::L(ctx);
  auto& env = files::Current();
  const Path limbo = wallet.Root() / kLimbo;
  std::vector<FoundFlight> out;
  auto names = env.List(limbo);
  if (!names) {
    log.Warnf("Failed to list the flights of wallet %s: %s", wallet.Name, names.error().Text());
    return out;
  }
  for (const auto& name : *names) {
    if (!IsFlightRecordName(name)) continue;
    auto bytes = env.Read(limbo / name);
    std::optional<FlightRecord> record;
    if (bytes) record = ParseFlightRecord(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!record) {
      log.Warnf("The flight record %s does not read; its coins are settled one by one", name);
      continue;
    }
    out.push_back({name, std::move(*record)});
  }
  return out;
}

void RemoveFlightRecord(const Ctx& ctx, const Wallet& wallet, std::string_view file) {
  if (auto ok = files::Current().Remove(wallet.Root() / kLimbo / file); !ok) {
    logger::L(ctx).Warnf("The flight record %s stays in Limbo: %s", file, ok.error().Text());
  }
}

}  // namespace bd::wallets
