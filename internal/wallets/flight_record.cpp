/*
 * Turns a flight record into lines of text and back, and keeps that text as a file in "Limbo". The
 * formatter writes the header, the operation, the optional lines, one line per coin and a closing
 * count; the parser walks the same order with one cursor and gives up on the whole record at the
 * first line that does not fit. Both directions share the word tables, whose positions stand for
 * the enum values. Writing a record yields the file name that rewriting and removing it take
 * later.
 */
#include "internal/wallets/flight_record.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <set>
#include <tuple>

#include "internal/files/files.h"

namespace bd::wallets {

namespace {

constexpr std::string_view kHeader = "flight 1";
constexpr std::string_view kPrefix = "flight-";
constexpr size_t kSessionBytes = 4;

// Indexed by the value of FlightOp, in writing and in reading. Words in another order than the
// enum would make records already on disk read as a different operation.
constexpr std::array<std::string_view, 7> kOps{"break",      "join",     "locker-store", "locker-remove",
                                               "fix",        "chat-pay", "convert"};
// Same order as Role, for the same reason.
constexpr std::array<std::string_view, 7> kRoles{"given-up",      "new",          "renumbered", "stored",
                                                 "out-of-locker", "paid-to-chat", "legacy"};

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
    // Two spaces in a row give an empty word, so "op  break" has three words and is refused; a
    // single space at the end of a line adds none.
    line.remove_prefix(sp + 1);
  }
  return out;
}

// Reads the whole word or nothing. Ten characters are enough for the largest uint32_t, 4294967295;
// a value too large for T is refused too, as 300 is for a uint8_t.
template <typename T>
std::optional<T> Number(std::string_view w) {
  T v{};
  if (w.empty() || w.size() > 10) return std::nullopt;
  auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
  if (ec != std::errc{} || end != w.data() + w.size()) return std::nullopt;
  return v;
}

// The lower bound is needed because an int may be read with a minus sign.
std::optional<int> ChatServer(std::string_view w) {
  const auto server = Number<int>(w);
  if (!server || *server < 0 || *server >= static_cast<int>(brisel::kServers)) return std::nullopt;
  return server;
}

// A transmit code as the wallet makes them: capitals, digits and dashes.
bool IsCodeText(std::string_view w) {
  if (w.empty() || w.size() > 32) return false;
  for (const char ch : w) {
    if ((ch < 'A' || ch > 'Z') && (ch < '0' || ch > '9') && ch != '-') return false;
  }
  return true;
}

std::string Hex(std::span<const uint8_t> bytes) {
  std::string out;
  for (const uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// The length is checked first, so the loop can take two characters per byte without running past
// the text.
std::optional<std::vector<uint8_t>> FromHex(std::string_view hex, size_t bytes) {
  if (hex.size() != 2 * bytes) return std::nullopt;
  std::vector<uint8_t> out(bytes);
  for (size_t i = 0; i < bytes; ++i) {
    auto [end, ec] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, out[i], 16);
    // A pair such as "7g" converts to 7 but stops one character early; the end check refuses it.
    if (ec != std::errc{} || end != hex.data() + 2 * i + 2) return std::nullopt;
  }
  return out;
}

}  // namespace

