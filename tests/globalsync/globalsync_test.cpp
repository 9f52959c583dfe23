/*
 * Runs the syncer against 25 simulated coin servers and checks which serial numbers it creates,
 * frees or leaves alone. A test first puts numbers straight into the servers' ledgers, then breaks
 * or excludes servers or replaces a command's handler, and only then runs GlobalSync or
 * GlobalDelete. The outcome is judged from three sides: the returned totals and map, the ledgers
 * afterwards, and the number of requests the servers took. Servers are filled from index 0 and
 * broken from a chosen index up, so the expected votes and bit masks follow from the two counts.
 */
#include "internal/globalsync/globalsync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <vector>

#include "tests/kolva/sn/issuer_fixture.h"

namespace bd::globalsync::testing {
namespace {

using kolva::testing::kCtx;

constexpr uint8_t kDen0 = 0;
constexpr size_t kIndex0 = 8;  // of denomination 0 in AllDenominations
constexpr uint8_t kGroupStable = 3;
constexpr uint8_t kCreate = 130;
constexpr uint8_t kFree = 150;

// The body of a create or free request: session id, admin key, 5 bytes a coin.
size_t CoinsIn(const testnet::Request& r) { return (r.body.size() - 20) / 5; }

// The cases sit on both sides of each boundary: with 25 answers 11 votes create and 10 free, with
// 20 it is 9 and 8, with 13 it is 5 and 4. The boundary is no fixed share: 5 of 13 (38%) creates
// while 8 of 20 (40%) frees.
TEST(Decide, VotesAgainstTheAnsweringServers) {
  struct Case {
    int votes, maxVotes;
    Decision want;
  };
  const Case cases[] = {
      {25, 25, Decision::Keep},   {24, 25, Decision::Create}, {11, 25, Decision::Create},
      {10, 25, Decision::Free},   {1, 25, Decision::Free},    {20, 20, Decision::Keep},
      {9, 20, Decision::Create},  {8, 20, Decision::Free},    {13, 13, Decision::Keep},
      {5, 13, Decision::Create},  {4, 13, Decision::Free},
  };
  for (const auto& c : cases) EXPECT_EQ(Decide(c.votes, c.maxVotes), c.want) << c.votes << " of " << c.maxVotes;
}

class GlobalSyncTest : public kolva::testing::IssuerTest {
 protected:
  // The first `servers` servers hold the number.
  void HoldOn(int servers, uint32_t sn, uint8_t den = kDen0) {
    // This writes the ledger without a request, so it does not disturb the request counts the
    // tests check.
    for (int i = 0; i < servers; ++i) issuer_->Hold(i, den, sn);
  }
  // How many of the first `among` servers hold the number.
  int Holders(uint32_t sn, uint8_t den = kDen0, int among = testnet::kServers) const {
    int n = 0;
    for (int i = 0; i < among; ++i) n += issuer_->Holds(i, den, sn) ? 1 : 0;
    return n;
  }
  // Servers from..24 answer every request with an error status.
  void Broken(int from) {
    // Only the answers fail; what the server holds stays in its ledger and can still be checked
    // with Holders.
    testnet::Faults f;
    f.status = 200;
    for (int i = from; i < testnet::kServers; ++i) net_->SetFaults(i, f);
  }
  // Counts the coins of each create (or free) request that server 0 takes,
  // and fails the ones whose number (from 1) `failing` names. A `light`
  // server answers a create with numbers of zeros and keeps no ledger.
  std::shared_ptr<std::vector<size_t>> Record(uint8_t command, int failing = 0, bool light = false) {
    // The handler outlives this call and fills the vector during the sync, so both sides share it.
    auto sizes = std::make_shared<std::vector<size_t>>();
    // Requests are counted per server, so `failing` = 2 fails the second request on all 25
    // servers, in whatever order they are reached. Counts start at 1, so the default 0 fails none.
    auto seen = std::make_shared<std::array<std::atomic<int>, testnet::kServers>>();
    // A local copy lets the handler capture the issuer itself and not the fixture's `this`.
    auto issuer = issuer_;
    net_->Register(kGroupStable, command,
                   [=](testnet::ServerView s, const testnet::Request& r) -> testnet::Answer {
                     const int n = ++(*seen)[s.index];
                     // One server stands for all; recording each of them would give 25 entries for
                     // one chunk.
                     if (s.index == 0) sizes->push_back(CoinsIn(r));
                     if (n == failing) return {testnet::kStatusFail, {}};
                     if (light) return {testnet::kStatusSuccess, testnet::Bytes(16 * CoinsIn(r), 0)};
                     return command == kCreate ? issuer->Create(s, r) : issuer->Free(s, r);
                   });
    return sizes;
  }
};

TEST_F(GlobalSyncTest, RepairsByTheVotesOfAllTwentyFive) {
  HoldOn(25, 100);
  HoldOn(24, 101);
  HoldOn(11, 102);
  HoldOn(10, 103);
  HoldOn(1, 104);
  kolva::testing::Watcher watcher;
  GlobalSyncer syncer(watcher.channel);
  auto out = syncer.GlobalSync(kCtx, false, kDen0);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->FailedKOLVAs, 0u);
  // Totals count coins, not servers: 101 lacked one server and 102 fourteen, yet together they
  // count 2.
  EXPECT_EQ(out->TotalCreated, 2u);
  EXPECT_EQ(out->TotalDeleted, 2u);
  EXPECT_EQ(Holders(100), 25);
  EXPECT_EQ(Holders(101), 25);
  EXPECT_EQ(Holders(102), 25);
  EXPECT_EQ(Holders(103), 0);
  EXPECT_EQ(Holders(104), 0);
  // One read, one create and one free request, each answered by all 25.
  EXPECT_EQ(TotalRequests(), 75);
  EXPECT_EQ(watcher.Stop().size(), 75u);

