/*
 * Collects field failures, turns them into text or JSON, and builds the text rules that produce
 * them. A failure holds either a message or a nested set of errors, and both output forms follow
 * the nesting recursively. The map behind them keeps the keys sorted, so the output does not
 * depend on the order of the checks.
 */
#include "internal/api/validation.h"

#include <cctype>

#include <re2/re2.h>

namespace bd::api {

const Failure* Errors::Find(const std::string& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

// The nested text brings its own full stop: a bad first element of "list" gives "list: (0: must be
// a valid value.).".
std::string Errors::Text() const {
  std::string out;
  bool first = true;
  for (const auto& [key, f] : entries_) {
    if (!first) out += "; ";
    first = false;
    out += key;
    out += ": ";
    if (f.inner) {
      out += '(';
      out += f.inner->Text();
      out += ')';
    } else {
      out += f.message;
    }
  }
  out += ".";
  return out;
}

nlohmann::ordered_json Errors::Json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [key, f] : entries_) {
    j[key] = f.inner ? f.inner->Json() : nlohmann::ordered_json(f.message);
  }
  return j;
}

// Equal bounds are tested first; after that, a bound of 0 or less counts as absent, so (5, 0)
// gives "no less than 5".
std::string LengthMessage(int64_t min, int64_t max) {
  if (min == max) return "the length must be exactly " + std::to_string(min);
  if (max <= 0) return "the length must be no less than " + std::to_string(min);
  if (min <= 0) return "the length must be no more than " + std::to_string(max);
  return "the length must be between " + std::to_string(min) + " and " + std::to_string(max);
}

namespace {

Rule<std::string> TextRule(std::function<bool(const std::string&)> accepts, std::string message) {
  return [accepts = std::move(accepts), message = std::move(message)](const std::string& v) -> RuleResult {
    if (v.empty() || accepts(v)) return std::nullopt;
    return Failure{message, nullptr};
  };
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// The expression is shared because a std::function must be copyable and an RE2 is not. It may
// match anywhere in the value, so a pattern for the whole value needs its own ^ and $. A pattern
// that does not compile refuses every non-empty value.
Rule<std::string> Match(const std::string& pattern) {
  auto re = std::make_shared<const RE2>(pattern);
  return TextRule([re](const std::string& v) { return re->ok() && RE2::PartialMatch(v, *re); },
                  "must be in a valid format");
}

bool IsUUIDv4(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!IsHex(c) || std::isupper(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  // Index 14 holds the version digit and index 19 the variant, the first characters of the third
  // and fourth groups.
  const char variant = s[19];
  return s[14] == '4' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

Rule<std::string> UUIDv4() { return TextRule(IsUUIDv4, "must be a valid UUID v4"); }

Rule<std::string> URL() {
  static const RE2 re(R"(^[A-Za-z][A-Za-z0-9+.\-]*://[^\s/?#@]+(:[0-9]+)?([/?#]\S*)?$)");
  return TextRule([](const std::string& v) { return RE2::FullMatch(v, re); }, "must be a valid URL");
}

Rule<std::string> Base64() {
  return TextRule(
      [](const std::string& v) {
        // Padded text comes in groups of four: "QQ==" passes, "QQ" fails here, and "Q===" fails
        // below because its padding starts too early.
        if (v.size() % 4 != 0) return false;
        size_t pad = 0;
        for (size_t i = 0; i < v.size(); ++i) {
          const unsigned char c = static_cast<unsigned char>(v[i]);
          if (c == '=') {
            // Padding only at the end, at most two characters.
            if (i + 2 < v.size()) return false;
            ++pad;
            continue;
          }
          if (pad > 0) return false;
          if (!std::isalnum(c) && c != '+' && c != '/') return false;
        }
        return pad <= 2;
      },
      "must be encoded in Base64");
}

// The message stays empty because Text and Json use the inner errors whenever they are present.
Failure Nested(Errors inner) { return Failure{"", std::make_shared<const Errors>(std::move(inner))}; }

}  // namespace bd::api