std::string FormatFlightRecord(const FlightRecord& record) {
  std::string out = fmt::format("{}\nop {}\n", kHeader, kOps[static_cast<size_t>(record.op)]);
  // A flight of the wallet gets no owner line, and the parser's default owner is the wallet, so
  // both sides agree.
  if (!record.owner.IsWallet()) out += fmt::format("owner chat {}\n", record.owner.chatServer);
  if (!record.code.empty()) out += fmt::format("code {}\n", record.code);
  if (!record.session.empty()) out += fmt::format("session {}\n", Hex(record.session));
  if (!record.seeds.empty()) {
    out += "seeds";
    for (const auto& s : record.seeds) {
      out += ' ';
      out += brisel::NumberHex(s);
    }
    out += '\n';
  }
  for (const auto& c : record.coins) {
    out += fmt::format("{} {} {}\n", kRoles[static_cast<size_t>(c.role)], c.Denomination, c.Sn);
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
  // The operation is read before all else because it decides which of the following lines are
  // allowed.
  const auto op = Words(lines[1]);
  if (op.size() != 2 || op[0] != "op") return std::nullopt;
  const auto opIndex = IndexOf(kOps, op[1]);
  if (!opIndex) return std::nullopt;
  record.op = static_cast<FlightOp>(*opIndex);
  size_t at = 2;
  // The optional lines, each at most once, in the order they are written.
  if (const auto w = Words(lines[at]); w.size() == 3 && w[0] == "owner") {
    const auto server = ChatServer(w[2]);
    // Only a chat payment may name a chat server as its owner.
    if (w[1] != "chat" || !server || record.op != FlightOp::ChatPay) return std::nullopt;
    record.owner = {FlightOwner::Kind::ChatPayment, *server};
    ++at;
  }
  if (const auto w = Words(lines[at]); w.size() == 2 && w[0] == "code") {
    if (record.op != FlightOp::LockerStore || !IsCodeText(w[1])) return std::nullopt;
    record.code = w[1];
    ++at;
  }
  if (const auto w = Words(lines[at]); w.size() == 2 && w[0] == "session") {
    auto session = FromHex(w[1], kSessionBytes);
    if (record.op != FlightOp::Convert || !session) return std::nullopt;
    record.session = std::move(*session);
    ++at;
  }
  if (const auto w = Words(lines[at]); !w.empty() && w[0] == "seeds") {
    const bool seeded = record.op == FlightOp::Convert || record.op == FlightOp::Break || record.op == FlightOp::Join;
    // One word for "seeds" itself and one seed per server: 26 words with 25 servers. A partial set
    // is refused.
    if (!seeded || w.size() != brisel::kServers + 1) return std::nullopt;
    for (size_t i = 1; i < w.size(); ++i) {
      auto seed = brisel::NumberFromHex(w[i]);
      if (!seed) return std::nullopt;
      record.seeds.push_back(*seed);
    }
    ++at;
  }
  // FlightRecordName builds a conversion's file name from the session, so a conversion has to
  // carry one.
  if (record.op == FlightOp::Convert && record.session.empty()) return std::nullopt;
  // Legacy coins are told apart from the others: a face value and a
  // denomination code may be the same byte.
  std::set<std::tuple<bool, uint8_t, uint32_t>> seen;
  // The last line is left for the count. An optional line that is repeated or out of order ends up
  // here and is refused, since its first word is not a role.
  for (size_t i = at; i + 1 < lines.size(); ++i) {
    const auto w = Words(lines[i]);
    if (w.size() < 3) return std::nullopt;
    const auto role = IndexOf(kRoles, w[0]);
    const auto den = Number<uint8_t>(w[1]);
    const auto sn = Number<uint32_t>(w[2]);
    if (!role || !den || !sn) return std::nullopt;
    const FlightCoin c{*den, *sn, static_cast<Role>(*role)};
    if (c.role == Role::PaidToChat && w.size() == 4) {
      // An older record names the chat server on every line.
      const auto server = ChatServer(w[3]);
      // The first such line sets the owner and the later ones must agree with it, as must an owner
      // line read before.
      if (!server || (!record.owner.IsWallet() && record.owner.chatServer != *server)) return std::nullopt;
      record.owner = {FlightOwner::Kind::ChatPayment, *server};
    } else if (w.size() != 3) {
      return std::nullopt;
    }
    // Coins paid to a chat server appear in chat payments and nowhere else, and a chat payment has
    // no other kind.
    if ((c.role == Role::PaidToChat) != (record.op == FlightOp::ChatPay)) return std::nullopt;
    // The role is not part of the key beyond legacy or not: "given-up 1 5" and "new 1 5" clash,
    // while "legacy 1 5" may stand beside either.
    if (!seen.insert({c.role == Role::Legacy, c.Denomination, c.Sn}).second) return std::nullopt;
    record.coins.push_back(c);
  }
  // Checked after the coin lines, because an older record gives its owner only there.
  if (record.op == FlightOp::ChatPay && record.owner.IsWallet()) return std::nullopt;
  const auto end = Words(lines.back());
  if (end.size() != 2 || end[0] != "end") return std::nullopt;
  const auto count = Number<size_t>(end[1]);
  // A record cut after a coin line ends in three words instead of two, and one that lost a coin
  // line has a count one too high; both are refused.
  if (!count || *count != record.coins.size() || record.coins.empty()) return std::nullopt;
  return record;
}

bool IsFlightRecordName(std::string_view name) {
  return name.starts_with(kPrefix) && name.find('.') == std::string_view::npos;
}

// Needs a coin for every operation but a conversion. Denomination 1 and number 5 give
// "flight-1-5", so a second flight starting with the same coin gets the same name.
std::string FlightRecordName(const FlightRecord& record) {
  if (record.op == FlightOp::Convert) return fmt::format("{}convert-{}", kPrefix, Hex(record.session));
  const auto& first = record.coins.front();
  return fmt::format("{}{}-{}", kPrefix, first.Denomination, first.Sn);
}

perror::Result<std::string> WriteFlightRecord(const Ctx& ctx, const Wallet& wallet, const FlightRecord& record) {
  // Checked before the name is made, which reads the first coin.
  if (record.coins.empty()) return perror::Fail(perror::ERROR_INTERNAL, "A flight without coins");
  std::string name = FlightRecordName(record);
  const std::string text = FormatFlightRecord(record);
  auto& env = files::Current();
  const Path path = wallet.Root() / kLimbo / name;
  // Exclusive creation keeps a new flight from overwriting the record of one that is still open
  // under the same name.
  if (auto ok = env.CreateExclusive(path, files::AsBytes(text), files::kFileMode); !ok) {
    logger::L(ctx).Errorf("Failed to write the record of a flight: %s", ok.error().Text());
    return perror::Fail(perror::ERROR_SAVE_COIN, "Failed to write the record of the exchange in Limbo");
  }
  return name;
}

// The file name is passed in, not derived again, so the same record is replaced even if its first
// coin has changed. The record must hold a coin, or it will not parse later.
perror::Result<> RewriteFlightRecord(const Ctx& ctx, const Wallet& wallet, std::string_view file,
                                     const FlightRecord& record) {
  const std::string text = FormatFlightRecord(record);
  if (auto ok = files::Current().WriteWhole(wallet.Root() / kLimbo / file, files::AsBytes(text), files::kFileMode);
      !ok) {
    logger::L(ctx).Errorf("Failed to rewrite the record of a flight: %s", ok.error().Text());
    return perror::Fail(perror::ERROR_SAVE_COIN, "Failed to write the record of the exchange in Limbo");
  }
  return {};
}

std::vector<FoundFlight> ReadFlightRecords(const Ctx& ctx, const Wallet& wallet, std::vector<std::string>* unread) {
  const auto& log = logger::L(ctx);
  auto& env = files::Current();
  const Path limbo = wallet.Root() / kLimbo;
  std::vector<FoundFlight> out;
  auto names = env.List(limbo);
  if (!names) {
    log.Warnf("Failed to list the flights of wallet %s: %s", wallet.Name, names.error().Text());
    // A folder that cannot be listed gives an empty result and adds nothing to `unread`; only the
    // log tells it from a folder without flights.
    return out;
  }
  for (const auto& name : *names) {
    if (!IsFlightRecordName(name)) continue;
    auto bytes = env.Read(limbo / name);
    // Stays empty both when the file cannot be read and when its text does not parse; the two are
    // reported alike.
    std::optional<FlightRecord> record;
    if (bytes) record = ParseFlightRecord(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!record) {
      log.Warnf("The flight record %s does not read", name);
      if (unread) unread->push_back(name);
      continue;
    }
    out.push_back({name, std::move(*record)});
  }
  return out;
}

// Returns nothing, so a caller learns of a record that stayed only from the log.
void RemoveFlightRecord(const Ctx& ctx, const Wallet& wallet, std::string_view file) {
  if (auto ok = files::Current().Remove(wallet.Root() / kLimbo / file); !ok) {
    logger::L(ctx).Warnf("The flight record %s stays in Limbo: %s", file, ok.error().Text());
  }
}

}  // namespace bd::wallets
