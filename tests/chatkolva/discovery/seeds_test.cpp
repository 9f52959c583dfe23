/*
 * Follows the search for the chat servers: TXT records become a Seed's list, seeds are compared by
 * the hash of their lists, and a list that two seeds share is published in ChatLists and cached.
 * The first tests call SetKolvas, ListHash and Agree directly; the Discovery tests run InitSeeds
 * or InitChatLists as a whole, with a map in memory answering for DNS and counting the questions.
 * A usable cache file ends the search before any question is asked. Seed names and lists are
 * global state, so the fixture puts them back after each test. Log lines are captured too, since
 * skipped records and failed lookups are reported there.
 */
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/chat/config/config.h"
#include "internal/chatkolva/chat_cache.h"
#include "internal/chatkolva/seeds.h"
#include "internal/config/config.h"
#include "tests/support/log_context.h"
#include "tests/support/temp_root.h"

namespace bd::chatkolva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using ::bd::testlog::kCtx;
using Records = std::vector<std::string>;

// The 25 records of a list; `base` tells lists apart.
Records Published(int base) {
  Records r;
  for (int i = 0; i < 25; ++i) {
    r.push_back(std::to_string(i) + " 10.0." + std::to_string(base) + "." + std::to_string(i + 1) + ":" +
                std::to_string(40000 + i) + " " + std::to_string(40100 + i));
  }
  return r;
}

// Builds the expected list through SetKolvas itself, so the tests also compare some slots with
// literal addresses.
ChatServers ServersOf(int base) {
  Seed s{.Name = "x"};
  EXPECT_TRUE(s.SetKolvas(kCtx, Published(base)));
  return s.Servers();
}

// Answers per host name; a name without an entry fails like a name that
// does not exist.
struct FakeDns {
  // Keys are matched exactly, so "a.seed" and "A.SEED" need an entry each. The map is filled
  // before the lookups and only read during them.
  std::map<std::string, Records> zone;
  // Atomic, so the count stays right even when lookups run on several threads.
  std::atomic<int> asked{0};

  // The returned function points to this object, which must outlive it. The deadline is ignored,
  // as answers come at once.
  TxtLookup AsLookup() {
    return [this](const std::string& name, Deadline) -> perror::Result<Records> {
      // Counted before the search, so names without an answer count as asked too.
      ++asked;
      auto it = zone.find(name);
      if (it == zone.end()) return perror::FailPlain("TXT " + name + ": Domain name not found");
      return it->second;
    };
  }
};