  // The map shows the servers as they were read.
  const auto j = out->Json();
  ASSERT_EQ(j["map"].size(), 15u);
  const auto& m = j["map"][kIndex0];
  EXPECT_EQ(m.size(), 5u);
  // Bit i stands for server i, so a number on the first n servers reads (1 << n) - 1. 101 still
  // shows 24 bits here although the repair has put it on all 25.
  EXPECT_EQ(m["100"], (1u << 25) - 1);
  EXPECT_EQ(m["101"], (1u << 24) - 1);
  EXPECT_EQ(m["102"], (1u << 11) - 1);
  EXPECT_EQ(m["103"], (1u << 10) - 1);
  EXPECT_EQ(m["104"], 1u);
  EXPECT_EQ(j["map"][0].size(), 0u);
  EXPECT_EQ(j["total_created"], 2);
  EXPECT_EQ(j["total_deleted"], 2);
  EXPECT_EQ(j["failed_kolvas"], 0);
}

TEST_F(GlobalSyncTest, FiveServersWithoutAnAnswerLowerTheThresholds) {
  HoldOn(20, 200);
  // Nine votes of 20 create, while against all 25 even ten would free; this number therefore shows
  // that silent servers are not counted as votes against.
  HoldOn(9, 201);
  HoldOn(8, 202);
  Broken(20);
  GlobalSyncer syncer(nullptr);
  auto out = syncer.GlobalSync(kCtx, false, kDen0);
  ASSERT_TRUE(out) << out.error().Text();
  // Bits 20 to 24, the five broken servers.
  EXPECT_EQ(out->FailedKOLVAs, 0x1F00000u);
  // The 20 that answer pass the new coin: enough to count it.
  EXPECT_EQ(out->TotalCreated, 1u);
  EXPECT_EQ(out->TotalDeleted, 1u);
  EXPECT_EQ(Holders(200, kDen0, 20), 20);
  EXPECT_EQ(Holders(201, kDen0, 20), 20);
  EXPECT_EQ(Holders(202, kDen0, 20), 0);
}

TEST_F(GlobalSyncTest, ThirteenServersWithoutAnAnswerStopAfterTheRead) {
  HoldOn(3, 300);
  // Servers 12 to 24 fail, which leaves 12 answers, one fewer than a sync needs.
  Broken(12);
  GlobalSyncer syncer(nullptr);
  auto out = syncer.GlobalSync(kCtx, false, kDen0);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().AsCoded().Code, perror::ERROR_CONNECT);
  EXPECT_EQ(out.error().AsCoded().Message, "Too few KOLVA available");
  // One request each is the read; no create or free may follow it, or numbers would be freed on
  // too few votes.
  for (int i = 0; i < testnet::kServers; ++i) EXPECT_EQ(net_->Requests(i), 1) << i;
  EXPECT_EQ(Holders(300), 3);

