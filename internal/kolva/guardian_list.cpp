/*
 * Turns a guardian's text into two tables of 25 addresses, and such tables into one digest.
 * ParseGuardianList gives each line to ParseListLine, resolves the host if needed and stores
 * "host:port" in the slot that the record names. Resolved addresses are stored instead of names,
 * so ListHash compares where the servers are, not how a guardian wrote them.
 */
#include "internal/kolva/guardian_list.h"

#include <arpa/inet.h>

#include "internal/config/constants.h"
#include "internal/listfile/lines.h"
#include "internal/utils/utils.h"

namespace bd::kolva {

namespace {

constexpr int kListedServers = config::TOTAL_KOLVA_NUMBER;

std::string_view TrimBlanks(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

// A decimal number of digits only, within [lo, hi]; leading zeros allowed.
std::optional<int> Decimal(std::string_view s, int lo, int hi) {
  if (s.empty()) return std::nullopt;
  long value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > hi) return std::nullopt;  // also keeps long digit runs from overflowing
  }
  // The lower bound can only be tested on the finished number: "0" is a valid index but not a
  // valid port.
  if (value < lo) return std::nullopt;
  return static_cast<int>(value);
}

bool IsIPv4(const std::string& host) {
  in_addr addr{};
  return inet_pton(AF_INET, host.c_str(), &addr) == 1;
}

}  // namespace

// For example, "h:5000 3-x-y-P" gives host "h", port 5000, index 3 and a primary address; the two
// middle fields of the record are not looked at.
std::optional<ListRecord> ParseListLine(std::string_view line) {
  const auto fields = listfile::Split(TrimBlanks(line), ' ');
  if (fields.size() != 2 || fields[0].empty() || fields[1].empty()) return std::nullopt;

  const auto address = listfile::Split(fields[0], ':');
  if (address.size() != 2 || address[0].empty()) return std::nullopt;
  const auto port = Decimal(address[1], 1, 65535);
  if (!port) return std::nullopt;

  const auto record = listfile::Split(fields[1], '-');
  if (record.size() != 4) return std::nullopt;
  const auto index = Decimal(record[0], 0, kListedServers - 1);
  if (!index) return std::nullopt;
  if (record[3] != "P" && record[3] != "M") return std::nullopt;

  return ListRecord{*index, record[3] == "P", std::string(address[0]), *port};
}

perror::Result<GuardianList> ParseGuardianList(const logger::Context& ctx, std::string_view body,
                                               const Resolver& resolve, Deadline deadline) {
  GuardianList list{AddressList(kListedServers), AddressList(kListedServers)};
  for (std::string_view line : listfile::SplitLines(body).Text) {
    auto record = ParseListLine(line);
    if (!record) continue;
    std::string host = record->Host;
    if (!IsIPv4(host)) {
      auto resolved = resolve(host, deadline);
      if (!resolved || resolved->empty()) {
        logger::L(ctx).Debugf("Failed to resolve %s", host);
        continue;
      }
      host = *resolved;
    }
    // A later line for the same index and kind replaces the earlier one, while a skipped line
    // leaves the slot as it was.
    auto& slot = record->Primary ? list.Primary[record->Index] : list.Backup[record->Index];
    slot = host + ":" + std::to_string(record->Port);
  }

  // Only primaries are required; a missing backup stays an empty string.
  for (int i = 0; i < kListedServers; ++i) {
    if (list.Primary[i].empty()) {
      return perror::Fail(perror::ERROR_GUARDIAN_PARSE, "Primary Kolva " + std::to_string(i) + " not found");
    }
  }
  return list;
}

std::string ListHash(const AddressList& primary, const AddressList& backup) {
  std::string text;
  // An empty entry still adds its line feed, so the same backup address at index 3 and at index 4
  // gives different digests.
  for (const auto& e : primary) text += e + "\n";
  for (const auto& e : backup) text += e + "\n";
  return utils::GetHash(text);
}

}  // namespace bd::kolva