// Every line the discovery logs.
class LogLines {
 public:
  explicit LogLines(const fs::path& root) {
    logger::Options options;
    options.console = [this](std::string_view block) {
      std::lock_guard lock(mu_);
      // The logger writes its lines in blocks.
      for (size_t at = 0; at < block.size();) {
        // Without a further line feed, find gives npos and min cuts it to the block's end, so an
        // unfinished last line is kept. For "a\nb", end is 1 and then 3; at becomes 2 and then 4,
        // which ends the loop.
        const size_t end = std::min(block.find('\n', at), block.size());
        lines_.emplace_back(block.substr(at, end - at));
        at = end + 1;
      }
    };
    EXPECT_TRUE(logger::Init(root.string(), true, options));
  }
  // The console hook points to this object, so the logger is shut down here, before the mutex and
  // the lines are destroyed.
  ~LogLines() { logger::Shutdown(); }
  int Count(const std::string& text) {
    // Flush before taking the lock: the hook needs the same mutex to store the lines, so flushing
    // with it held could block forever.
    logger::Flush();
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                          [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

class SeedInit : public ::testing::Test {
 protected:
  // Declared before log_, which needs its path; members are destroyed in reverse, so the logger
  // ends before the root goes.
  testnet::TempRoot root_;
  LogLines log_{root_.path()};
};

TEST_F(SeedInit, CompleteListAndItsHash) {
  Seed s{.Name = "seed"};
  ASSERT_TRUE(s.SetKolvas(kCtx, Published(1)));
  EXPECT_EQ(s.PrimaryKolvas[0], "10.0.1.1:40000");
  EXPECT_EQ(s.WSPorts[24], 40124);
  EXPECT_EQ(s.Hash.size(), 40u);
  // ServersOf names its seed "x" and this one is "seed", so equal hashes show that the name plays
  // no part.
  EXPECT_EQ(s.Hash, ListHash(ServersOf(1)));
  EXPECT_NE(s.Hash, ListHash(ServersOf(2)));
}

TEST_F(SeedInit, RecordsInAnyOrder) {
  Records r = Published(1);
  // The index inside the record picks the slot, not the record's position in the answer.
  std::reverse(r.begin(), r.end());
  Seed s{.Name = "seed"};
  ASSERT_TRUE(s.SetKolvas(kCtx, r));
  EXPECT_EQ(s.Servers().addresses, ServersOf(1).addresses);
}

TEST_F(SeedInit, MissingIndexNamesTheFirstOne) {
  Records r = Published(1);
  // Once record 7 is gone the later ones move down by one, so position 11 then holds index 12.
  // With both missing, the error names the lower index.
  r.erase(r.begin() + 7);
  r.erase(r.begin() + 11);  // index 12
  Seed s{.Name = "seed"};
  auto got = s.SetKolvas(kCtx, r);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().CodeOr(0), 4166);
  EXPECT_EQ(got.error().AsCoded().Message, "Primary Kolva 7 not found");
  EXPECT_TRUE(s.Hash.empty());
}

TEST_F(SeedInit, FailedLookupFailsWithIndex0) {
  FakeDns dns;
  Seed s{.Name = "down.example"};
  auto got = s.Init(kCtx, SeedOptions{.lookup = dns.AsLookup()});
  ASSERT_FALSE(got);
  // A failed lookup leaves no records, so index 0 is the first one missing. The DNS failure itself
  // appears only in the log.
  EXPECT_EQ(got.error().AsCoded().Message, "Primary Kolva 0 not found");
  EXPECT_EQ(log_.Count("Failed to query TXT of down.example"), 1);
}

TEST_F(SeedInit, SkippedRecordsAreWarnedAndChangeNothing) {
  Records r = Published(1);
  r.push_back("7 10.0.9.9:1 wss");      // a second record for 7, with a bad WebSocket port
  r.push_back("25 10.0.9.9:1 1");       // kidx1
  r.push_back("3 2001:db8::1:443 1");   // IPv6
  r.push_back("4 chat.example:443 1");  // a host name
  r.push_back("5  10.0.9.9:1 1");       // two blanks
  Seed s{.Name = "seed"};
  ASSERT_TRUE(s.SetKolvas(kCtx, r));
  EXPECT_EQ(s.Servers().addresses, ServersOf(1).addresses);
  EXPECT_EQ(s.Servers().ws_ports, ServersOf(1).ws_ports);
  // Five bad records give five warnings, so the 25 good ones raised none.
  EXPECT_EQ(log_.Count("WARN"), 5);
  EXPECT_EQ(log_.Count("Skipping corrupted entry 7 10.0.9.9:1 wss (5)"), 1);
  EXPECT_EQ(log_.Count("Skipping corrupted entry 25 10.0.9.9:1 1 (kidx1)"), 1);
  EXPECT_EQ(log_.Count("Skipping corrupted entry 3 2001:db8::1:443 1 (2)"), 1);
  EXPECT_EQ(log_.Count("Skipping corrupted entry 4 chat.example:443 1 (4)"), 1);
  EXPECT_EQ(log_.Count("Skipping corrupted entry 5  10.0.9.9:1 1 (0)"), 1);
}

TEST_F(SeedInit, LaterValidRecordReplacesAnEarlierOne) {
  Records r = Published(1);
  // The port is stored in its normal form, 443, without the leading zero.
  r.push_back("7 10.0.9.9:0443 5");
  Seed s{.Name = "seed"};
  ASSERT_TRUE(s.SetKolvas(kCtx, r));
  EXPECT_EQ(s.PrimaryKolvas[7], "10.0.9.9:443");
  EXPECT_EQ(s.WSPorts[7], 5);
}

TEST_F(SeedInit, HashTellsApartListsThatJoinToTheSameText) {
  ChatServers a = ServersOf(1), b = ServersOf(1);
  a.ws_ports[0] = 844;
  a.addresses[1] = "31.2.3.5:6";
  b.ws_ports[0] = 8443;
  b.addresses[1] = "1.2.3.5:6";
  EXPECT_NE(ListHash(a), ListHash(b));
}

// The vote over seeds that already looked up.
Seed Looked(const std::string& name, int base) {
  // Success is set by hand because no lookup runs here. Base 0 leaves the seed without a list,
  // which stands for a failed one.
  Seed s{.Name = name};
  if (base > 0) {
    EXPECT_TRUE(s.SetKolvas(kCtx, Published(base)));
    s.Success = true;
  }
  return s;
}

// Two equal lists win wherever they stand, as in {1, 2, 1}. With fewer than two successful seeds
// the error is "Too few Seeds initialized"; with two or more but no equal pair it is the other
// message.
TEST_F(SeedInit, VoteTable) {
  struct Case {
    std::vector<int> bases;  // per seed in order; 0: failed
    int winner;              // base of the agreed list; 0: error
    std::string error;
  } cases[] = {
      {{1, 1, 1}, 1, ""},
      {{1, 2, 1}, 1, ""},  // seeds 1 and 3 agree, seed 2 differs
      {{2, 1, 1}, 1, ""},
      {{1, 1, 2}, 1, ""},
      {{1, 1, 0}, 1, ""},  // one seed down
      {{0, 1, 1}, 1, ""},
      {{1, 2, 3}, 0, "Failed to find at least three same config host.txt files on the Seeds"},
      {{1, 2, 0}, 0, "Failed to find at least three same config host.txt files on the Seeds"},
      {{1, 0, 0}, 0, "Too few Seeds initialized"},
      {{0, 0, 0}, 0, "Too few Seeds initialized"},
      {{}, 0, "Too few Seeds initialized"},
  };
  for (const auto& c : cases) {
    std::vector<Seed> seeds;
    std::string label;
    for (size_t i = 0; i < c.bases.size(); ++i) {
      seeds.push_back(Looked("seed" + std::to_string(i), c.bases[i]));
      label += std::to_string(c.bases[i]) + " ";
    }
    auto got = Agree(kCtx, seeds);
    if (c.winner == 0) {
      ASSERT_FALSE(got) << label;
      EXPECT_EQ(got.error().CodeOr(0), 4165) << label;
      EXPECT_EQ(got.error().AsCoded().Message, c.error) << label;
    } else {
      ASSERT_TRUE(got) << label << got.error().Text();
      EXPECT_EQ(got->addresses, ServersOf(c.winner).addresses) << label;
    }
  }
}

// The whole discovery with its lists and cache.
class Discovery : public SeedInit {
 protected:
  void SetUp() override { chat::config::SEEDS.set({"a.seed", "b.seed", "c.seed"}); }
  // Seed names and ChatLists outlive a test, so both are put back. Seeds is not reset; the tests
  // that read it run InitSeeds first.
  void TearDown() override {
    chat::config::SEEDS.set(chat::config::BuiltInSeeds());
    ChatLists.Clear();
  }
  SeedOptions Options() { return SeedOptions{.timeout = 60s, .lookup = dns_.AsLookup()}; }
  static bool AllEmpty() {
    const ChatServers p = ChatLists.Primary();
    for (int i = 0; i < 25; ++i) {
      if (!p.addresses[i].empty() || p.ws_ports[i] != 0) return false;
    }
    return true;
  }

  FakeDns dns_;
};

TEST_F(Discovery, ThreeSeedsAgreeAndTheCacheIsWritten) {
  for (auto name : {"a.seed", "b.seed", "c.seed"}) dns_.zone[name] = Published(1);
  ASSERT_TRUE(InitSeeds(kCtx, Options()));
  EXPECT_EQ(ChatLists.Primary().addresses, ServersOf(1).addresses);
  EXPECT_EQ(ChatLists.WSPort(24), 40124);
  EXPECT_EQ(ChatLists.CountActive(), 0) << "every server excluded until the monitor admits it";
  auto cached = CheckCache(kCtx, listfile::SystemClock());
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->addresses, ServersOf(1).addresses);
  const auto seeds = Seeds.get();
  ASSERT_EQ(seeds.size(), 3u);
  for (const auto& s : seeds) EXPECT_TRUE(s.Success) << s.Name;
  EXPECT_EQ(log_.Count("Seed b.seed Added"), 1);
}

TEST_F(Discovery, OneSeedDownStillFindsTheServers) {
  dns_.zone["a.seed"] = Published(1);
  dns_.zone["c.seed"] = Published(1);
  ASSERT_TRUE(InitSeeds(kCtx, Options()));
  EXPECT_EQ(ChatLists.PrimaryAddress(3), "10.0.1.4:40003");
  // Seeds keeps the configured order, and the failed b.seed stays in the list at position 1.
  EXPECT_FALSE(Seeds.get()[1].Success);
}

TEST_F(Discovery, TwoAgainstOne) {
  dns_.zone["a.seed"] = Published(1);
  dns_.zone["b.seed"] = Published(2);
  dns_.zone["c.seed"] = Published(1);
  ASSERT_TRUE(InitSeeds(kCtx, Options()));
  EXPECT_EQ(ChatLists.PrimaryAddress(0), "10.0.1.1:40000");
}

TEST_F(Discovery, NoAgreementLeavesEmptyListsAndNoCache) {
  dns_.zone["a.seed"] = Published(1);
  dns_.zone["b.seed"] = Published(2);
  dns_.zone["c.seed"] = Published(3);
  auto got = InitSeeds(kCtx, Options());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().CodeOr(0), 4165);
  EXPECT_EQ(got.error().AsCoded().Message, "Failed to find at least three same config host.txt files on the Seeds");
  EXPECT_TRUE(AllEmpty());
  EXPECT_FALSE(fs::exists(ChatCachePath()));
}