  // Twelve without an answer still sync.
  net_->ClearFaults();
  // The earlier faults had to be cleared first, since Broken only adds faults and server 12 would
  // have stayed broken.
  Broken(13);
  EXPECT_TRUE(syncer.GlobalSync(kCtx, false, kDen0));
}

TEST_F(GlobalSyncTest, AReadOnlyRunOnlyReports) {
  HoldOn(24, 400);
  HoldOn(2, 401);
  Broken(24);
  GlobalSyncer syncer(nullptr);
  auto out = syncer.GlobalSync(kCtx, true, kDen0);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->TotalCreated, 0u);
  EXPECT_EQ(out->TotalDeleted, 0u);
  EXPECT_EQ(out->FailedKOLVAs, 1u << 24);
  const auto j = out->Json();
  EXPECT_EQ(j["map"][kIndex0]["400"], (1u << 24) - 1);
  EXPECT_EQ(j["map"][kIndex0]["401"], 3u);
  // 25 requests are the read alone, so the missing copy of 400 and the stray 401 are both left as
  // they are.
  EXPECT_EQ(TotalRequests(), 25);
  EXPECT_EQ(Holders(400), 24);
  EXPECT_EQ(Holders(401), 2);
}

TEST_F(GlobalSyncTest, OtherDenominationsInTheAnswerAreSyncedUnderTheirOwn) {
  // The servers answer the records of every denomination they hold.
  auto issuer = issuer_;
  net_->Register(kGroupStable, 160, [=](testnet::ServerView s, const testnet::Request& r) {
    testnet::Request other = r;
    // The last byte of the request body selects the denomination, so the second call yields the
    // records of denomination 1, which are appended to those asked for.
    other.body.back() = 1;
    auto a = issuer->AllSNs(s, r);
    auto b = issuer->AllSNs(s, other);
    a.body.insert(a.body.end(), b.body.begin(), b.body.end());
    return a;
  });
  HoldOn(25, 10);
  HoldOn(20, 11, 1);
  GlobalSyncer syncer(nullptr);
  auto out = syncer.GlobalSync(kCtx, false, kDen0);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->TotalCreated, 1u);
  // The repair must go out under denomination 1, not under the requested 0; 20 votes of 25 create
  // the number on the last five servers.
  EXPECT_EQ(Holders(11, 1), 25);
  EXPECT_EQ(out->Json()["map"][kIndex0 + 1]["11"], (1u << 20) - 1);
}

TEST_F(GlobalSyncTest, CreatesGoInChunksOfFiveThousandInOrder) {
  // Eleven votes of 25: to be created.
  for (uint32_t sn = 1; sn <= 12001; ++sn) HoldOn(11, sn);
  // Light servers spare the ledger work for 12001 coins; the sizes and the total are all this test
  // needs.
  auto sizes = Record(kCreate, 0, true);
  GlobalSyncer syncer(nullptr);
  auto out = syncer.GlobalSync(kCtx, false, kDen0);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(*sizes, (std::vector<size_t>{5000, 5000, 2001}));
  EXPECT_EQ(out->TotalCreated, 12001u);
}

TEST_F(GlobalSyncTest, AFailedChunkIsLeftOutAndTheNextGoesOn) {
  for (uint32_t sn = 1; sn <= 121; ++sn) HoldOn(24, sn);
  for (uint32_t sn = 201; sn <= 203; ++sn) HoldOn(2, sn);
  auto sizes = Record(kCreate, 2);
  GlobalSyncer syncer(nullptr);
  syncer.chunkSize = 50;
  auto out = syncer.GlobalSync(kCtx, false, kDen0);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(*sizes, (std::vector<size_t>{50, 50, 21}));
  // The second chunk, 51 to 100, fails on every server, so 50 + 21 coins count and 51 stays on its
  // 24 servers.
  EXPECT_EQ(out->TotalCreated, 71u);
  EXPECT_EQ(Holders(50), 25);
  EXPECT_EQ(Holders(51), 24);
  EXPECT_EQ(Holders(121), 25);
  // The frees come after the creates.
  EXPECT_EQ(out->TotalDeleted, 3u);
  EXPECT_EQ(Holders(201), 0);
}

