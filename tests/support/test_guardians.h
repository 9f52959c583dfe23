#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/perror/perror.h"
#include "tests/support/testnet.h"

// Test guardian hosts: one HTTPS server per guardian on 127.0.0.1, each on
// an ephemeral port, serving "/coin<id>.txt" with a certificate of the test
// certificate authority. Each guardian serves the list a test gives it, so
// that a test can make some of them lie, fail or stay silent.
namespace bd::testnet {

class TestGuardians {
 public:
  // `count` guardians with the server certificate and key of `tls`.
  static perror::Result<std::unique_ptr<TestGuardians>> Start(int count, const TlsFiles& tls);
  ~TestGuardians();
  TestGuardians(const TestGuardians&) = delete;
  TestGuardians& operator=(const TestGuardians&) = delete;

  // "127.0.0.1:port" of each guardian: the names a wallet is configured with.
  std::vector<std::string> Hosts() const;

  // What guardian g answers for coin id `coinID` (404 for other coins).
  void Serve(int g, uint16_t coinID, std::string list);
  // Guardian g answers with this HTTP status instead (0: its list again).
  void SetStatus(int g, int status);
  // Guardian g waits this long before it answers.
  void SetDelay(int g, std::chrono::milliseconds delay);
  // Guardian g sends its list one byte per interval (0: all at once), so
  // that every single read of a client is quick while the whole is not.
  void SetTrickle(int g, std::chrono::milliseconds interval);
  // The requests guardian g has received.
  int Requests(int g) const;

  void Stop();

  struct Impl;

 private:
  explicit TestGuardians(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The list text of a guardian for these addresses: a "P" line per primary
// address and an "M" line per non-empty backup address, in index order.
std::string GuardianListText(const std::vector<std::string>& primary, const std::vector<std::string>& backup);

}  // namespace bd::testnet
