#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "internal/chat/tarnelvaults/tarnelvaults.h"
#include "internal/chatkolva/commands.h"
#include "internal/chatkolva/frame.h"
#include "internal/utils/utils.h"
#include "tests/chatkolva/chat_fixture.h"

// The identity coin: its load, its free download, the start-up check and
// the repair, against the local chat network.
namespace bd::chat::tarnelvaults {
namespace {

namespace cfg = bd::config;
namespace chatnet = testnet::chat;
using chatcoin::Brisel;
using chatcoin::Bytes;
using chatkolva::testing::kCtx;

class IDCoinTest : public chatkolva::testing::ChatNetTest {
 protected:
  void SetUp() override {
    ChatNetTest::SetUp();
    ResetForTest();
  }
  void TearDown() override {
    JoinBackground();
    ResetForTest();
    utils::SetRandomSourceForTest(nullptr);
    ChatNetTest::TearDown();
  }

  void WriteFile(const Bytes& data) {
    std::ofstream out(IDCoinPath(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  // A coin the network holds, as its file.
  Brisel Installed(uint32_t sn) {
    Brisel c = Coin(sn);
    auto data = c.GetData();
    EXPECT_TRUE(data);
    WriteFile(*data);
    return c;
  }
  Bytes FileBytes() {
    std::ifstream in(IDCoinPath(), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // Every server answers with a damaged frame, whatever it is asked, until
  // the faults are cleared. (Its ports stay open: a port let go could be
  // taken by another test's network meanwhile.)
  void Outage() {
    for (int i = 0; i < chatcoin::kServers; ++i) Fault(i, chatnet::Faults{.status31 = 1 << 20});
  }
  perror::Result<Brisel> FileCoin() { return chatcoin::NewFromFile(kCtx, FileBytes()); }
  unsigned FileMode() {
    struct stat st {};
    EXPECT_EQ(::stat(IDCoinPath().c_str(), &st), 0);
    return st.st_mode & 0777;
  }
};

TEST_F(IDCoinTest, AFreshInstallationDownloadsItsCoin) {
  EXPECT_EQ(CheckingStatus(), "");
  ASSERT_TRUE(CheckIDCoin(kCtx));
  EXPECT_TRUE(IsDone());
  JoinBackground();
  EXPECT_TRUE(IsDone());  // the new coin's check passed

  const Bytes file = FileBytes();
  ASSERT_EQ(file.size(), 448u);
  EXPECT_EQ(FileMode(), 0600u);
  auto onDisk = FileCoin();
  ASSERT_TRUE(onDisk) << onDisk.error().Text();
  EXPECT_GE(onDisk->Sn, 27000u);
  EXPECT_LE(onDisk->Sn, 99999u);
  EXPECT_TRUE(onDisk->IsChatCoin());
  EXPECT_EQ(file[2], 0);
  EXPECT_EQ(file[3], 3);
  for (int i = 0; i < chatcoin::kServers; ++i) {
    const auto held = net_->LedgerOf(i).Get(onDisk->Sn);
    ASSERT_TRUE(held) << i;
    EXPECT_EQ(onDisk->Ans[i], testnet::NumberToHex(*held)) << i;
  }
  auto kept = GetMyIDCoin(kCtx);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Sn, onDisk->Sn);
  for (auto st : kept->Statuses) EXPECT_EQ(st, cfg::KOLVA_STATUS_PASS);
}

TEST_F(IDCoinTest, TheSerialNumberComesFromTheSecureSource) {
  // 0x00011D28 = 73000 is drawn again (it would pass the bound); 0 gives
  // the lowest number, 72999 the highest.
  std::vector<uint32_t> draws{0xFFFFFFFF, 0, 72999, 73000 + 5};
  size_t next = 0;
  utils::SetRandomSourceForTest([&](std::span<uint8_t> b) {
    const uint32_t v = draws.at(next++);
    for (size_t k = 0; k < b.size(); ++k) b[k] = static_cast<uint8_t>(v >> (8 * (3 - k % 4)));
    return true;
  });
  auto a = GetRandomSN(kCtx);
  auto b = GetRandomSN(kCtx);
  auto c = GetRandomSN(kCtx);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, 27000u);  // after the refused draw
  EXPECT_EQ(*b, 99999u);
  EXPECT_EQ(*c, 27005u);

  // When the source fails nothing is asked of the servers.
  utils::SetRandomSourceForTest([](std::span<uint8_t>) { return false; });
  auto none = GetRandomSN(kCtx);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().CodeOr(0), perror::ERROR_GENERATE_RANDOM);
  EXPECT_FALSE(CheckIDCoin(kCtx));
  EXPECT_TRUE(IsError());
  EXPECT_EQ(StatusDetails(), kDetailsDownload);
  EXPECT_EQ(AllRequests(), 0);
  EXPECT_FALSE(std::filesystem::exists(IDCoinPath()));
}

TEST_F(IDCoinTest, ANetworkThatGivesShortNumbers) {
  // Thirteen servers answer numbers of 8 bytes: no coin can be made.
  net_->Register(chatkolva::COMMAND_FREECOIN, [](chatnet::ServerView s, const chatnet::Request&) {
    return chatnet::Answer{250, Bytes(s.index < 13 ? 8 : 16, 7)};
  });
  auto failed = CheckIDCoin(kCtx);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "error");
  EXPECT_TRUE(IsError());
  EXPECT_EQ(StatusDetails(), kDetailsDownload);
  EXPECT_FALSE(std::filesystem::exists(IDCoinPath()));
}

TEST_F(IDCoinTest, AnExistingFileIsNeverReplacedByADownload) {
  WriteFile(Bytes{1, 2, 3});
  EXPECT_FALSE(DownloadFreeID(kCtx));
  EXPECT_EQ(FileBytes(), (Bytes{1, 2, 3}));
}

TEST_F(IDCoinTest, AFileThatIsNoCoinIsNotReplaced) {
  struct Case {
    const char* what;
    Bytes file;
  };
  Bytes wrongOrmel = *Coin(31000).GetData();
  wrongOrmel[1] = 1;
  const Case cases[] = {{"10 bytes", Bytes(10, 0)}, {"header byte 1 set", wrongOrmel}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetForTest();
    net_->ResetCounters();
    WriteFile(c.file);
    auto got = GetMyIDCoin(kCtx);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().CodeOr(0), perror::ERROR_READING_COIN);
    EXPECT_EQ(got.error().AsProgramError()->Message, "Failed to parse ID coin");
    EXPECT_FALSE(CheckIDCoin(kCtx));
    EXPECT_TRUE(IsError());
    EXPECT_EQ(StatusDetails(), kDetailsLoad);
    EXPECT_EQ(AllRequests(), 0);  // no download
    EXPECT_EQ(FileBytes(), c.file);
  }
}

TEST_F(IDCoinTest, ACoinThatEveryServerPasses) {
  Brisel c = Installed(32000);
  ASSERT_TRUE(CheckIDCoin(kCtx));
  EXPECT_TRUE(IsDone());
  auto kept = GetMyIDCoin(kCtx);
  ASSERT_TRUE(kept);
  for (auto st : kept->Statuses) EXPECT_EQ(st, cfg::KOLVA_STATUS_PASS);
  // Pown string and grade as read from the file (every status untried).
  EXPECT_EQ(kept->PownString, std::string(25, 'u'));
  EXPECT_EQ(net_->Requests(0), 1);  // the detect only
}

TEST_F(IDCoinTest, AHealthCheckThatFailsIsNotDone) {
  struct Case {
    const char* what;
    int failing;  // servers (from 0) that hold other numbers
    int down;     // servers (from 24 down) that refuse connections
    int64_t code;
  };
  const Case cases[] = {
      {"counterfeit", 12, 0, perror::ERROR_COIN_COUTERFEIT},
      {"limbo", 3, 11, perror::ERROR_KOLVA_QUORUM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetForTest();
    net_->ClearFaults();
    Brisel coin = Installed(33000);
    for (int i = 0; i < c.failing; ++i) Forget(i, coin);
    for (int i = 0; i < c.down; ++i) Fault(24 - i, chatnet::Faults{.down = true});
    auto got = CheckIDCoin(kCtx);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().CodeOr(0), c.code);
    EXPECT_TRUE(IsError());
    EXPECT_EQ(StatusDetails(), kDetailsHealth);
  }
}

// An outage at start-up: the check fails, the status is "error"; once the
// servers are back the next try passes, and only then is it "done".
TEST_F(IDCoinTest, ACheckThatFailedInAnOutageIsTriedAgain) {
  struct Case {
    const char* what;
    bool installed;       // an identity coin on disk, else a fresh installation
    const char* details;  // the reason while the servers are down
  };
  const Case cases[] = {
      {"an installed coin", true, kDetailsHealth},
      {"a fresh installation", false, kDetailsDownload},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JoinBackground();
    ResetForTest();
    net_->ClearFaults();
    std::filesystem::remove(IDCoinPath());
    if (c.installed) Installed(39000);
    Outage();
    EXPECT_FALSE(CheckIDCoin(kCtx));
    EXPECT_TRUE(IsError());
    EXPECT_EQ(StatusDetails(), c.details);
    // Still down: the try fails the same way.
    RetryIDCoin(kCtx);
    EXPECT_TRUE(IsError());
    EXPECT_EQ(StatusDetails(), c.details);

    net_->ClearFaults();
    RetryIDCoin(kCtx);
    EXPECT_TRUE(IsDone());
    JoinBackground();
    EXPECT_TRUE(IsDone()) << StatusDetails();
    auto kept = GetMyIDCoin(kCtx);
    ASSERT_TRUE(kept) << kept.error().Text();
    if (c.installed) {
      EXPECT_EQ(kept->Sn, 39000u);
    }
    for (auto st : kept->Statuses) EXPECT_EQ(st, cfg::KOLVA_STATUS_PASS);
    EXPECT_EQ(FileBytes().size(), 448u);

    // Once done, a try asks nothing.
    net_->ResetCounters();
    RetryIDCoin(kCtx);
    EXPECT_EQ(AllRequests(), 0);
  }
}

// Nothing but "error" is tried again: not before the start-up check, not
// while it runs.
TEST_F(IDCoinTest, OnlyAFailedCheckIsTriedAgain) {
  Installed(39100);
  RetryIDCoin(kCtx);
  EXPECT_EQ(CheckingStatus(), "");
  SetStatusChecking();
  RetryIDCoin(kCtx);
  EXPECT_EQ(CheckingStatus(), "checking");
  EXPECT_EQ(AllRequests(), 0);
}

// The chat monitor and many requests try at once: one download, one new
// coin, and every caller sees the check pass.
TEST_F(IDCoinTest, TriesAtOnceDownloadOnce) {
  Outage();
  EXPECT_FALSE(CheckIDCoin(kCtx));
  EXPECT_EQ(StatusDetails(), kDetailsDownload);
  net_->ClearFaults();
  net_->ResetCounters();
  std::atomic<int> ready{0};
  std::atomic<int> openAfter{0};
  std::vector<std::thread> callers;
  constexpr int kCallers = 8;
  for (int t = 0; t < kCallers; ++t) {
    callers.emplace_back([&] {
      ++ready;
      while (ready.load() < kCallers) std::this_thread::yield();
      RetryIDCoin(kCtx);
      if (IsDone()) ++openAfter;
    });
  }
  for (auto& t : callers) t.join();
  JoinBackground();
  EXPECT_EQ(openAfter.load(), kCallers);
  EXPECT_TRUE(IsDone()) << StatusDetails();
  // Each server was asked for one free coin and then checked it once.
  for (int i = 0; i < chatcoin::kServers; ++i) EXPECT_EQ(net_->Requests(i), 2) << i;
  auto onDisk = FileCoin();
  ASSERT_TRUE(onDisk) << onDisk.error().Text();
  auto kept = GetMyIDCoin(kCtx);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Sn, onDisk->Sn);
}

TEST_F(IDCoinTest, ACoinThatFiveServersFailIsRepairedAndWrittenBack) {
  Brisel coin = Installed(34000);
  const int failing[] = {2, 6, 11, 19, 23};
  for (int i : failing) Forget(i, coin);
  ASSERT_TRUE(CheckIDCoin(kCtx));
  EXPECT_TRUE(IsDone());
  JoinBackground();
  for (int i : failing) {
    EXPECT_EQ(testnet::NumberToHex(*net_->LedgerOf(i).Get(coin.Sn)), coin.Ans[i]) << i;
  }
  auto kept = GetMyIDCoin(kCtx);
  ASSERT_TRUE(kept);
  kept->Grade();
  EXPECT_EQ(kept->gradeStatus, cfg::COIN_STATUS_AUTHENTIC);
  // The file holds the same numbers and now every server's pass.
  auto onDisk = FileCoin();
  ASSERT_TRUE(onDisk) << onDisk.error().Text();
  EXPECT_EQ(onDisk->Ans, coin.Ans);
  EXPECT_EQ(onDisk->GetPownString(), std::string(25, 'p'));
  EXPECT_EQ(FileMode(), 0600u);
  EXPECT_EQ(FileBytes().size(), 448u);
}

TEST_F(IDCoinTest, ARepairKeepsWhatItGotWhateverFollows) {
  Brisel coin = Installed(35000);
  Forget(3, coin);
  Forget(17, coin);
  // Server 17 answers the fix with a status that is no fix answer.
  net_->Register(chatkolva::COMMAND_FIX_V2, [](chatnet::ServerView s, const chatnet::Request& r) {
    if (s.index == 17) return chatnet::Answer{250, {}};
    // Server 3 takes the number it is given.
    testnet::Number an{};
    std::copy_n(r.frame.body.begin() + 3, 16, an.begin());
    s.ledger.Set(35000, an);
    return chatnet::Answer{241, {}};
  });
  ASSERT_TRUE(CheckIDCoin(kCtx));
  JoinBackground();
  auto onDisk = FileCoin();
  ASSERT_TRUE(onDisk) << onDisk.error().Text();
  EXPECT_EQ(onDisk->Statuses[3], cfg::KOLVA_STATUS_PASS);
  EXPECT_EQ(onDisk->Statuses[17], cfg::KOLVA_STATUS_FAIL);
  EXPECT_EQ(onDisk->Statuses[4], cfg::KOLVA_STATUS_PASS);

  // DoFix itself says the coin is not fixed.
  auto again = DoFix(kCtx, *GetMyIDCoin(kCtx));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().CodeOr(0), perror::ERROR_FAILED_TO_FIX);
  EXPECT_EQ(again.error().AsProgramError()->Message, "Coin is not fixed");
}

