// The chat edition finds its chat servers the way it does on a real
// network: the real executable ("fenwy_chat", -cli -cliport PORT -home
// TMPDIR) in a network namespace whose DNS (dnsmasq) publishes the seeds'
// TXT records and names the guardians. Run through
// tests/support/chat_netns.sh, which makes that namespace.
#include <gtest/gtest.h>

#include <cstdlib>

#include <httplib.h>

#include "tests/app/wallet_process.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_guardians.h"
#include "tests/support/testnet.h"

namespace bd::app::testing {

namespace {

using namespace std::chrono_literals;

constexpr uint16_t kCoinID = 6;  // the chat editions' coin
const std::string kRoot = "fenwy_chats";

// The seeds of the namespace's DNS: the three built-in ones and the corrupt
// one publish the same list; the test's records (chat_discovery_e2e.conf)
// add one seed that publishes another list, and records that the rules
// skip to the corrupt one.
const std::string kSeed1 = "chatseed1.brisel.invalid";
const std::string kSeed2 = "chatseed2.brisel.invalid";
const std::string kSeed3 = "chatseed3.brisel.invalid";
const std::string kOther = "other.brisel.invalid";
const std::string kCorrupt = "corrupt.brisel.invalid";
const std::string kDown = "down.brisel.invalid";  // not in the DNS at all

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

class ChatDiscovery : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Env("CHAT_NETNS"), "1") << "this test runs inside the namespace that tests/support/chat_netns.sh makes";
    published_ = ReadFile(Env("CHAT_NETNS_SERVERS"));
    ASSERT_EQ(std::count(published_.begin(), published_.end(), '\n'), 25);

    auto net = testnet::Network::Start();
    ASSERT_TRUE(net) << net.error().Text();
    net_ = std::move(*net);

    std::vector<std::string> names;
    for (int g = 1; g <= 3; ++g) names.push_back("guardian" + std::to_string(g) + ".brisel.invalid");
    auto ca = testnet::MakeTestCA(certs_.path(), names);
    ASSERT_TRUE(ca) << ca.error().Text();
    ca_ = *ca;
    auto guardians = testnet::TestGuardians::Start(3, testnet::TlsFiles{ca_.certFile, ca_.keyFile});
    ASSERT_TRUE(guardians) << guardians.error().Text();
    guardians_ = std::move(*guardians);
    const auto hosts = guardians_->Hosts();
    for (int g = 0; g < 3; ++g) {
      guardians_->Serve(g, kCoinID, testnet::GuardianListText(net_->Addresses(), {}));
      // The guardian by its name in the DNS, at its own port.
      guardianNames_.push_back(names[g] + hosts[g].substr(hosts[g].rfind(':')));
    }
    root_ = home_.path() / kRoot;
    fs::create_directories(root_);
    std::string list;
    for (const auto& g : guardianNames_) list += (list.empty() ? "\"" : ", \"") + g + "\"";
    std::ofstream(root_ / "config.toml") << "[main]\n  guardians = [" << list << "]\n";
  }

  // Starts the chat edition with these seeds (the built-in ones when empty).
  std::unique_ptr<Process> Start(const std::vector<std::string>& seeds) {
    std::vector<std::string> env{"SSL_CERT_FILE=" + ca_.caFile};
    if (!seeds.empty()) {
      std::string joined;
      for (const auto& s : seeds) joined += (joined.empty() ? "" : ",") + s;
      env.push_back("BRISEL_CHAT_SEEDS=" + joined);
    }
    port_ = FreePort();
    return std::make_unique<Process>(
        "fenwy_chat",
        std::vector<std::string>{"-cli", "-cliport", std::to_string(port_), "-home", home_.path().string()}, env);
  }

  // Whether the API came up (in cli mode a start-up error ends the program
  // before it serves).
  bool Serves(Process& wallet) {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(1s);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline && wallet.Running()) {
      if (auto res = client.Get("/"); res && res->status == 200) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  fs::path Cache() const { return root_ / ".chat.cache"; }
  std::string Log() const { return ReadFile(root_ / "main.log"); }
  static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  TempDir home_, certs_;
  fs::path root_;
  std::string published_;
  std::unique_ptr<testnet::Network> net_;
  testnet::TestCA ca_;
  std::unique_ptr<testnet::TestGuardians> guardians_;
  std::vector<std::string> guardianNames_;
  int port_ = 0;
};

