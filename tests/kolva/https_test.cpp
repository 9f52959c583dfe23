/*
 * Runs the client's HTTPS transport against a local network of 25 servers and checks which result
 * each server's answer turns into. The set-up swaps the base fixture's plain network for one with
 * a certificate, then points the process-wide hosts, trust file and HTTP mode at it. Tests go
 * either through the Echo and Detect commands or through EchoAll, which returns the raw transport
 * results by server number. The base fixture's TearDown puts those process-wide settings back.
 */
#include <gtest/gtest.h>

#include "internal/kolva/commands.h"
#include "internal/kolva/detect.h"
#include "internal/kolva/echo.h"
#include "internal/kolva/kolva.h"
#include "tests/kolva/net_fixture.h"
#include "tests/support/test_ca.h"

namespace bd::kolva::testing {
namespace {

using std::chrono::milliseconds;

// The network answers HTTPS with a certificate of a test authority that
// the client trusts through TRUST_STORE_FILE; the process is in HTTP mode.
// Handshakes of 25 servers at once take much longer than plain connections
// under the sanitizers on a loaded machine: 5 s per exchange (the fixture's),
// 3 s where a test waits for a time-out.
class HttpsTest : public NetTest {
 protected:
  void SetUp() override {
    // The base call must come first: it creates root_, the folder handed to MakeTestCA.
    NetTest::SetUp();
    auto ca = testnet::MakeTestCA(root_);
    ASSERT_TRUE(ca) << ca.error().Text();
    ca_ = *ca;
    StartNetwork(testnet::Options{.tls = testnet::TlsFiles{ca_.certFile, ca_.keyFile}});
    ASSERT_EQ(net_->HttpsHosts().size(), static_cast<size_t>(kServers));
    // The hosts belong to the network just started, so they can only be set after StartNetwork,
    // which replaces the earlier one.
    HTTP_HOSTS.set(net_->HttpsHosts());
    TRUST_STORE_FILE.set(ca_.caFile);
    config::HTTP_MODE = true;
  }

  // Sends request i to server i and bypasses the Echo command, so a test can read each server's
  // ErrCode at its own index.
  std::vector<Result> EchoAll() {
    std::vector<packet::RequestPacket> requests;
    for (int i = 0; i < kServers; ++i) {
      requests.push_back(
          packet::NewRequestPacketCommon(kCtx, i, COMMAND_GROUP_STATUS, COMMAND_ECHO, {}, {}, std::nullopt, 0));
    }
    KOLVA k = New(nullptr);
    return k.SendRequestToSpecificKSCommon(kCtx, std::move(requests));
  }

  testnet::TestCA ca_;
};

TEST_F(HttpsTest, EveryServerIsAskedEvenWhenExcludedFromTheActiveList) {
  KolvaList.SetActive(2, false);
  const EchoOutput out = Echo(NewServant(nullptr)).Run(kCtx);
  EXPECT_EQ(out.Online, 25);
  EXPECT_EQ(net_->Requests(2), 1);
}

TEST_F(HttpsTest, BitmapAnswersArriveWhole) {
  auto coins = Coins(2);
  // Server 3 now holds another number for the second coin alone, which puts the single 'f' at
  // position 3 of that coin's string and leaves the first coin at 25 passes.
  Forget(coins[1], 3);
  auto out = Detect(NewServant(nullptr)).Run(kCtx, coins);
  ASSERT_TRUE(out);
  EXPECT_EQ(coins[0].GetPownString(), std::string(25, 'p'));
  EXPECT_EQ(coins[1].GetPownString(), "pppf" + std::string(21, 'p'));
}

TEST_F(HttpsTest, CertificateOfAnotherAuthorityIsRefused) {
  const fs::path other = root_ / "other";
  fs::create_directory(other);
  auto stranger = testnet::MakeTestCA(other);
  ASSERT_TRUE(stranger);
  // The servers keep presenting the first authority's certificate, so trusting only the second
  // makes each exchange fail.
  TRUST_STORE_FILE.set(stranger->caFile);
  for (const auto& r : EchoAll()) EXPECT_EQ(r.ErrCode, config::REMOTE_RESULT_ERROR_COMMON);
}

TEST_F(HttpsTest, ServerWithoutAHostIsNotContacted) {
  auto hosts = net_->HttpsHosts();
  hosts[11].clear();
  HTTP_HOSTS.set(hosts);
  const auto results = EchoAll();
  EXPECT_EQ(results[11].ErrCode, config::REMOTE_RESULT_ERROR_SKIPPED);
  // The neighbour's success shows that skipping server 11 does not shift or stop the others.
  EXPECT_EQ(results[12].ErrCode, config::REMOTE_RESULT_ERROR_NONE);
}

TEST_F(HttpsTest, FaultsOverHttps) {
  using Faults = testnet::Faults;
  // Starts from default faults and changes one field, so each row tests one fault alone.
  auto with = [](auto set) {
    Faults f;
    set(f);
    return f;
  };
  struct Case {
    const char* name;
    Faults faults;
    config::RequestResult errCode;
  };
  const Case cases[] = {
      {"no fault", Faults{}, config::REMOTE_RESULT_ERROR_NONE},
      {"status 503", with([](Faults& f) { f.refuse = true; }), config::REMOTE_RESULT_ERROR_COMMON},
      {"silent: the whole exchange times out", with([](Faults& f) { f.silent = true; }),
       config::REMOTE_RESULT_ERROR_TIMEOUT},
      {"status 200 with an empty body", with([](Faults& f) { f.closeBeforeHeader = true; }),
       config::REMOTE_RESULT_ERROR_COMMON},
      {"fewer bytes than a header", with([](Faults& f) { f.closeInsideHeader = true; }),
       config::REMOTE_RESULT_ERROR_COMMON},
      {"fewer bytes than the header says", with([](Faults& f) { f.truncateBody = true; }),
       config::REMOTE_RESULT_ERROR_COMMON},
      {"wrong index", with([](Faults& f) { f.wrongIndex = true; }), config::REMOTE_RESULT_ERROR_COMMON},
      {"missing trailer", with([](Faults& f) { f.missingTrailer = true; }), config::REMOTE_RESULT_ERROR_COMMON},
      {"bad proof", with([](Faults& f) { f.badProof = true; }), config::REMOTE_RESULT_ERROR_COMMON},
      {"delay within the time-out", with([](Faults& f) { f.delay = milliseconds(40); }),
       config::REMOTE_RESULT_ERROR_NONE},
  };
  // The base for an echo is 4000 ms, and 500 % of it gives the 20 s.
  config::ECHO_TIMEOUT_MULT = 500;  // 20 s, far past a busy machine's lags
  // The row number is the server number, so one round covers the table: servers 0 to 9 take the
  // ten rows and 10 to 24 stay sound. The table can't outgrow the 25 servers.
  for (size_t i = 0; i < std::size(cases); ++i) net_->SetFaults(static_cast<int>(i), cases[i].faults);
  const auto results = EchoAll();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(results[i].ErrCode, cases[i].errCode);
  }
  for (size_t i = std::size(cases); i < kServers; ++i) EXPECT_EQ(results[i].ErrCode, config::REMOTE_RESULT_ERROR_NONE);
}

}  // namespace
}  // namespace bd::kolva::testing