TEST_F(Discovery, OneSeedAloneIsNotEnough) {
  dns_.zone["b.seed"] = Published(1);
  auto got = InitSeeds(kCtx, Options());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().AsCoded().Message, "Too few Seeds initialized");
  EXPECT_TRUE(AllEmpty());
  EXPECT_EQ(log_.Count("Too few Seeds initialized. It is not enough to continue"), 1);
}

TEST_F(Discovery, ASeedNamedTwiceIsOneWitness) {
  // DNS ignores case, and a final dot only marks a full name, so three of these four spell the
  // same seed. That leaves two questions, of which b.seed's fails. Each spelling has an answer
  // below, so counting them separately would produce a false majority.
  chat::config::SEEDS.set({"a.seed", "A.SEED", "b.seed", "a.seed."});
  dns_.zone["a.seed"] = Published(1);
  dns_.zone["A.SEED"] = Published(1);
  dns_.zone["a.seed."] = Published(1);
  auto got = InitSeeds(kCtx, Options());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().AsCoded().Message, "Too few Seeds initialized");
  EXPECT_EQ(dns_.asked.load(), 2);
}

TEST_F(Discovery, FreshCacheSparesTheLookups) {
  // No zone entries are set, so success can only come from the cache.
  SaveCache(kCtx, ServersOf(4));
  ASSERT_TRUE(InitSeeds(kCtx, Options()));
  EXPECT_EQ(dns_.asked.load(), 0);
  EXPECT_EQ(ChatLists.PrimaryAddress(0), "10.0.4.1:40000");
  EXPECT_TRUE(Seeds.get().empty());
  EXPECT_EQ(log_.Count("KOLVA initialized from the Cache File"), 1);
}

