#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/config/config.h"
#include "internal/kolva/kolva_list.h"
#include "internal/kolva/transport_settings.h"
#include "internal/monitor/monitor.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_ca.h"
#include "tests/support/testnet.h"

namespace bd::monitor {
namespace {

using namespace std::chrono_literals;
using kolva::KolvaList;

// Addresses on 127.0.0.1 whose ports are bound but never listen: a dial
// there is refused at once, and no other test can take the ports meanwhile.
class ClosedPorts {
 public:
  ClosedPorts() {
    for (int i = 0; i < 25; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof a;
      if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
          ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        continue;
      }
      fds_.push_back(fd);
      addresses_.push_back("127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
    }
  }
  ~ClosedPorts() {
    for (int fd : fds_) ::close(fd);
  }
  const std::vector<std::string>& Addresses() const { return addresses_; }

 private:
  std::vector<int> fds_;
  std::vector<std::string> addresses_;
};

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// 25 test servers answering over TCP and HTTPS; KolvaList holds their TCP
// addresses, the HTTP-mode hosts their HTTPS ports. Every server answers
// after a common base delay, so that only a deliberate delay, never the
// jitter of a loaded machine, opens a gap wide enough to be cut.
class CoinMonitor : public ::testing::Test {
 protected:
  static constexpr std::chrono::milliseconds kBase{300};

  void SetUp() override {
    auto ca = testnet::MakeTestCA(root_.path());
    ASSERT_TRUE(ca) << ca.error().Text();
    auto net = testnet::Network::Start({.tls = testnet::TlsFiles{ca->certFile, ca->keyFile}});
    ASSERT_TRUE(net) << net.error().Text();
    net_ = std::move(*net);
    kolva::TRUST_STORE_FILE.set(ca->caFile);
    kolva::HTTP_HOSTS.set(net_->HttpsHosts());
    KolvaList.SetLists(net_->Addresses(), net_->Addresses());
    config::USE_LOCAL_KOLVAS = false;
    config::HTTP_MODE = false;
    config::ECHO_TIMEOUT_MULT = 100;  // echo waits 4000 ms
    ClearFaults();
  }
  void TearDown() override {
    config::USE_LOCAL_KOLVAS = false;
    config::HTTP_MODE = false;
    config::ECHO_TIMEOUT_MULT = 100;
    kolva::TRUST_STORE_FILE.set("");
    kolva::HTTP_HOSTS.set(kolva::DefaultHttpHosts());
    KolvaList.SetLists({}, {});
  }

  // The fault on top of the base delay.
  void SetFaults(int i, testnet::Faults f) {
    f.delay += kBase;
    net_->SetFaults(i, f);
  }
  void ClearFaults() {
    for (int i = 0; i < 25; ++i) SetFaults(i, {});
  }
  static bool Active(int i) { return !KolvaList.ActiveAddress(i).empty(); }
  int TotalRequests() const {
    int n = 0;
    for (int i = 0; i < 25; ++i) n += net_->Requests(i);
    return n;
  }

