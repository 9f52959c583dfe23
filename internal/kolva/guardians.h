#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/config/constants.h"
#include "internal/kolva/guardian_list.h"
#include "internal/kolva/kolva_cache.h"
#include "internal/kolva/resolver.h"
#include "internal/kolva/transport_settings.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// Discovery of the coin servers' addresses through the guardian hosts: every
// guardian serves the list for a coin id over HTTPS, and a list is believed
// only when three guardians serve the very same one, so that one or two
// guardians that lie or are out of date cannot steer the wallet.
namespace bd::kolva {

// How the guardians are asked; the defaults are the wallet's own, tests
// shorten the time limit and inject the resolver, the trust store and the
// clock of the cache.
struct GuardianOptions {
  // The whole exchange with one guardian, and separately the look-ups of
  // the host names in its list.
  std::chrono::milliseconds timeout{std::chrono::seconds(config::GUARDIAN_HTTP_TIMEOUT)};
  // A PEM file of the certificate authorities to trust; empty: the system's.
  // Certificates are always verified.
  std::string caFile = TRUST_STORE_FILE.get();
  Resolver resolve = SystemResolver();
  WallClock now = [] { return std::chrono::system_clock::now(); };
};

// The answer of one guardian host.
struct Guardian {
  std::string Name;  // the host as configured (a ":port" may follow it)
  bool Success = false;
  AddressList PrimaryKolvas = AddressList(config::TOTAL_KOLVA_NUMBER);
  AddressList BackupKolvas = AddressList(config::TOTAL_KOLVA_NUMBER);
  std::string Hash;  // ListHash of the two lists once parsed

  // Fetches "/coin<id>.txt" and parses it: the error of ReadURL, or
  // ERROR_GUARDIAN_PARSE "Faield to parse guardian config: <Name>" when the
  // list is unusable.
  perror::Result<> Init(const logger::Context& ctx, uint16_t coinID, const GuardianOptions& options);
  // One HTTPS GET of `path` from this host within options.timeout, the
  // certificate verified: ERROR_HTTP_REQUEST "Request to Guardian failed <url>:
  // <error>" or "Invalid Status Code for <Name> : <status>".
  perror::Result<std::string> ReadURL(const std::string& path, const GuardianOptions& options) const;
  // Parses a list into this record and computes Hash; the parser's
  // ERROR_GUARDIAN_PARSE.
  perror::Result<> SetKolvas(const logger::Context& ctx, const std::string& body, const GuardianOptions& options);
};

// Asks every guardian in parallel, one thread each, and waits for all of
// them. A host named more than once is asked once: it is one witness, not
// two. The records come back in configuration order.
std::vector<Guardian> AskGuardians(const logger::Context& ctx, const std::vector<std::string>& hosts,
                                   uint16_t coinID, const GuardianOptions& options);

// The agreed list: walking the successful records in order, the record at which
// one hash is counted for the third time. ERROR_GUARDIANS "Too few Guardians
// initialized" with fewer than three successes, ERROR_GUARDIANS "Failed to find
// at least three same config host.txt files on the Guardians" without three
// equal lists.
perror::Result<GuardianList> Agree(const logger::Context& ctx, const std::vector<Guardian>& guardians);

// The server list for the coin: from the cache while it is valid, else from the
// guardians (`hosts`), whose agreed list then replaces the cache. Returns only
// ERROR_GUARDIANS or the list; cache failures just lead to the query.
perror::Result<GuardianList> DiscoverServers(const logger::Context& ctx, uint16_t coinID,
                                             const std::vector<std::string>& hosts,
                                             const GuardianOptions& options);

}  // namespace bd::kolva