TEST_F(Discovery, UnusableCacheIsRewrittenFromTheSeeds) {
  // The file is new, so it is its content and not its age that makes it unusable.
  std::ofstream(ChatCachePath()) << "10.0.4.1:40000 x\n";
  for (auto name : {"a.seed", "b.seed", "c.seed"}) dns_.zone[name] = Published(1);
  ASSERT_TRUE(InitSeeds(kCtx, Options()));
  EXPECT_EQ(dns_.asked.load(), 3);
  auto cached = CheckCache(kCtx, listfile::SystemClock());
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->addresses, ServersOf(1).addresses);
}

TEST_F(Discovery, ExpiredCacheIsDeletedAndTheSeedsAsked) {
  SaveCache(kCtx, ServersOf(4));
  SeedOptions options = Options();
  // SaveCache leaves a file with the present time, so the clock is moved instead of the file. The
  // extra minute is needed because exactly seven days is still valid.
  options.now = [] { return std::chrono::system_clock::now() + 7 * 24h + 1min; };
  auto got = InitSeeds(kCtx, options);
  ASSERT_FALSE(got) << "no seed answers";
  EXPECT_EQ(dns_.asked.load(), 3);
  EXPECT_FALSE(fs::exists(ChatCachePath()));
  EXPECT_TRUE(AllEmpty());
}

