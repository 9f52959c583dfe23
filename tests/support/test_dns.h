#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "internal/perror/perror.h"
#include "tests/support/running_servers.h"

// A real DNS server for tests: dnsmasq on 127.0.0.1 at a free port, serving
// only the records a test gives it (no upstream, no /etc/hosts). Answers
// over UDP are held to 512 bytes, so a long answer comes truncated and the
// client must ask again over TCP, as on many real networks.
namespace bd::testnet {

// dnsmasq's line for one TXT record of `name` (one line per record).
std::string TxtRecordLine(const std::string& name, const std::string& text);
// dnsmasq's line for an A record.
std::string HostRecordLine(const std::string& name, const std::string& ip);

class TestDns {
 public:
  // Starts dnsmasq with these configuration lines and waits until it
  // answers. Fails with a text that says what is missing when dnsmasq is not
  // installed (scripts/install-deps installs it).
  static perror::Result<std::unique_ptr<TestDns>> Start(const std::vector<std::string>& lines);
  ~TestDns();
  TestDns(const TestDns&) = delete;
  TestDns& operator=(const TestDns&) = delete;

  // "127.0.0.1:port", as resolvers are pointed at it.
  std::string Server() const;

 private:
  TestDns() = default;
  // Ends with the object, after the destructor has ended dnsmasq.
  RunningServer running_{"the test DNS server (dnsmasq of testnet::TestDns)"};
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// The dnsmasq program, or empty when it is not installed.
std::filesystem::path DnsmasqPath();

}  // namespace bd::testnet
