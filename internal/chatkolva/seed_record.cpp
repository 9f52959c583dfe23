/*
 * Parses the text of one seed record strictly and stops at the first broken rule, returning its
 * short code. ParseSeedRecord checks the field count and the index, then leaves the other two
 * fields to ParseServerAddress and ParseWSPort, which can also be called alone. The numbers all go
 * through ParseDecimal, and no state is kept.
 */
#include "internal/chatkolva/seed_record.h"

#include <arpa/inet.h>

#include <limits>
#include <vector>

#include "internal/chatkolva/server_lists.h"
#include "internal/listfile/lines.h"

namespace bd::chatkolva {

namespace {

// The address part has no colon, so only the dotted IPv4 form can be an
// IP address here; inet_pton refuses octets with leading zeros, which
// could otherwise be read as octal elsewhere.
bool IsIPAddress(std::string_view ip) {
  // inet_pton needs a terminating NUL, which a view does not promise.
  const std::string text(ip);
  in_addr addr{};
  return inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::optional<int64_t> ParseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number, whose range holds the minimum too.
  int64_t value = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Refuses a digit that would pass the minimum, before the multiplication can overflow. After
    // -922337203685477580 a digit 8 still fits and gives the minimum exactly; a digit 9 does not.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The minimum has no positive counterpart in 64 bits, so negating it would overflow.
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

std::expected<std::string, SkipReason> ParseServerAddress(std::string_view field) {
  const auto pieces = listfile::Split(field, ':');
  if (pieces.size() != 2) return std::unexpected("2");
  const auto port = ParseDecimal(pieces[1]);
  if (!port) return std::unexpected("3");
  if (pieces[0].empty() || !IsIPAddress(pieces[0]) || *port < 1 || *port > 65535) return std::unexpected("4");
  return std::string(pieces[0]) + ":" + std::to_string(*port);
}

std::expected<int, SkipReason> ParseWSPort(std::string_view field) {
  const auto port = ParseDecimal(field);
  if (!port || *port < std::numeric_limits<int>::min() || *port > std::numeric_limits<int>::max()) {
    return std::unexpected("5");
  }
  return static_cast<int>(*port);
}

std::expected<SeedRecord, SkipReason> ParseSeedRecord(std::string_view text) {
  const auto fields = listfile::Split(TrimSpace(text), ' ');
  if (fields.size() != 3) return std::unexpected("0");
  const auto index = ParseDecimal(fields[0]);
  if (!index) return std::unexpected("1");
  // Seed::SetKolvas uses the index on its arrays without another check.
  if (*index < 0 || *index >= kChatServers) return std::unexpected("kidx1");
  auto address = ParseServerAddress(fields[1]);
  if (!address) return std::unexpected(address.error());
  const auto ws = ParseWSPort(fields[2]);
  if (!ws) return std::unexpected(ws.error());
  return SeedRecord{static_cast<int>(*index), std::move(*address), *ws};
}

}  // namespace bd::chatkolva
