/*
 * Runs dnsmasq as a child process with a directory of its own for its configuration and log. Start
 * writes the configuration, picks a port with FreeDnsPort, spawns the program and polls with
 * Listening until a TCP connection succeeds, the child ends or ten seconds pass. Directory, port
 * and process id are stored in the TestDns object as soon as they are known. The destructor
 * therefore cleans up after a start that failed halfway just as it does after a test.
 */
#include "tests/support/test_dns.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

extern char** environ;

namespace bd::testnet {

namespace fs = std::filesystem;

namespace {

// A port that is free for UDP and TCP alike a moment ago.
int FreeDnsPort() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    // sin_port stays 0, so the kernel picks the UDP port. getsockname then writes that port into
    // the same struct, and the TCP bind below asks for exactly it.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(udp, reinterpret_cast<sockaddr*>(&a), &len);
    const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
    // The UDP socket is still open here, so both protocols hold the port at the same moment; if
    // TCP is taken, the next attempt gets a new port.
    const bool tcpFree = ::bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(tcp);
    ::close(udp);
    if (tcpFree) return ntohs(a.sin_port);
  }
  // 0 tells the caller that all twenty attempts failed.
  return 0;
}

// Whether something answers DNS over TCP at the port: dnsmasq opens its
// TCP and UDP sockets together, before it serves.
bool Listening(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Escapes quotes and backslashes for dnsmasq's configuration syntax: the text a"b comes out as
// "a\"b", outer quotes included.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string TxtRecordLine(const std::string& name, const std::string& text) {
  return "txt-record=" + name + "," + Quoted(text);
}

std::string HostRecordLine(const std::string& name, const std::string& ip) {
  return "host-record=" + name + "," + ip;
}

// The directories are tried in order and the first executable match wins. PATH is not consulted,
// since a user's PATH may lack the sbin directories.
fs::path DnsmasqPath() {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/local/sbin"}) {
    const fs::path p = fs::path(dir) / "dnsmasq";
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return {};
}

perror::Result<std::unique_ptr<TestDns>> TestDns::Start(const std::vector<std::string>& lines) {
  const fs::path program = DnsmasqPath();
  if (program.empty()) {
    return perror::FailPlain("dnsmasq is not installed: scripts/install-deps installs it (package dnsmasq-base)");
  }
  // Made before the first step that leaves something behind, so that every later failure return
  // runs the destructor.
  std::unique_ptr<TestDns> dns(new TestDns());
  // mkdtemp replaces the six X characters in place, hence a writable string.
  std::string tmpl = (fs::temp_directory_path() / "test-dns-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return perror::FailPlain("mkdtemp failed");
  dns->dir_ = tmpl;
  // dnsmasq drops to an unprivileged user when started as root.
  fs::permissions(dns->dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
  const fs::path conf = dns->dir_ / "dnsmasq.conf";
  {
    // The inner scope closes the stream, so the whole configuration is on disk before dnsmasq
    // reads it.
    std::ofstream out(conf);
    for (const auto& line : lines) out << line << "\n";
  }
  dns->port_ = FreeDnsPort();
  if (dns->port_ == 0) return perror::FailPlain("no free port for the test DNS server");

  std::vector<std::string> words{program.string(),
                                 "--keep-in-foreground",
                                 "--conf-file=" + conf.string(),
                                 "--no-resolv",
                                 "--no-hosts",
                                 "--no-poll",
                                 "--bind-interfaces",
                                 "--listen-address=127.0.0.1",
                                 "--port=" + std::to_string(dns->port_),
                                 "--pid-file=",
                                 "--edns-packet-max=512",
                                 "--log-facility=" + (dns->dir_ / "dnsmasq.log").string()};
  // argv points into the strings of words, which must therefore stay unchanged until posix_spawn
  // has returned. The null entry ends the list.
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    return perror::FailPlain("cannot start " + program.string());
  }
  dns->pid_ = pid;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Listening(dns->port_)) {
    int status = 0;
    // WNOHANG only looks. Once the child has been reaped here its id may be reused, so pid_ goes
    // back to -1 and the destructor signals nobody.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      dns->pid_ = -1;
      return perror::FailPlain("dnsmasq ended at start (status " + std::to_string(status) + "); see " +
                               (dns->dir_ / "dnsmasq.log").string());
    }
    if (std::chrono::steady_clock::now() > deadline) return perror::FailPlain("dnsmasq did not start listening");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return dns;
}

TestDns::~TestDns() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // Waiting reaps the child and makes sure that it no longer writes its log when the directory
    // is removed.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // The error_code overload reports a failure without throwing, which a destructor must not do.
  // dir_ is empty when mkdtemp failed.
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

std::string TestDns::Server() const { return "127.0.0.1:" + std::to_string(port_); }

}  // namespace bd::testnet