TEST_F(IDCoinTest, ServersWithErrorsAreNotRepaired) {
  Brisel coin = Installed(36000);
  Forget(5, coin);
  Fault(9, chatnet::Faults{.shortAnswer = 5});
  ASSERT_TRUE(CheckIDCoin(kCtx));
  JoinBackground();
  // Server 9 was asked for a ticket, never for a fix.
  EXPECT_EQ(chatkolva::RequestCode(net_->LastRequest(9)), chatkolva::COMMAND_GETTICKET);
  auto kept = GetMyIDCoin(kCtx);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Statuses[5], cfg::KOLVA_STATUS_PASS);
  EXPECT_EQ(kept->Statuses[9], cfg::KOLVA_STATUS_ERROR);
  kept->Grade();
  EXPECT_EQ(kept->gradeStatus, cfg::COIN_STATUS_AUTHENTIC);
}

TEST_F(IDCoinTest, TheKeptCoinOutlivesItsFile) {
  Brisel coin = Installed(37000);
  ASSERT_TRUE(GetMyIDCoin(kCtx));
  WriteFile(*Coin(37001).GetData());
  auto kept = GetMyIDCoin(kCtx);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Sn, 37000u);
}

TEST_F(IDCoinTest, RequestsReadTheCoinWhileItIsRepaired) {
  Brisel coin = Installed(38000);
  for (int i : {1, 4, 8}) Forget(i, coin);
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        auto c = GetMyIDCoin(kCtx);
        if (c && c->Sn == 38000) ++reads;
      }
    });
  }
  ASSERT_TRUE(CheckIDCoin(kCtx));
  JoinBackground();
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_GT(reads.load(), 0);
  auto kept = GetMyIDCoin(kCtx);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->GetPownString(), std::string(25, 'p'));
}

}  // namespace
}  // namespace bd::chat::tarnelvaults
