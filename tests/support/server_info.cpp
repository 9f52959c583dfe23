/*
 * Answers the audit, version and statistics commands from a board that a test fills for each
 * server. One factory makes the three handlers, which differ in their command code and in the
 * function that builds the body. The board's mutex guards its entries, so they can change while
 * requests are answered.
 */
#include "tests/support/server_info.h"

#include <algorithm>

namespace bd::testnet {

namespace {

constexpr uint8_t kGroupStatus = 0;
constexpr uint8_t kVersion = 1;
constexpr uint8_t kShowStats = 2;
constexpr uint8_t kAudit = 3;
constexpr uint8_t kSuccess = 250;

// The 15 denomination codes, smallest value first.
constexpr std::array<uint8_t, 15> kDenominations{248, 249, 250, 251, 252, 253, 254, 255, 0, 1, 2, 3, 4, 5, 6};

Bytes StatsBody(const std::array<uint64_t, 4>& stats) {
  Bytes b;
  for (uint64_t v : stats) {
    // Low byte first, unlike the audit counts: 258 becomes 2, 1 and six zeros.
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  return b;
}

}  // namespace

void ServerInfoBoard::Set(int server, ServerInfo info) {
  std::lock_guard lock(mu_);
  info_.at(server) = std::move(info);
}

ServerInfo ServerInfoBoard::Get(int server) const {
  std::lock_guard lock(mu_);
  return info_.at(server);
}

Bytes AuditBody(const std::map<uint8_t, uint32_t>& coins) {
  Bytes b;
  for (uint8_t d : kDenominations) {
    const auto it = coins.find(d);
    const uint32_t n = it == coins.end() ? 0 : it->second;
    // Only the low 24 bits are sent: 70000 becomes 1, 17, 112.
    b.insert(b.end(), {d, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
  return b;
}

void RegisterServerInfoCommands(Network& net, std::shared_ptr<const ServerInfoBoard> board) {
  const auto answer = [board](uint8_t command, auto body) {
    return [board, command, body](ServerView view, const Request& rq) -> Answer {
      const ServerInfo info = board->Get(view.index);
      // The size test keeps std::equal within the 16-byte key. This check precedes the raw body,
      // so a wrong key fails even when one is set.
      if (command == kShowStats &&
          (rq.body.size() != 16 || !std::equal(rq.body.begin(), rq.body.end(), board->AdminKey().begin()))) {
        return {kStatusFailedAuth, {}};
      }
      if (auto raw = info.rawBody.find(command); raw != info.rawBody.end()) return {kSuccess, raw->second};
      return {kSuccess, body(info)};
    };
  };
  net.Register(kGroupStatus, kAudit, answer(kAudit, [](const ServerInfo& i) { return AuditBody(i.coins); }));
  net.Register(kGroupStatus, kVersion,
               answer(kVersion, [](const ServerInfo& i) { return Bytes(i.version.begin(), i.version.end()); }));
  net.Register(kGroupStatus, kShowStats, answer(kShowStats, [](const ServerInfo& i) { return StatsBody(i.stats); }));
}

}  // namespace bd::testnet