  testnet::TempRoot root_;  // no wallet: echo goes unencrypted
  std::unique_ptr<testnet::Network> net_;
};

TEST_F(CoinMonitor, StartUpPassExcludesServersWithoutAnswerAndKeepsErrorAnswers) {
  config::ECHO_TIMEOUT_MULT = 250;  // the silent server is given up after 10 s
  SetFaults(4, {.refuse = true});
  SetFaults(9, {.silent = true});
  SetFaults(12, {.status = 40});  // an answer, but not a success
  Monitor monitor;
  monitor.Start();
  EXPECT_FALSE(Active(4));
  EXPECT_FALSE(Active(9));
  EXPECT_TRUE(Active(12)) << "an error answer gives the server a chance to fix itself";
  EXPECT_EQ(KolvaList.CountActive(), 23);
  EXPECT_FALSE(config::HTTP_MODE.load());
}

TEST_F(CoinMonitor, SlowServerIsExcludedAndAPeriodicPassReadmitsIt) {
  // Slower than the others by far more than a busy machine spreads their
  // answers, and well within the echo's wait.
  config::ECHO_TIMEOUT_MULT = 1500;  // 60 s
  SetFaults(7, {.delay = 20s});
  Monitor monitor({.period = 100ms});
  monitor.Start();
  EXPECT_FALSE(Active(7)) << "answered, but far slower than the others";
  EXPECT_EQ(KolvaList.CountActive(), 24);

  ClearFaults();
  EXPECT_TRUE(WaitFor([] { return Active(7); }));
  SetFaults(3, {.refuse = true});
  EXPECT_TRUE(WaitFor([] { return !Active(3); }));
  EXPECT_FALSE(config::HTTP_MODE.load());
}

TEST_F(CoinMonitor, StopEndsTheLoopWithoutWaitingForThePeriod) {
  Monitor monitor;  // ten minutes between passes
  monitor.Start();
  const int afterStart = TotalRequests();
  const auto start = std::chrono::steady_clock::now();
  monitor.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s) << "the period was waited out";
  monitor.Stop();  // idempotent
  EXPECT_EQ(TotalRequests(), afterStart);
}

TEST_F(CoinMonitor, NoAnswerOverTcpSwitchesToHttpModeAtStartUpOnly) {
  ClosedPorts closed;
  ASSERT_EQ(closed.Addresses().size(), 25u);
  KolvaList.SetLists(closed.Addresses(), closed.Addresses());
  Monitor monitor({.period = 100ms});
  monitor.Start();
  EXPECT_TRUE(config::HTTP_MODE.load());
  EXPECT_EQ(KolvaList.CountActive(), 25) << "every server answered the second pass over HTTPS";
  for (int i = 0; i < 25; ++i) EXPECT_EQ(net_->Requests(i), 1) << i;

  // Later passes stay in HTTP mode and keep asking over HTTPS.
  EXPECT_TRUE(WaitFor([&] { return net_->Requests(0) >= 3; }));
  EXPECT_TRUE(config::HTTP_MODE.load());
}

TEST_F(CoinMonitor, NoSecondPassWhenHttpModeIsAlreadyOn) {
  config::HTTP_MODE = true;
  config::ECHO_TIMEOUT_MULT = 75;  // 3000 ms
  for (int i = 0; i < 25; ++i) SetFaults(i, {.delay = 10min});
  Monitor monitor;
  monitor.Start();
  EXPECT_EQ(KolvaList.CountActive(), 0);
  // Each request that reached its server in time was the only one: a
  // second pass would have asked again.
  EXPECT_GT(TotalRequests(), 0);
  for (int i = 0; i < 25; ++i) EXPECT_LE(net_->Requests(i), 1) << i;
  EXPECT_TRUE(config::HTTP_MODE.load());
}

TEST_F(CoinMonitor, PeriodicPassNeverSwitchesTheTransport) {
  Monitor monitor({.period = 100ms});
  monitor.Start();
  EXPECT_EQ(KolvaList.CountActive(), 25);
  // Every server now takes far longer than the echo waits: nobody answers
  // in time.
  config::ECHO_TIMEOUT_MULT = 25;  // 1000 ms
  for (int i = 0; i < 25; ++i) SetFaults(i, {.delay = 10min});
  const int before = net_->Requests(0);
  EXPECT_TRUE(WaitFor([&] { return net_->Requests(0) >= before + 2; }, 120s));
  EXPECT_EQ(KolvaList.CountActive(), 0);
  EXPECT_FALSE(config::HTTP_MODE.load());
}

TEST_F(CoinMonitor, PrivateListWithSilentServersNeverSwitches) {
  ClosedPorts closed;
  KolvaList.UsePrivateList(closed.Addresses());
  config::USE_LOCAL_KOLVAS = true;
  Monitor monitor;
  monitor.Start();
  EXPECT_FALSE(config::HTTP_MODE.load());
  EXPECT_EQ(KolvaList.CountActive(), 0);
  EXPECT_EQ(TotalRequests(), 0);
}

TEST_F(CoinMonitor, ListShorterThan25IsNeverReadPastItsEnd) {
  config::USE_LOCAL_KOLVAS = true;
  auto some = net_->Addresses();
  some.resize(10);
  KolvaList.UsePrivateList(some);
  Monitor monitor;
  monitor.Start();
  EXPECT_EQ(KolvaList.CountActive(), 10);
  for (int i = 10; i < 25; ++i) EXPECT_EQ(net_->Requests(i), 0) << i;

  KolvaList.UsePrivateList({});
  DoMonitorTask({});
  EXPECT_EQ(KolvaList.CountActive(), 0);
}

TEST_F(CoinMonitor, ProcessWideMonitorStartsOnceAndStops) {
  RunMonitorTask();
  RunMonitorTask();  // already running: no second start-up pass
  EXPECT_EQ(KolvaList.CountActive(), 25);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(net_->Requests(i), 1) << i;
  const auto start = std::chrono::steady_clock::now();
  StopMonitor();
  StopMonitor();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s) << "the period was waited out";
}

}  // namespace
}  // namespace bd::monitor
