#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tests/support/testnet.h"

// The servers' side of the information commands of the status group:
// Audit (code 3), Version (1) and ShowStats (2, which needs the admin key).
// What each server reports is set by the test.
namespace bd::testnet {

struct ServerInfo {
  // Coins held by denomination code; every one of the 15 codes is reported,
  // those not given with a count of 0.
  std::map<uint8_t, uint32_t> coins;
  std::string version = "tn-1.0.0";  // sent as it is, whatever its length
  // EchoCnt, PownCount, PownValueCount, RequestsCount.
  std::array<uint64_t, 4> stats{};
  // When set, the body answered to that command code instead.
  std::map<uint8_t, Bytes> rawBody;
};

class ServerInfoBoard {
 public:
  explicit ServerInfoBoard(std::array<uint8_t, 16> adminKey) : adminKey_(adminKey) {}

  void Set(int server, ServerInfo info);
  ServerInfo Get(int server) const;
  const std::array<uint8_t, 16>& AdminKey() const { return adminKey_; }

 private:
  const std::array<uint8_t, 16> adminKey_;
  mutable std::mutex mu_;
  std::array<ServerInfo, kServers> info_;
};

// Registers the three handlers on the network; they read the board at each
// request, so a test may change it between calls.
void RegisterServerInfoCommands(Network& net, std::shared_ptr<const ServerInfoBoard> board);

// The audit body of a server as the protocol's table lays it out: 15
// records of the denomination code and a 24-bit big-endian count.
Bytes AuditBody(const std::map<uint8_t, uint32_t>& coins);

}  // namespace bd::testnet
