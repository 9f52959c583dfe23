#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "tests/support/chatnet.h"

// The payment of old coin files on the local chat network, from the
// command table of "get_ai_pay" (185):
//
//   sn(3) an(16) type(1) payload  -> 250, no body
//
// The payer is named by its identity coin, which the server must hold
// (else 251). The payload is the coin files of an older wallet program as
// they were (type 1, 2 or 3), taken whole, also when it is empty. Each
// server keeps every payment it took, so a test can tell what was paid.
namespace bd::testnet::chat {

class OldCoinPayments {
 public:
  // Registers 185 on `chat` in place of the handler it had.
  static std::shared_ptr<OldCoinPayments> Install(Network& chat);

  struct Payment {
    uint32_t payer = 0;
    uint8_t type = 0;
    Bytes payload;
  };

  // Payments of this type are refused (251) from now on.
  void Refuse(uint8_t type);
  std::vector<Payment> Payments(int server) const;

 private:
  Answer Pay(ServerView s, const Request& r);

  mutable std::mutex mu_;
  std::array<std::vector<Payment>, kServers> payments_;
  std::set<uint8_t> refused_;
};

}  // namespace bd::testnet::chat
