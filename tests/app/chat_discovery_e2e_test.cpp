// The chat edition finds its chat servers the way it does on a real
// network: the real executable ("fenwy_chat", -cli -cliport PORT -home
// TMPDIR) in a network namespace whose DNS (dnsmasq) publishes the seeds'
// TXT records and names the guardians. Run through
// tests/support/chat_netns.sh, which makes that namespace.
#include <gtest/gtest.h>

#include "tests/app/chat_world.h"

namespace bd::app::testing {

namespace {

using namespace std::chrono_literals;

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

class ChatDiscovery : public ChatWorld {
 protected:
  void SetUp() override {
    ChatWorld::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    published_ = ReadFile(Env("CHAT_NETNS_SERVERS"));
    ASSERT_EQ(std::count(published_.begin(), published_.end(), '\n'), 25);
  }

  fs::path Cache() const { return root_ / ".chat.cache"; }

  std::string published_;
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
