/*
 * Parses version texts into numbers and identifiers and orders the results. Parsing cuts the text
 * from the back, build part first, then pre-release, until only the three numbers remain; one bad
 * piece makes the whole text invalid. Comparison expects parsed versions and reads pre-release
 * identifiers as numbers again where it can.
 */
#include "internal/api/semver.h"

#include <charconv>

namespace bd::api {

namespace {

bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Gives nothing for an empty text, a non-digit or a number beyond 64 bits; leading zeros are
// dropped, so "01" is 1.
std::optional<uint64_t> Number(std::string_view s) {
  if (!IsDigits(s)) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
std::optional<std::vector<std::string>> Identifiers(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Also catches a trailing dot and an empty part: "rc." leaves "" after its dot, and "1.2.3-"
    // passes "" in.
    if (id.empty()) return std::nullopt;
    for (char c : id) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return std::nullopt;
    }
    out.emplace_back(id);
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

int Cmp(uint64_t a, uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

std::optional<SemVer> ParseSemVer(std::string_view text) {
  SemVer v;
  // The build part must go first, since it may hold a "-" itself: in "1.2.3+a-b" the dash does not
  // start a pre-release.
  if (const size_t plus = text.find('+'); plus != std::string_view::npos) {
    if (!Identifiers(text.substr(plus + 1))) return std::nullopt;
    v.Build = std::string(text.substr(plus + 1));
    text = text.substr(0, plus);
  }
  if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = Identifiers(text.substr(dash + 1));
    if (!pre) return std::nullopt;
    v.PreRelease = std::move(*pre);
    text = text.substr(0, dash);
  }
  const size_t d1 = text.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  const size_t d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto major = Number(text.substr(0, d1));
  auto minor = Number(text.substr(d1 + 1, d2 - d1 - 1));
  auto patch = Number(text.substr(d2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.Major = *major;
  v.Minor = *minor;
  v.Patch = *patch;
  return v;
}

int CompareSemVer(const SemVer& a, const SemVer& b) {
  if (int c = Cmp(a.Major, b.Major)) return c;
  if (int c = Cmp(a.Minor, b.Minor)) return c;
  if (int c = Cmp(a.Patch, b.Patch)) return c;
  // A missing pre-release part ranks higher: "1.0.0" comes after "1.0.0-rc". Without this case the
  // size comparison at the end would say the opposite.
  if (a.PreRelease.empty() || b.PreRelease.empty()) {
    return a.PreRelease.empty() == b.PreRelease.empty() ? 0 : (a.PreRelease.empty() ? 1 : -1);
  }
  for (size_t i = 0; i < a.PreRelease.size() && i < b.PreRelease.size(); ++i) {
    const auto& x = a.PreRelease[i];
    const auto& y = b.PreRelease[i];
    const auto nx = Number(x);
    const auto ny = Number(y);
    int c = 0;
    if (nx && ny) {
      // Compared as numbers, "rc.2" comes before "rc.10"; as text it would come after.
      c = Cmp(*nx, *ny);
    } else if (nx || ny) {
      c = nx ? -1 : 1;  // numeric identifiers come first
    } else {
      c = x.compare(y) < 0 ? -1 : (x == y ? 0 : 1);
    }
    if (c) return c;
  }
  // All shared identifiers are equal here, so the shorter list comes first: "alpha" before
  // "alpha.1".
  return Cmp(a.PreRelease.size(), b.PreRelease.size());
}

}  // namespace bd::api