TEST_F(ChatDiscovery, BuiltInSeedsGiveThePublishedListAndTheCacheServesTheNextStart) {
  {
    auto wallet = Start({});
    ASSERT_TRUE(Serves(*wallet)) << wallet->Err() << Log();
    EXPECT_EQ(ReadFile(Cache()), published_);
    const std::string log = Log();
    for (const auto& seed : {kSeed1, kSeed2, kSeed3}) EXPECT_TRUE(Has(log, "Seed " + seed + " Added")) << seed;
    EXPECT_TRUE(Has(log, "At least two valid Seeds Found"));
    for (int g = 0; g < 3; ++g) EXPECT_GE(guardians_->Requests(g), 1) << "the coin servers came from the guardians";
  }
  // Within seven days the cache spares the look-ups: seeds that do not
  // exist do not matter.
  auto again = Start({kDown, "gone.brisel.invalid", "lost.brisel.invalid"});
  ASSERT_TRUE(Serves(*again)) << again->Err() << Log();
  EXPECT_TRUE(Has(Log(), "KOLVA initialized from the Cache File"));
  EXPECT_FALSE(Has(Log(), "Requesting TXT from " + kDown));
  EXPECT_EQ(ReadFile(Cache()), published_);
}

TEST_F(ChatDiscovery, OneSeedDownStillFindsTheServers) {
  auto wallet = Start({kSeed1, kDown, kSeed3});
  ASSERT_TRUE(Serves(*wallet)) << wallet->Err() << Log();
  EXPECT_EQ(ReadFile(Cache()), published_);
  EXPECT_TRUE(Has(Log(), "Failed to query TXT of " + kDown));
}

TEST_F(ChatDiscovery, TwoSeedsOutvoteTheOneThatDisagrees) {
  auto wallet = Start({kSeed1, kOther, kSeed3});
  ASSERT_TRUE(Serves(*wallet)) << wallet->Err() << Log();
  EXPECT_EQ(ReadFile(Cache()), published_);
  EXPECT_TRUE(Has(Log(), "Seed " + kOther + " Added")) << "its list was complete, only different";
}

TEST_F(ChatDiscovery, TwoSeedsThatDisagreeStopTheStartUp) {
  auto wallet = Start({kSeed1, kOther, kDown});
  EXPECT_EQ(wallet->Wait(), 1);
  EXPECT_EQ(LastLine(wallet->Out()),
            R"({"code":4165,"message":"Failed to find at least three same config host.txt files on the Seeds","details":null})");
  EXPECT_FALSE(fs::exists(Cache()));
}

TEST_F(ChatDiscovery, PrivateListAsksNoSeed) {
  WritePrivateList(root_, net_->Addresses());
  auto wallet = Start({});
  ASSERT_TRUE(Serves(*wallet)) << wallet->Err() << Log();
  EXPECT_FALSE(Has(Log(), "Requesting TXT from"));
  EXPECT_FALSE(fs::exists(Cache()));
}

TEST_F(ChatDiscovery, RecordsThatTheRulesSkip) {
  auto wallet = Start({kCorrupt, kDown, kSeed2});
  ASSERT_TRUE(Serves(*wallet)) << wallet->Err() << Log();
  EXPECT_EQ(ReadFile(Cache()), published_) << "the skipped records change nothing";
  const std::string log = Log();
  for (const std::string warning : {
           "Skipping corrupted entry 7  127.0.0.1:40007 40107 (0)",
           "Skipping corrupted entry x 127.0.0.1:40007 40107 (1)",
           "Skipping corrupted entry 25 127.0.0.1:40025 40125 (kidx1)",
           "Skipping corrupted entry 3 ::1:40003 40103 (2)",
           "Skipping corrupted entry 5 127.0.0.1:port 40105 (3)",
           "Skipping corrupted entry 4 chat4.brisel.invalid:40004 40104 (4)",
           "Skipping corrupted entry 7 127.0.0.1:40007 ws7 (5)",
       }) {
    EXPECT_TRUE(Has(log, "WARN") && Has(log, warning + "\n")) << warning;
  }
  EXPECT_FALSE(Has(log, "Skipping corrupted entry 6 ")) << "white space around a record is no fault";
  EXPECT_FALSE(Has(log, "Skipping corrupted entry 8 ")) << "a port with a leading zero is no fault";
}

}  // namespace

}  // namespace bd::app::testing
