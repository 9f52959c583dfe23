#include "internal/chat/oldqxmigration/state.h"

#include <mutex>
#include <optional>
#include <string>

#include "internal/config/config.h"
#include "internal/files/files.h"

namespace bd::chat::oldqxmigration {

namespace {

constexpr const char* kUnmoved = "unmoved";
constexpr const char* kCreditUnits = "credit_units";

// A path as a JSON text: a file name is any bytes, a JSON text is UTF-8, so
// "%", control bytes and bytes from 0x80 up stand as %XX (upper-case hex).
// Without it a name that is no UTF-8 would come back as another path, and
// its paid file would be taken again.
std::string EscapePath(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '%' || c < 0x20 || c >= 0x7f) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path of an escaped text; none when a "%" lacks its two hex digits.
// Other characters stand for themselves.
std::optional<std::string> UnescapePath(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = HexDigit(text[i + 1]);
    const int lo = HexDigit(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

perror::Result<State> Parse(const files::Bytes& data) {
  const auto j = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
  if (!j.is_object() || !j.contains(kUnmoved) || !j[kUnmoved].is_array() || !j.contains(kCreditUnits) ||
      !j[kCreditUnits].is_number_unsigned()) {
    return perror::FailPlain("not a take-over state");
  }
  State s;
  for (const auto& p : j[kUnmoved]) {
    auto path = p.is_string() ? UnescapePath(p.get<std::string>()) : std::nullopt;
    if (!path) return perror::FailPlain("not a take-over state");
    s.unmoved.insert(std::move(*path));
  }
  s.creditUnits = j[kCreditUnits].get<uint64_t>();
  return s;
}

// A state whose saving failed: newer than the file, and what this process
// goes by until a save succeeds.
struct Unsaved {
  std::mutex mu;
  std::filesystem::path path;  // the file it belongs in
  std::optional<State> state;
};

Unsaved& Pending() {
  static Unsaved u;
  return u;
}

}  // namespace

std::filesystem::path StatePath() { return std::filesystem::path(config::ROOT_PATH.get()) / kStateFileName; }

perror::Result<State> LoadState(const logger::Context& ctx) {
  {
    std::lock_guard lock(Pending().mu);
    if (Pending().state && Pending().path == StatePath()) return *Pending().state;
  }
  auto& env = files::Current();
  const auto path = StatePath();
  auto exists = env.Exists(path);
  if (exists && !*exists) return State{};
  auto data = exists ? env.Read(path) : perror::Result<files::Bytes>(perror::Fail(exists.error()));
  if (!data) {
    logger::L(ctx).Errorf("Failed to read %s: %s", path.string(), data.error().Text());
    return perror::Fail(data.error());
  }
  auto state = Parse(*data);
  if (!state) {
    logger::L(ctx).Errorf("Failed to parse %s: %s", path.string(), state.error().Text());
    return perror::Fail(perror::ERROR_INTERNAL, "Failed to parse " + path.string());
  }
  return state;
}

perror::Result<> SaveState(const logger::Context& ctx, const State& state) {
  nlohmann::ordered_json j;
  j[kUnmoved] = nlohmann::ordered_json::array();
  for (const auto& p : state.unmoved) j[kUnmoved].push_back(EscapePath(p));
  j[kCreditUnits] = state.creditUnits;
  const std::string text = perror::DumpCompact(j);
  auto ok = files::Current().WriteWhole(StatePath(), files::AsBytes(text), files::kFileMode);
  std::lock_guard lock(Pending().mu);
  if (!ok) {
    logger::L(ctx).Errorf("Failed to save %s: %s", StatePath().string(), ok.error().Text());
    Pending().path = StatePath();
    Pending().state = state;
    return ok;
  }
  Pending().state.reset();
  return {};
}

perror::Result<> SaveUnsavedState(const logger::Context& ctx) {
  std::optional<State> unsaved;
  {
    std::lock_guard lock(Pending().mu);
    if (Pending().path == StatePath()) unsaved = Pending().state;
  }
  if (!unsaved) return {};
  return SaveState(ctx, *unsaved);
}

}  // namespace bd::chat::oldqxmigration