TEST_F(Discovery, EarlierListsAreClearedFirst) {
  // No seed answers, so InitSeeds fails; the old servers and the active mark must not survive the
  // failure.
  ChatLists.SetPrimary(ServersOf(5));
  ChatLists.SetActive(3, true);
  ASSERT_FALSE(InitSeeds(kCtx, Options()));
  EXPECT_TRUE(AllEmpty());
  EXPECT_EQ(ChatLists.CountActive(), 0);
}

TEST_F(Discovery, PrivateListAsksNobody) {
  // All three seeds would answer, so the zero count below means that nobody was asked, not that
  // the lookups failed.
  for (auto name : {"a.seed", "b.seed", "c.seed"}) dns_.zone[name] = Published(1);
  ChatLists.SetPrimary(ServersOf(5));
  config::USE_LOCAL_KOLVAS.store(true);
  auto got = InitChatLists(kCtx, Options());
  // Reset before the assertion, which leaves the test on failure and would otherwise keep the
  // global flag set for later tests.
  config::USE_LOCAL_KOLVAS.store(false);
  ASSERT_TRUE(got);
  EXPECT_EQ(dns_.asked.load(), 0);
  EXPECT_TRUE(AllEmpty());
  EXPECT_FALSE(fs::exists(ChatCachePath()));

  ASSERT_TRUE(InitChatLists(kCtx, Options()));
  EXPECT_EQ(dns_.asked.load(), 3) << "without the private list the seeds are asked";
  EXPECT_EQ(ChatLists.PrimaryAddress(0), "10.0.1.1:40000");
}

TEST(SeedNames, BuiltInAndFromTheEnvironment) {
  EXPECT_EQ(chat::config::BuiltInSeeds().size(), 3u);
  // The .invalid domain is reserved and does not resolve, so the built-in names reach no real
  // server.
  for (const auto& name : chat::config::BuiltInSeeds()) EXPECT_TRUE(name.ends_with(".invalid")) << name;
  // Blanks around a name are trimmed and the empty piece between two commas is dropped.
  EXPECT_EQ(chat::config::ParseSeeds(" s1.test, s2.test,,s3.test "),
            (chat::config::Texts{"s1.test", "s2.test", "s3.test"}));
  EXPECT_TRUE(chat::config::ParseSeeds("").empty());
}

}  // namespace
}  // namespace bd::chatkolva
