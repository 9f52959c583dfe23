/*
 * Turns transactions and receipt coins into comma-separated lines and back. Writing turns line
 * breaks into blanks and puts a backslash before the commas of the message and from texts. Reading
 * a log line swaps each escaped comma for a marker, cuts at the commas that are left and then puts
 * plain commas back for the markers. The cut fields are views, so they are copied into the result
 * before the text they point into goes away.
 */
#include <charconv>

#include "internal/transactions/transactions.h"
#include "internal/utils/utils.h"

namespace bd::transactions {

namespace {

// What an escaped comma becomes while a line is cut into fields.
constexpr std::string_view kCommaMark = "**********";
constexpr std::string_view kLineEnd = "\r\n";

// Resumes after each match and never searches what it inserted, so replacing "," by "\," ends
// although the new text holds a comma. `from` must not be empty: an empty text is found at every
// position and the loop would not advance.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  size_t start = 0;
  while (true) {
    size_t at = s.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(s.substr(start, at - start)).append(to);
    start = at + from.size();
  }
  out.append(s.substr(start));
  return out;
}

// A text may not end its line early: CR and LF become blanks.
std::string OneLine(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

std::string EscapeCommas(std::string_view s) { return ReplaceAll(s, ",", "\\,"); }

// Keeps empty fields, so that positions stay fixed: "a,,b" gives "a", "" and "b", and an empty
// text gives one empty field. The views point into `s`, which must outlive them.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

template <class T>
bool ParseNumber(std::string_view s, T& out) {
  if constexpr (std::is_signed_v<T>) {
    // std::from_chars accepts a minus but no plus, so "+5" needs this to read as 5. For unsigned
    // types the plus stays and the field fails.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  }
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole field must be used up: "12x" fails although from_chars reads 12 from it. A value too
  // large for T fails through ec.
  return ec == std::errc() && end == s.data() + s.size();
}

template <class T>
T NumberOr0(std::string_view s) {
  T v{};
  return ParseNumber(s, v) ? v : T{};
}

}  // namespace

std::string EncodeLine(const Transaction& t) {
  // Rounds down, also before 1970: half a second before the epoch gives -1, not 0. The fraction is
  // not written, so a decoded time has whole seconds.
  const auto secs = std::chrono::floor<std::chrono::seconds>(t.Datetime).time_since_epoch().count();
  std::string line = EscapeCommas(OneLine(t.Message));
  line += ",";
  line += std::to_string(secs);
  line += ",";
  line += std::to_string(t.Amount);
  line += ",";
  line += OneLine(t.ReceiptID);
  line += ",";
  line += OneLine(t.Type);
  line += ",";
  line += EscapeCommas(OneLine(t.From));
  line += t.Negative ? ",1" : ",0";
  line += kLineEnd;
  return line;
}

std::optional<Transaction> DecodeLine(std::string_view line) {
  const std::string marked = ReplaceAll(line, "\\,", kCommaMark);
  const auto f = Split(marked, ',');
  if (f.size() < 6) return std::nullopt;
  Transaction t;
  t.Message = ReplaceAll(f[0], kCommaMark, ",");
  t.Datetime = Clock::time_point(std::chrono::seconds(NumberOr0<int64_t>(f[1])));
  t.Amount = NumberOr0<uint64_t>(f[2]);
  t.AmountFloat = utils::GetBalanceFloat(t.Amount);
  t.ReceiptID = std::string(f[3]);
  t.Type = std::string(f[4]);
  // With six fields this is f[5], the field after the type, and From stays empty.
  std::string_view flag = f.back();
  if (f.size() > 6) {
    std::string from;
    // Eight fields ending in "Bob,Ann,1" join indexes 5 and 6 to "Bob,Ann" and leave index 7 as
    // the flag. The usual seven make one pass.
    for (size_t i = 5; i + 1 < f.size(); ++i) {
      if (i > 5) from += ",";
      from += f[i];
    }
    t.From = ReplaceAll(from, kCommaMark, ",");
  }
  t.Negative = NumberOr0<int64_t>(flag) != 0;
  return t;
}

std::string EncodeReceipt(const Transaction& t) {
  std::string out;
  for (const auto& d : t.Details) {
    out += std::to_string(d.Sn) + "," + std::to_string(d.Denomination) + "," + OneLine(d.PownString) + "," +
           OneLine(d.Result);
    out += kLineEnd;
  }
  return out;
}

std::optional<TransactionDetail> DecodeReceiptLine(std::string_view line) {
  const auto f = Split(line, ',');
  if (f.size() != 4) return std::nullopt;
  TransactionDetail d;
  d.Sn = NumberOr0<uint32_t>(f[0]);
  // Read as a number, not as a character: "1" gives 1, while "300" does not fit eight bits and
  // gives 0.
  d.Denomination = NumberOr0<uint8_t>(f[1]);
  d.PownString = std::string(f[2]);
  d.Result = std::string(f[3]);
  return d;
}

}  // namespace bd::transactions
