// The JSON stack: {"brisel": [{"sn": .., "an": [..], "denomination": ..}]}.
// Keys are matched without regard to case, a later key overriding an earlier
// one; other keys are ignored. The stack is read with an event parser that
// keeps only the entries, so a large stack costs little more than its coins.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>

#include "internal/config/config.h"
#include "internal/unpacker/unpacker.h"

namespace bd::unpacker {

namespace {

constexpr int64_t kMaxSn = 16777216;
constexpr size_t kNumbers = 25;

// One entry as the stack gives it.
struct JsonFormat {
  std::string Sn;  // the number's text
  std::vector<std::string> Ans;
  uint8_t Denomination = 0;
};

bool KeyIs(std::string_view key, std::string_view want) {
  if (key.size() != want.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(key[i])) != want[i]) return false;
  }
  return true;
}

// A JSON number literal: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsNumberLiteral(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    return i > from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

// The text as a signed 64-bit decimal integer. A text that is none gives 0,
// one that overflows the limit on its side; the entry rules reject both.
int64_t ParseSn(const std::string& s) {
  if (s.empty()) return 0;
  size_t i = s[0] == '-' || s[0] == '+' ? 1 : 0;
  if (i == s.size()) return 0;
  for (size_t k = i; k < s.size(); ++k) {
    if (!std::isdigit(static_cast<unsigned char>(s[k]))) return 0;
  }
  errno = 0;
  const long long v = std::strtoll(s.c_str(), nullptr, 10);
  return errno == ERANGE ? (s[0] == '-' ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max())
                         : static_cast<int64_t>(v);
}

