/*
 * Turns proxy settings and a target host into either no proxy or a host, a port and a ready Basic
 * authorization value. The one-argument ProxyFor picks the settings and hands them to the
 * two-argument one, which tests the exclusion list first and then peels the URL: scheme,
 * credentials, path, port, brackets. Both of its error texts pass the URL through ProxyForDisplay,
 * which cuts at the same last "@" as the parser, so what is parsed as credentials does not reach
 * the text.
 */
#include "internal/chatkolva/proxy.h"

#include <openssl/evp.h>

#include <charconv>
#include <cstdlib>
#include <vector>

namespace bd::chatkolva {

namespace {

// A variable that is set but empty counts as unset, so the upper-case name is still tried.
std::string Env(const char* lower, const char* upper) {
  if (const char* v = std::getenv(lower); v != nullptr && *v != '\0') return v;
  if (const char* v = std::getenv(upper); v != nullptr && *v != '\0') return v;
  return {};
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

bool Excluded(std::string_view noProxy, std::string_view host) {
  const std::string h = Lower(host);
  while (!noProxy.empty()) {
    const size_t comma = noProxy.find(',');
    std::string entry = Lower(Trim(noProxy.substr(0, comma)));
    // Without a further comma the rest becomes empty, which ends the loop.
    noProxy = comma == std::string_view::npos ? std::string_view() : noProxy.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.front() == '.') entry.erase(0, 1);
    if (h == entry) return true;
    // The dot before the suffix keeps the match on a label boundary: entry "example.com" covers
    // "api.example.com" but not "badexample.com".
    if (h.size() > entry.size() && h.ends_with(entry) && h[h.size() - entry.size() - 1] == '.') return true;
  }
  return false;
}

// Letters, then letters, digits, "+", "-" or ".": nothing that could be a
// user name or a password.
bool IsScheme(std::string_view s) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (s.empty() || !letter(s.front())) return false;
  for (char c : s) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" and two hex digits become their byte; a "%" without them stays.
std::string PercentDecoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text, and a bad first digit leaves the second unread. "%41"
    // gives hi 4 and lo 1, so byte 65, "A".
    const int hi = s[i] == '%' && i + 2 < s.size() ? HexValue(s[i + 1]) : -1;
    const int lo = hi >= 0 ? HexValue(s[i + 2]) : -1;
    if (lo < 0) {
      out.push_back(s[i]);
      continue;
    }
    out.push_back(static_cast<char>(hi << 4 | lo));
    i += 2;
  }
  return out;
}

std::string Base64(std::string_view text) {
  // Four characters for each started group of three bytes, and one for the NUL that
  // EVP_EncodeBlock appends: 5 bytes need 4 * 2 + 1 = 9.
  std::vector<unsigned char> out(4 * ((text.size() + 2) / 3) + 1);
  const int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  return std::string(reinterpret_cast<const char*>(out.data()), n < 0 ? 0 : static_cast<size_t>(n));
}

}  // namespace

ProxyEnvironment ProxyFromEnvironment() {
  ProxyEnvironment env;
  env.proxy = Env("https_proxy", "HTTPS_PROXY");
  if (env.proxy.empty()) env.proxy = Env("all_proxy", "ALL_PROXY");
  env.noProxy = Env("no_proxy", "NO_PROXY");
  return env;
}

std::string ProxyForDisplay(std::string_view url) {
  url = Trim(url);
  // Up to the last "@", wherever it stands: a password may hold "/" or
  // "://", and an address that cannot be read is shown without what may be
  // one. A scheme before it stays.
  const size_t at = url.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const size_t scheme = url.find("://");
  const size_t keep = scheme != std::string_view::npos && scheme < at && IsScheme(url.substr(0, scheme)) ? scheme + 3 : 0;
  return std::string(url.substr(0, keep)) + std::string(url.substr(at + 1));
}

perror::Result<std::optional<ProxyTarget>> ProxyFor(const ProxyEnvironment& env, std::string_view host) {
  std::string_view url = Trim(env.proxy);
  // Tested before any parsing, so an unusable proxy URL is no error for an excluded host.
  if (url.empty() || Excluded(env.noProxy, host)) return std::nullopt;
  if (const size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    if (Lower(url.substr(0, scheme)) != "http") {
      return perror::FailPlain("unsupported proxy scheme in " + ProxyForDisplay(url));
    }
    url.remove_prefix(scheme + 3);
  }
  // The user name and password run to the last "@": either may hold "/",
  // ":" or "@" unencoded. The host and port follow, up to a path.
  ProxyTarget t;
  if (const size_t at = url.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = url.substr(0, at);
    // Split at the first colon and before decoding: a password may hold a plain ":", a user name
    // only as "%3A". Without a colon the password is empty, but the ":" is still sent.
    const size_t colon = userinfo.find(':');
    const std::string password = colon == std::string_view::npos ? "" : PercentDecoded(userinfo.substr(colon + 1));
    t.authorization = "Basic " + Base64(PercentDecoded(userinfo.substr(0, colon)) + ":" + password);
    url.remove_prefix(at + 1);
  }
  url = url.substr(0, url.find('/'));
  std::string_view port = "80";
  // A "]" after the last colon means that the colon belongs to an IPv6 address: "[::1]" keeps port
  // 80, while "[::1]:3128" is split.
  if (const size_t colon = url.rfind(':'); colon != std::string_view::npos && url.find(']', colon) == std::string_view::npos) {
    port = url.substr(colon + 1);
    url = url.substr(0, colon);
  }
  if (url.size() >= 2 && url.front() == '[' && url.back() == ']') url = url.substr(1, url.size() - 2);
  unsigned p = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
  // The number must use up the whole port text, so "80x", a sign or an empty port is refused; the
  // range check makes the cast to 16 bits lossless.
  if (url.empty() || ec != std::errc() || end != port.data() + port.size() || p == 0 || p > 65535) {
    return perror::FailPlain("invalid proxy " + ProxyForDisplay(env.proxy));
  }
  t.host = std::string(url);
  t.port = static_cast<uint16_t>(p);
  return t;
}

perror::Result<std::optional<ProxyTarget>> ProxyFor(std::string_view host) {
  const auto override = PROXY_OVERRIDE.get();
  return ProxyFor(override ? *override : ProxyFromEnvironment(), host);
}

}  // namespace bd::chatkolva
