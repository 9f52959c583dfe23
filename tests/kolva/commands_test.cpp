/*
 * Runs Echo, Detect and Pown against the 25 test servers of the network fixture and compares their
 * output, the coins and the requests that the servers received. A test first shapes the servers
 * with faults, refused connections or forgotten coins, then runs a command. The fixtures build on
 * each other: FilingTest adds a wallet and a batch callback, EncryptedTest adds a coin that keys
 * the requests, and UnknownKeyCoin makes servers lose that coin. Server faults, ledgers and
 * request counters are shared through net_, so tests with several cases clear them or use new
 * serial numbers in between.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "internal/kolva/commands.h"
#include "internal/kolva/detect.h"
#include "internal/kolva/echo.h"
#include "internal/kolva/pown.h"
#include "internal/wallets/wallet.h"
#include "tests/kolva/net_fixture.h"

namespace bd::kolva::testing {
namespace {

using std::chrono::milliseconds;

testnet::Faults Status(uint8_t status) {
  testnet::Faults f;
  f.status = status;
  return f;
}

using CommandsTest = NetTest;

TEST_F(CommandsTest, EchoReportsOnlineServersLettersAndLatencies) {
  testnet::Faults slow;
  slow.delay = milliseconds(5);
  for (int i = 0; i < 20; ++i) net_->SetFaults(i, slow);
  // An answer with RESPONSE_STATUS_ECHO_SUCCESS is expected to read as an error, letter 'e', so
  // the name must not be taken for the status on which Echo passes a server.
  for (int i = 20; i < 23; ++i) net_->SetFaults(i, Status(RESPONSE_STATUS_ECHO_SUCCESS));
  for (int i = 23; i < 25; ++i) Refuse(i);
  const EchoOutput out = Echo(NewServant(nullptr)).Run(kCtx);
  EXPECT_EQ(out.Online, 20);
  EXPECT_EQ(out.PownString, std::string(20, 'p') + "eee" + "nn");
  // Only a lower bound, taken from the delay set above; a busy machine may well take longer.
  for (int i = 0; i < 20; ++i) EXPECT_GE(out.Latencies[i], 5) << i;
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(out.PownArray[i], i < 20   ? config::KOLVA_STATUS_PASS
                                : i < 23 ? config::KOLVA_STATUS_ERROR
                                         : config::KOLVA_STATUS_NORESPONSE)
        << i;
  }
  EXPECT_EQ(out.Latencies[23], 0);
  EXPECT_EQ(out.Latencies[24], 0);
  std::vector<std::string> keys;
  // Kept in a named variable because items() refers to the object it is called on; a temporary
  // would be gone before the loop ran.
  const auto json = out.Json();
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  // The order counts as well as the names. A JSON type that sorts its keys would put "latencies"
  // first and fail here.
  EXPECT_EQ(keys, (std::vector<std::string>{"online", "pownstring", "pownarray", "latencies"}));
  // The statuses by their numbers.
  std::string numbers = "[";
  for (int i = 0; i < 25; ++i) numbers += std::string(i == 0 ? "" : ",") + (i < 20 ? "1" : i < 23 ? "2" : "4");
  EXPECT_EQ(json["pownarray"].dump(), numbers + "]");
}

TEST_F(CommandsTest, EchoReportsAnExcludedServerAsUntried) {
  KolvaList.SetActive(8, false);
  const EchoOutput out = Echo(NewServant(nullptr)).Run(kCtx);
  EXPECT_EQ(out.PownArray[8], config::KOLVA_STATUS_UNTRIED);
  EXPECT_EQ(out.PownString[8], 'u');
  EXPECT_EQ(out.Latencies[8], 0);
  EXPECT_EQ(out.Online, 24);
}

// Passes and fails count as valid answers, errors and silence do not, and 13 valid answers make a
// quorum. The grade is a separate matter: 14 passes with 11 fails give fracked, while 13 passes
// with 12 fails give counterfeit. The case with 12 passes and 13 errors has no quorum, yet its
// coin is still graded limbo.
TEST_F(CommandsTest, QuorumAndGradingOverTheSockets) {
  struct Case {
    const char* name;
    // The four counts must add up to 25, since each server gets exactly one role and one letter.
    int pass, fail, error, silent;  // silent: no connection
    bool quorum;
    config::Grade grade;
  };
  const Case cases[] = {
      {"13 valid, 12 no response: quorum, limbo", 13, 0, 0, 12, true, config::COIN_STATUS_LIMBO},
      {"12 valid, 13 errors: no quorum", 12, 0, 13, 0, false, config::COIN_STATUS_LIMBO},
      {"14 pass, 11 no response: authentic", 14, 0, 0, 11, true, config::COIN_STATUS_AUTHENTIC},
      {"14 pass, 11 fail: fracked", 14, 11, 0, 0, true, config::COIN_STATUS_FRACKED},
      {"13 pass, 12 fail: counterfeit", 13, 12, 0, 0, true, config::COIN_STATUS_COUNTERFEIT},
      {"13 pass, 11 fail, 1 error: limbo", 13, 11, 1, 0, true, config::COIN_STATUS_LIMBO},
  };
  uint32_t sn = 5000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second case leaves errors on servers 12 to 24, and the third needs servers 12 and 13 to
    // pass.
    net_->ClearFaults();
    // A new serial number for each case, so that a coin forgotten by some servers in one case does
    // not turn up in the next.
    auto coins = Coins(1, 2, sn++);
    std::string letters;
    // Runs on through all four loops, so the roles fall on consecutive servers: with 13 passes, 11
    // fails and 1 error, servers 0-12 pass, 13-23 fail and 24 gives the error.
    int server = 0;
    for (int k = 0; k < c.pass; ++k, ++server) letters += 'p';
    for (int k = 0; k < c.fail; ++k, ++server) {
      Forget(coins[0], server);
      letters += 'f';
    }
    for (int k = 0; k < c.error; ++k, ++server) {
      net_->SetFaults(server, Status(RESPONSE_STATUS_PAGE_NOT_FOUND));
      letters += 'e';
    }
    for (int k = 0; k < c.silent; ++k, ++server) {
      Refuse(server);
      letters += 'n';
    }
    Detect detect(NewServant(nullptr));
    const auto batch = detect.ProcessDetect(kCtx, coins);
    EXPECT_EQ(!batch.quorumError.has_value(), c.quorum);
    if (batch.quorumError) {
      EXPECT_EQ(batch.quorumError->AsProgramError()->Message, "Not enough valid responses from the KOLVA servers");
    }
    EXPECT_EQ(coins[0].GetPownString(), letters);
    EXPECT_EQ(coins[0].GetGradeStatus(), c.grade);
    ASSERT_EQ(batch.output.Coins.size(), 1u);
    EXPECT_EQ(batch.output.Coins[0].PownString, letters);
  }
}

// Files each batch into the wallet "W" of a store in the test's root folder.
class FilingTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    ASSERT_TRUE(wallets::Init(kCtx));
    ASSERT_TRUE(wallets::CreateWallet(kCtx, "W", "", ""));
    wallet_ = wallets::Load(kCtx, "W", false).value();
  }
  BatchFunc Filing() {
    // The callback holds this, so it must not be called after the test object is gone. The size is
    // noted before the wallet is updated, so a batch counts even when filing fails.
    return [this](const logger::Context& ctx, std::span<brisel::Brisel> batch) -> perror::Result<> {
      batches_.push_back(batch.size());
      return wallet_.UpdateStatusForNewCoin(ctx, batch);
    };
  }
  wallets::Wallet wallet_;
  std::vector<size_t> batches_;
};

TEST_F(FilingTest, PownReplacesNumbersOnlyWhereServersPassedAndFilesEveryBatch) {
  config::MAX_NOTES_TO_SEND = 4;
  auto coins = Coins(10);
  // Pown changes the coins in place, so the old and proposed numbers have to be copied first.
  const auto before = coins;
  // 0-18 pass every coin, 19 only the odd ones (a bitmap), 20-24 none.
  for (size_t k = 0; k < coins.size(); k += 2) Forget(coins[k], 19);
  for (const auto& c : coins) {
    for (int s = 20; s < 25; ++s) Forget(c, s);
  }
  Watcher watcher;
  Pown pown(NewServant(watcher.channel));
  pown.batchFunction = Filing();
  const PownOutput out = pown.Run(kCtx, coins);
  const auto progress = watcher.Stop();

  // Ten coins at no more than 4 a batch.
  EXPECT_EQ(batches_, (std::vector<size_t>{4, 4, 2}));
  // 3 batches times 25 servers.
  EXPECT_EQ(progress.size(), 75u);
  EXPECT_TRUE(out.Details.empty());
  ASSERT_TRUE(out.Coins);
  EXPECT_EQ(out.Coins->size(), 10u);
  EXPECT_EQ(out.TotalCoins, 10 * coins[0].GetValue());
  // Odd coins get 20 passes and 5 fails, even ones 19 and 6, so both kinds end up fracked.
  EXPECT_EQ(out.TotalFracked, out.TotalCoins);
  for (size_t k = 0; k < coins.size(); ++k) {
    SCOPED_TRACE("coin " + std::to_string(k));
    const auto& c = coins[k];
    EXPECT_EQ(c.GetGradeStatus(), config::COIN_STATUS_FRACKED);
    for (int s = 0; s < 25; ++s) {
      const bool passed = s < 19 || (s == 19 && k % 2 == 1);
      // A server that passed the coin now holds the proposed number, so the coin must take it over
      // for that server alone. Where the server did not pass it, the old number has to stay.
      EXPECT_EQ(c.Ans[s], passed ? before[k].Pans[s] : before[k].Ans[s]) << "server " << s;
      if (passed) {
        EXPECT_EQ(*net_->LedgerOf(s).Get(c.Denomination, c.Sn), c.Ans[s]);
      }
    }
  }
  // The wallet holds every coin under its new numbers.
  auto filed = wallet_.ReadCoinsInFolder(kCtx, wallets::kFracked);
  ASSERT_TRUE(filed);
  ASSERT_EQ(filed->Coins.size(), 10u);
  for (const auto& f : filed->Coins) {
    // Matched by serial number, so the test does not depend on the order in which the folder is
    // read.
    auto same = std::find_if(coins.begin(), coins.end(), [&](const brisel::Brisel& c) { return c.Sn == f.Sn; });
    ASSERT_NE(same, coins.end());
    EXPECT_EQ(f.Ans, same->Ans);
  }
}

// Four coins go out in two batches. The callback of the first one breaks 13 servers, which leaves
// 12 valid answers for the second, one short of a quorum. Detect then skips the callback and
// counts the batch as unknown, while Pown still calls it and counts the batch as limbo.
TEST_F(FilingTest, BatchWithoutQuorumIsFiledByPownButNotByDetect) {
  config::MAX_NOTES_TO_SEND = 2;
  // After the first batch, 13 servers start to answer with errors.
  auto breakNetwork = [this] {
    for (int i = 0; i < 13; ++i) net_->SetFaults(i, Status(RESPONSE_STATUS_PAGE_NOT_FOUND));
  };
  {
    SCOPED_TRACE("Detect");
    auto coins = Coins(4, 0, 100);
    Detect detect(NewServant(nullptr));
    detect.batchFunction = [&](const logger::Context&, std::span<brisel::Brisel> batch) -> perror::Result<> {
      batches_.push_back(batch.size());
      // Called from inside the callback, so the fault falls between the batches: the first is
      // already judged and the second not yet sent.
      breakNetwork();
      return {};
    };
    auto out = detect.Run(kCtx, coins);
    ASSERT_TRUE(out);
    EXPECT_EQ(batches_, (std::vector<size_t>{2}));
    EXPECT_EQ(out->Coins.size(), 4u);
    EXPECT_EQ(out->TotalAuthentic, 2 * coins[0].GetValue());
    EXPECT_EQ(out->TotalUnknown, 2 * coins[0].GetValue());
    ASSERT_TRUE(out->Details);
    ASSERT_EQ(out->Details->size(), 1u);
    // A batch without quorum adds an entry that holds no list, which becomes null in the JSON. A
    // failed callback adds a list of messages instead.
    EXPECT_FALSE(out->Details->front().has_value());
    EXPECT_EQ(out->Json()["details"].dump(), "[null]");
    EXPECT_EQ(out->Coins[3].Result, "Limbo");  // 12 passes, graded all the same
  }
  // The servers must be whole again and the recorded sizes gone, or the first batch of Pown would
  // already lack a quorum.
  net_->ClearFaults();
  batches_.clear();
  {
    SCOPED_TRACE("Pown");
    auto coins = Coins(4, 0, 200);
    Pown pown(NewServant(nullptr));
    pown.batchFunction = [&](const logger::Context&, std::span<brisel::Brisel> batch) -> perror::Result<> {
      batches_.push_back(batch.size());
      breakNetwork();
      return {};
    };
    const PownOutput out = pown.Run(kCtx, coins);
    EXPECT_EQ(batches_, (std::vector<size_t>{2, 2}));
    EXPECT_EQ(out.TotalAuthentic, 2 * coins[0].GetValue());
    EXPECT_EQ(out.TotalLimbo, 2 * coins[0].GetValue());
    EXPECT_EQ(out.TotalUnknown, 0u);
    ASSERT_EQ(out.Details.size(), 1u);
    EXPECT_FALSE(out.Details.front().has_value());
  }
}

// The batch passes at the servers and then fails in the callback, so its value is counted twice,
// as authentic and as unknown. The totals therefore add up to more than the three coins are worth.
TEST_F(FilingTest, FailedCallbackCountsTheBatchAsUnknownTooAndDetailsIt) {
  auto coins = Coins(3);
  Pown pown(NewServant(nullptr));
  pown.batchFunction = [](const logger::Context&, std::span<brisel::Brisel>) -> perror::Result<> {
    return perror::Fail(perror::ERROR_COIN_ALREADY_EXISTS, "Coin already exists");
  };
  const PownOutput out = pown.Run(kCtx, coins);
  const uint64_t value = 3 * coins[0].GetValue();
  EXPECT_EQ(out.TotalAuthentic, value);
  EXPECT_EQ(out.TotalUnknown, value);
  ASSERT_EQ(out.Details.size(), 1u);
  ASSERT_TRUE(out.Details[0]);
  // The callback's single error is repeated for each of the 25 servers.
  EXPECT_EQ(out.Details[0]->size(), 25u);
  EXPECT_EQ(out.Details[0]->front(), "ProgramCode#4128: Coin already exists");
}

// With nothing to send, Pown returns an output of zeros, with null for the coins and an empty list
// of details, while Detect returns an error. Neither sends a request.
TEST_F(CommandsTest, NoCoins) {
  std::vector<brisel::Brisel> none;
  const PownOutput pown = Pown(NewServant(nullptr)).Run(kCtx, none);
  EXPECT_EQ(pown.TotalCoins, 0u);
  EXPECT_FALSE(pown.Coins);
  EXPECT_EQ(pown.Json().dump(),
            R"({"total":0,"authentic":0,"fracked":0,"limbo":0,"counterfeit":0,"unknown":0,)"
            R"("wrong_type":0,"already_exists":0,"coins":null,"details":[]})");
  auto detect = Detect(NewServant(nullptr)).Run(kCtx, none);
  ASSERT_FALSE(detect);
  EXPECT_EQ(detect.error().AsProgramError()->Code, perror::ERROR_NO_COINS);
  EXPECT_EQ(detect.error().AsProgramError()->Message, "No coins to detect");
  for (int i = 0; i < kServers; ++i) EXPECT_EQ(net_->Requests(i), 0);
}

TEST_F(CommandsTest, BatchIsSplitWhereItsLengthFieldWouldOverflow) {
  // Set above the number of coins, so that only the length limit can split the batch.
  config::MAX_NOTES_TO_SEND = 2000;
  // A coin takes 37 bytes, and 18 more bytes go with each batch. 1770 coins come to 65508 bytes,
  // but 1771 come to 65545, more than the 65535 that fit in 16 bits.
  auto coins = Coins(1771);
  const PownOutput out = Pown(NewServant(nullptr)).Run(kCtx, coins);
  EXPECT_EQ(out.TotalAuthentic, out.TotalCoins);
  for (int i = 0; i < kServers; ++i) EXPECT_EQ(net_->Requests(i), 2);
  const auto last = net_->LastRequest(0);
  EXPECT_EQ(last.size(), 32u + 16 + 37 + 2);  // the 1771st coin alone
}

// A "Default" wallet whose coin keys every request.
class EncryptedTest : public FilingTest {
 protected:
  void SetUp() override {
    FilingTest::SetUp();
    // Serial number 77 fits in one byte, so the tests can recognise this coin on the wire by byte
    // 21 alone.
    key_ = Coins(1, 3, 77).front();
    auto def = wallets::Load(kCtx, wallets::kDefaultWallet, false);
    ASSERT_TRUE(def);
    ASSERT_TRUE(def->SaveCoin(kCtx, key_, wallets::kBank));
  }
  brisel::Brisel key_;
};

TEST_F(EncryptedTest, RequestsAndAnswersAreEncryptedWithTheDefaultWalletsCoin) {
  const EchoOutput echo = Echo(NewServant(nullptr)).Run(kCtx);
  EXPECT_EQ(echo.PownString, std::string(25, 'p'));
  const auto wire = net_->LastRequest(0);
  EXPECT_EQ(wire[16], config::ENCRYPTION_TYPE_AES);
  EXPECT_EQ(wire[17], key_.Denomination);
  EXPECT_EQ(wire[21], 77);

  // A bitmap answer comes back encrypted and is read right.
  auto coins = Coins(3, 1, 900);
  // Only the middle coin is forgotten, so these 15 servers have mixed results to report and must
  // answer coin by coin.
  for (int s = 10; s < 25; ++s) Forget(coins[1], s);
  auto out = Detect(NewServant(nullptr)).Run(kCtx, coins);
  ASSERT_TRUE(out);
  EXPECT_EQ(coins[0].GetPownString(), std::string(25, 'p'));
  EXPECT_EQ(coins[1].GetPownString(), std::string(10, 'p') + std::string(15, 'f'));
  EXPECT_EQ(coins[1].GetGradeStatus(), config::COIN_STATUS_COUNTERFEIT);
}

// Servers that do not know the coin keying the requests answer 34: they
// are asked once more, keyed by another coin of "Default" or in the clear
// when it has none, and their second answers count.
struct UnknownKey {
  const char* name;
  int unknownAt;       // the first servers that do not know the key coin
  bool anotherCoin;    // "Default" holds a second coin
  bool always34;       // those servers answer 34 to anything
};

// GoogleTest finds this function by argument-dependent lookup and prints the case's name in place
// of the raw bytes of the struct.
void PrintTo(const UnknownKey& c, std::ostream* os) { *os << c.name; }

class UnknownKeyCoin : public EncryptedTest, public ::testing::WithParamInterface<UnknownKey> {};

TEST_P(UnknownKeyCoin, IsAskedOnceMoreKeyedOtherwise) {
  const auto& c = GetParam();
  brisel::Brisel other;
  if (c.anotherCoin) {
    other = Coins(1, 2, 88).front();
    auto def = wallets::Load(kCtx, wallets::kDefaultWallet, false);
    ASSERT_TRUE(def->SaveCoin(kCtx, other, wallets::kBank));
    // "Default" now holds two coins, but the first request has to be keyed by 77 for the retry to
    // mean anything, so that coin is recorded as the cached choice.
    ASSERT_TRUE(def->SaveCachedEncryption(kCtx, key_.Denomination, key_.Sn));
  }
  for (int s = 0; s < c.unknownAt; ++s) {
    if (c.always34) {
      net_->SetFaults(s, {.status = testnet::kStatusEncryption});
    } else {
      net_->LedgerOf(s).Set(key_.Denomination, key_.Sn, testnet::Number{});  // given up at the servers
    }
  }
  auto coins = Coins(3, 1, 900);
  // Drops whatever was counted during preparation; the counts below are to cover Detect alone.
  net_->ResetCounters();
  auto out = Detect(NewServant(nullptr)).Run(kCtx, coins);
  // The letter comes from the second answer: 'p' once another key or none is used, 'e' where the
  // server says 34 again.
  const std::string asked = std::string(c.unknownAt, c.always34 ? 'e' : 'p') + std::string(25 - c.unknownAt, 'p');
  EXPECT_EQ(coins[0].GetPownString(), asked);
  // When all 25 servers keep answering 34 there is no valid answer and no quorum, so success is
  // demanded only of the other cases.
  if (!c.always34) {
    EXPECT_TRUE(out) << out.error().Text();
  }
  for (int s = 0; s < 25; ++s) {
    // One retry at most, and only for the servers that answered 34. LastRequest below is thus the
    // retry for those servers and the first request for the others.
    EXPECT_EQ(net_->Requests(s), s < c.unknownAt ? 2 : 1) << "server " << s;
    const auto wire = net_->LastRequest(s);
    if (s >= c.unknownAt) {
      EXPECT_EQ(wire[21], 77) << "server " << s;
    } else if (c.anotherCoin) {
      EXPECT_EQ(wire[16], config::ENCRYPTION_TYPE_AES) << "server " << s;
      EXPECT_EQ(wire[21], 88) << "server " << s;
    } else {
      EXPECT_EQ(wire[16], config::ENCRYPTION_TYPE_NONE) << "server " << s;
    }
  }
}

// The names become part of the test names, so they must be unique and made of letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnknownKeyCoin,
    ::testing::Values(UnknownKey{"AllServersKeyedByAnotherCoin", 25, true, false},
                      UnknownKey{"AllServersInTheClear", 25, false, false},
                      UnknownKey{"FiveServersInTheClear", 5, false, false},
                      UnknownKey{"FiveServersKeyedByAnotherCoin", 5, true, false},
                      // A server that answers 34 again is not asked a third time.
                      UnknownKey{"AnsweredAgainFiveServers", 5, true, true},
                      UnknownKey{"AnsweredAgainEveryServer", 25, false, true}),
    [](const ::testing::TestParamInfo<UnknownKey>& info) { return std::string(info.param.name); });

TEST_F(EncryptedTest, NoNumberReachesTheLog) {
  ASSERT_TRUE(logger::Init(root_.string(), false));
  auto coins = Coins(2);
  // Pown replaces numbers in the coins, so the old ones can be searched for only if they are
  // copied beforehand.
  const auto before = coins;
  Pown pown(NewServant(nullptr));
  pown.batchFunction = Filing();
  pown.Run(kCtx, coins);
  ASSERT_TRUE(Detect(NewServant(nullptr)).Run(kCtx, coins));
  // Closes the log before it is read, so that no line is still waiting to be written.
  logger::Shutdown();

  std::ifstream f(root_ / "main.log");
  std::stringstream text;
  text << f.rdbuf();
  const std::string log = text.str();
  // Shows that the log was really written; the search below would also succeed on an empty file.
  ASSERT_NE(log.find("Pown"), std::string::npos);
  std::vector<std::string> secrets;
  for (const auto& n : key_.Ans) secrets.push_back(brisel::NumberHex(n));
  for (const auto& c : before) {
    for (const auto& n : c.Ans) secrets.push_back(brisel::NumberHex(n));
    for (const auto& n : c.Pans) secrets.push_back(brisel::NumberHex(n));
  }
  for (const auto& s : secrets) EXPECT_EQ(log.find(s), std::string::npos) << "a number is in the log";
}

}  // namespace
}  // namespace bd::kolva::testing
