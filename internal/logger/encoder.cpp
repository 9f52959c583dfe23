/*
 * Turns the parts of a log entry into one line of text and formats the times that can head it.
 * EncodeLine does the assembling from views of finished pieces and escapes only the context and
 * the message, so the other pieces must already be fit to print. Both time stamp functions rest on
 * LocalParts, which splits a time point into local calendar fields and milliseconds and reports
 * whether that worked.
 */
#include "internal/logger/encoder.h"

#include <ctime>

#include <fmt/format.h>

namespace bd::logger {

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "UNKNOWN";
}

std::string ShortCaller(std::string_view file, uint_least32_t line) {
  std::string_view shown = file;
  auto last = file.rfind('/');
  // The test for last > 0 keeps last - 1 from wrapping around when the only slash is the first
  // character; "/a.cpp" is kept whole.
  if (last != std::string_view::npos && last > 0) {
    // In "src/wallets/wallet.cpp" the last slash is at 11 and the search back from 10 finds the
    // one at 3, leaving "wallets/wallet.cpp".
    auto before = file.rfind('/', last - 1);
    if (before != std::string_view::npos) shown = file.substr(before + 1);
  }
  std::string out;
  out.reserve(shown.size() + 8);
  out.append(shown);
  out.push_back(':');
  out.append(std::to_string(line));
  return out;
}

std::string JoinContext(const std::vector<std::string>& values) {
  std::string buf;
  for (const auto& v : values) {
    // The test looks at the text so far, not at the position: {"", "a"} gives "a", while {"a", ""}
    // gives "a,".
    if (!buf.empty()) buf.push_back(',');
    buf.append(v);
  }
  return buf;
}

void AppendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (char ch : text) {
    // Unsigned, so that bytes from 0x80 up (UTF-8 text) pass the test below; as negative chars
    // they would be escaped.
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7f) {
      out.push_back(ch);
      continue;
    }
    out.push_back('\\');
    switch (c) {
      case '\n': out.push_back('n'); break;
      case '\r': out.push_back('r'); break;
      case '\t': out.push_back('t'); break;
      default:
        out.push_back('x');
        // High digit first: byte 0x1b is written as \x1b.
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0x0f]);
    }
  }
}

std::string EncodeLine(const Entry& e) {
  std::string line;
  line.reserve(e.stamp.size() + e.level.size() + (e.caller ? e.caller->size() : 0) + e.context.size() +
               e.message.size() + 8);
  auto head = [&line](std::string_view v) {
    if (!line.empty()) line.push_back(' ');
    line.append(v);
  };
  head(e.stamp);
  head(e.level);
  if (e.caller) head(*e.caller);
  if (!line.empty()) line.push_back(' ');
  AppendEscaped(line, e.context);
  if (!line.empty()) line.push_back(' ');
  AppendEscaped(line, e.message);
  line.push_back('\n');
  return line;
}

namespace {

struct Split {
  std::tm tm{};
  int ms = 0;
  bool ok = false;
};

Split LocalParts(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  Split s;
  // floor rounds down even before 1970, so the milliseconds stay within 0 to 999: -0.25 s splits
  // into second -1 and 750 ms.
  auto secs = floor<seconds>(t);
  s.ms = static_cast<int>(duration_cast<milliseconds>(t - secs).count());
  std::time_t tt = system_clock::to_time_t(secs);
  s.ok = localtime_r(&tt, &s.tm) != nullptr;
  return s;
}

}  // namespace

std::string TimeStamp(std::chrono::system_clock::time_point t) {
  auto s = LocalParts(t);
  if (!s.ok) return "0000-00-00 00:00:00.000";
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}.{:03d}", s.tm.tm_year + 1900, s.tm.tm_mon + 1,
                     s.tm.tm_mday, s.tm.tm_hour, s.tm.tm_min, s.tm.tm_sec, s.ms);
}

std::string SimpleTimeStamp(std::chrono::system_clock::time_point t) {
  static constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto s = LocalParts(t);
  // The month is checked because it indexes kMonths. The fallback is 19 characters wide, like a
  // normal stamp.
  if (!s.ok || s.tm.tm_mon < 0 || s.tm.tm_mon > 11) return "???  0 00:00:00.000";
  return fmt::format("{} {:>2d} {:02d}:{:02d}:{:02d}.{:03d}", kMonths[s.tm.tm_mon], s.tm.tm_mday, s.tm.tm_hour,
                     s.tm.tm_min, s.tm.tm_sec, s.ms);
}

}  // namespace bd::logger