// Builds the entries from the parser's events. Any value of a shape the
// stack does not allow stops the parse: the data is then no JSON stack.
class StackReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit StackReader(size_t maxEntries) : maxEntries_(maxEntries) {}

  std::vector<JsonFormat> entries;
  // The parse stopped at an entry past the limit: a stack of a few bytes
  // an entry ("{}," or "null,") must not grow the entries without bound.
  bool tooMany = false;

  bool null() override { return Scalar(Kind::Null, {}); }
  bool boolean(bool) override { return Scalar(Kind::Other, {}); }
  bool number_integer(number_integer_t v) override {
    return Scalar(v < 0 ? Kind::Negative : Kind::Integer, std::to_string(v));
  }
  bool number_unsigned(number_unsigned_t v) override { return Scalar(Kind::Integer, std::to_string(v)); }
  bool number_float(number_float_t, const string_t& s) override { return Scalar(Kind::Float, s); }
  bool string(string_t& s) override { return Scalar(Kind::String, s); }
  bool binary(binary_t&) override { return Scalar(Kind::Other, {}); }

  bool start_object(std::size_t) override {
    if (skip_ > 0) return ++skip_, true;
    switch (at_) {
      case At::Top:
        at_ = At::Stack;
        return true;
      case At::Entries:
        if (!NewEntry()) return false;
        at_ = At::Entry;
        return true;
      case At::SkipValue:
        skip_ = 1;
        return true;
      default:
        return false;
    }
  }
  bool end_object() override {
    if (skip_ > 0) return EndSkipped();
    if (at_ == At::Entry)
      at_ = At::Entries;
    else if (at_ == At::Stack)
      at_ = At::Done;
    return true;
  }
  bool start_array(std::size_t) override {
    if (skip_ > 0) return ++skip_, true;
    switch (at_) {
      case At::BriselValue:
        entries.clear();  // a later "brisel" key replaces an earlier one
        at_ = At::Entries;
        return true;
      case At::AnValue:
        Entry().Ans.clear();
        at_ = At::Ans;
        return true;
      case At::SkipValue:
        skip_ = 1;
        return true;
      default:
        return false;
    }
  }
  bool end_array() override {
    if (skip_ > 0) return EndSkipped();
    if (at_ == At::Entries)
      at_ = At::Stack;
    else if (at_ == At::Ans)
      at_ = At::Entry;
    return true;
  }
  bool key(string_t& k) override {
    if (skip_ > 0) return true;
    if (at_ == At::Stack) {
      at_ = KeyIs(k, "brisel") ? At::BriselValue : At::SkipValue;
      back_ = At::Stack;
    } else if (at_ == At::Entry) {
      at_ = KeyIs(k, "sn")             ? At::SnValue
            : KeyIs(k, "an")           ? At::AnValue
            : KeyIs(k, "denomination") ? At::DenominationValue
                                       : At::SkipValue;
      back_ = At::Entry;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class At { Top, Stack, BriselValue, Entries, Entry, SnValue, AnValue, Ans, DenominationValue, SkipValue, Done };
  enum class Kind { Null, Integer, Negative, Float, String, Other };

  JsonFormat& Entry() { return entries.back(); }
  bool NewEntry() {
    if (entries.size() >= maxEntries_) {
      tooMany = true;
      return false;
    }
    entries.emplace_back();
    return true;
  }

  bool EndSkipped() {
    if (--skip_ == 0) at_ = back_;
    return true;
  }

  // One scalar value where the reader stands.
  bool Scalar(Kind kind, const std::string& text) {
    if (skip_ > 0) return true;
    switch (at_) {
      case At::SkipValue:
        at_ = back_;
        return true;
      case At::BriselValue:  // null: no coins
        at_ = At::Stack;
        if (kind != Kind::Null) return false;
        entries.clear();
        return true;
      case At::Entries:  // null: an entry with nothing set
        if (kind != Kind::Null) return false;
        return NewEntry();
      case At::SnValue:
        at_ = At::Entry;
        if (kind == Kind::Null) return true;
        if (kind == Kind::Other || (kind == Kind::String && !IsNumberLiteral(text))) return false;
        Entry().Sn = text;
        return true;
      case At::AnValue:  // null: no numbers
        at_ = At::Entry;
        if (kind != Kind::Null) return false;
        Entry().Ans.clear();
        return true;
      case At::Ans:
        if (kind == Kind::Null)
          Entry().Ans.emplace_back();
        else if (kind == Kind::String)
          Entry().Ans.push_back(text);
        else
          return false;
        return true;
      case At::DenominationValue: {
        at_ = At::Entry;
        if (kind == Kind::Null) return true;
        if (kind != Kind::Integer || text.size() > 3 || std::stoi(text) > 255) return false;
        Entry().Denomination = static_cast<uint8_t>(std::stoi(text));
        return true;
      }
      default:  // a scalar as the whole document, or where a list belongs
        return false;
    }
  }

  At at_ = At::Top;
  At back_ = At::Top;  // where a skipped value returns to
  int skip_ = 0;       // depth inside a skipped object or list
  size_t maxEntries_;
};

bool IsHexNumber(const std::string& s) {
  if (s.size() != 32) return false;
  for (unsigned char c : s) {
    if (!std::isxdigit(c)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> ValidateCoin(int64_t sn, const std::vector<std::string>& ans) {
  // Fields in key order, as every validation text of the wallet is.
  std::string ansError;
  if (ans.empty()) {
    ansError = "cannot be blank";
  } else if (ans.size() != kNumbers) {
    ansError = "the length must be exactly 25";
  } else {
    std::vector<std::pair<std::string, size_t>> bad;  // index texts sort as text
    for (size_t i = 0; i < ans.size(); ++i) {
      if (!IsHexNumber(ans[i])) bad.emplace_back(std::to_string(i), i);
    }
    std::sort(bad.begin(), bad.end());
    for (size_t k = 0; k < bad.size(); ++k) {
      ansError += (k == 0 ? "(" : "; ") + bad[k].first + ": must be in a valid format";
    }
    if (!bad.empty()) ansError += ".)";
  }
  std::string snError;
  if (sn == 0)
    snError = "cannot be blank";
  else if (sn < 1)
    snError = "must be no less than 1";
  else if (sn > kMaxSn)
    snError = "must be no greater than 16777216";

  std::string text;
  if (!ansError.empty()) text = "Ans: " + ansError;
  if (!snError.empty()) text += (text.empty() ? "" : "; ") + ("Sn: " + snError);
  if (text.empty()) return std::nullopt;
  return text + ".";
}

perror::Result<Coins> UnmarshalJson(const logger::Context& ctx, Data data, size_t maxCoins) {
  const auto& log = logger::L(ctx);
  StackReader reader(maxCoins);
  const bool parsed = nlohmann::json::sax_parse(data.begin(), data.end(), &reader);
  if (reader.tooMany) {
    return perror::Fail(perror::ERROR_UNPACK, "Too many coins in one input: more than " + std::to_string(maxCoins));
  }
  if (!parsed) return perror::Fail(perror::ERROR_UNPACKER_NOT_MATCH, "No match");
  if (reader.entries.empty()) return perror::Fail(perror::ERROR_NO_BRISELS_IN_STACK, "Empty Stack");

  Coins coins;
  coins.reserve(reader.entries.size());
  const uint16_t coinID = config::COIN_ID.load();
  for (auto& e : reader.entries) {
    const int64_t sn = ParseSn(e.Sn);
    if (auto invalid = ValidateCoin(sn, e.Ans)) {
      log.Debugf("Invalid coin in the stack: %s", *invalid);
      return perror::Fail(perror::ERROR_VALIDATE, "Validation error. " + *invalid);
    }
    if (!brisel::IsValidDenomination(e.Denomination)) {
      return perror::Fail(perror::ERROR_INVALID_DENOMINATION, "Invalid denomination");
    }
    const auto usn = static_cast<uint32_t>(sn);
    brisel::Brisel c = brisel::NewFromData(coinID, e.Denomination, usn, "");
    // The entry rules let only numbers of 32 hex digits through.
    for (size_t i = 0; i < kNumbers; ++i) c.SetAn(static_cast<int>(i), brisel::NumberFromHex(e.Ans[i]).value());
    c.SplitNumber = config::COIN_SHARDID_BRISEL;
    // Legacy coins are valued by their serial number; the conversion adds up
    // these values, so the byte holds one of them, not a denomination code.
    c.Denomination = static_cast<uint8_t>(brisel::GetLegacyDenomination(usn));
    coins.push_back(std::move(c));
  }
  return coins;
}

JsonUnpacker::JsonUnpacker(size_t maxCoins) : maxCoins_(maxCoins) {}

perror::Result<Coins> JsonUnpacker::Unpack(const logger::Context& ctx, Data data) const {
  return UnmarshalJson(ctx, data, maxCoins_);
}

}  // namespace bd::unpacker