TEST_F(GlobalSyncTest, ThirteenExcludedServersStopBothBeforeAnythingIsSent) {
  HoldOn(3, 300);
  for (int i = 0; i < 13; ++i) kolva::KolvaList.SetActive(i, false);
  GlobalSyncer syncer(nullptr);
  // Both calls run before the first check, as the list is built first. With 12 active servers left
  // the refusal comes without a read, unlike servers that are asked and fail.
  for (const auto& out : {syncer.GlobalSync(kCtx, false, kDen0), syncer.GlobalDelete(kCtx)}) {
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().AsCoded().Code, perror::ERROR_CONNECT);
  }
  EXPECT_EQ(TotalRequests(), 0);
  // Twelve excluded servers leave enough.
  kolva::KolvaList.SetActive(0, true);
  EXPECT_TRUE(syncer.GlobalSync(kCtx, true, kDen0));
}

TEST_F(GlobalSyncTest, TheAdminKeyIsNeeded) {
  config::ADMIN_KEY.set("");
  GlobalSyncer syncer(nullptr);
  auto out = syncer.GlobalSync(kCtx, true, kDen0);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().AsCoded().Code, perror::ERROR_INTERNAL);
  // Even a read-only run needs the key, and its absence is found before any request.
  EXPECT_EQ(TotalRequests(), 0);
}

TEST_F(GlobalSyncTest, ABitmapBeyondTheLimitFailsItsServer) {
  HoldOn(25, 5000);
  GlobalSyncer syncer(nullptr);
  // One bit per serial number: 5000 lies in byte 625, beyond 100 bytes but within the 1000 set
  // below. All 25 servers hold it, so all fail and too few remain.
  syncer.limits.perServerBytes = 100;  // serial numbers below 800
  auto out = syncer.GlobalSync(kCtx, true, kDen0);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().AsCoded().Message, "Too few KOLVA available");
  syncer.limits.perServerBytes = 1000;
  out = syncer.GlobalSync(kCtx, true, kDen0);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->FailedKOLVAs, 0u);
}

TEST_F(GlobalSyncTest, GlobalDeleteFreesItsListAndSaysHowMany) {
  for (uint32_t sn : kDeleteSns) HoldOn(25, sn, kDeleteDenomination);
  // A number of the same denomination outside the list, which must survive the delete.
  HoldOn(25, 65539, kDeleteDenomination);
  auto sizes = Record(kFree);
  GlobalSyncer syncer(nullptr);
  auto out = syncer.GlobalDelete(kCtx);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(*sizes, (std::vector<size_t>{36}));
  EXPECT_EQ(out->TotalDeleted, 36u);
  for (uint32_t sn : kDeleteSns) EXPECT_EQ(Holders(sn, kDeleteDenomination), 0) << sn;
  EXPECT_EQ(Holders(65539, kDeleteDenomination), 25);
  const auto j = out->Json();
  EXPECT_EQ(j["total_created"], 0);
  EXPECT_EQ(j["total_deleted"], 36);
  EXPECT_EQ(j["failed_kolvas"], 0);
  EXPECT_TRUE(j["map"].is_null());
}

TEST_F(GlobalSyncTest, AFailedGlobalDeleteReportsItsError) {
  for (uint32_t sn : kDeleteSns) HoldOn(25, sn, kDeleteDenomination);
  // The 13 broken servers are still active, so the delete is sent and fails for lack of passing
  // answers, with another code than the refusal before sending.
  Broken(12);
  GlobalSyncer syncer(nullptr);
  auto out = syncer.GlobalDelete(kCtx);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().AsCoded().Code, perror::ERROR_KOLVA_QUORUM);
}

}  // namespace
}  // namespace bd::globalsync::testing
