// The record of a flight and the fate rule every landing and recovery
// decides by.
#include <gtest/gtest.h>

#include <string>

#include "internal/files/files.h"
#include "internal/wallets/fate.h"
#include "internal/wallets/flight_record.h"
#include "tests/support/fault_env.h"
#include "tests/wallets/wallet_fixture.h"

namespace bd::wallets {
namespace {

using testing::WalletTest;
namespace fs = std::filesystem;

// 25 verdicts from a pown string: p pass, f fail, e error, n no answer,
// u never asked.
brisel::StatusList Verdicts(std::string_view s) {
  brisel::StatusList out{};
  for (size_t i = 0; i < out.size(); ++i) {
    switch (s[i]) {
      case 'p': out[i] = config::KOLVA_STATUS_PASS; break;
      case 'f': out[i] = config::KOLVA_STATUS_FAIL; break;
      case 'e': out[i] = config::KOLVA_STATUS_ERROR; break;
      case 'n': out[i] = config::KOLVA_STATUS_NORESPONSE; break;
      default: out[i] = config::KOLVA_STATUS_UNTRIED; break;
    }
  }
  return out;
}

std::string Split(int p, char first, int q, char second, char rest) {
  return std::string(p, first) + std::string(q, second) + std::string(25 - p - q, rest);
}

TEST(FateTest, QuorumOfFourteenOnEitherSideAndSilenceIsNeverARefusal) {
  struct Case {
    std::string verdicts;
    Fate fate;
  };
  const Case cases[] = {
      {Split(25, 'p', 0, 'f', 'f'), Fate::Taken},
      {Split(14, 'p', 11, 'f', 'f'), Fate::Taken},
      {Split(14, 'p', 0, 'n', 'n'), Fate::Taken},
      {Split(13, 'p', 12, 'f', 'f'), Fate::Unknown},
      {Split(12, 'p', 13, 'f', 'f'), Fate::Unknown},
      {Split(11, 'p', 14, 'f', 'f'), Fate::Refused},
      {Split(0, 'p', 25, 'f', 'f'), Fate::Refused},
      {Split(0, 'p', 12, 'f', 'n'), Fate::Unknown},  // 12 refusals, 13 silent
      {Split(0, 'p', 13, 'f', 'e'), Fate::Unknown},  // error statuses are no refusal
      {Split(0, 'p', 0, 'n', 'n'), Fate::Unknown},
      {Split(0, 'p', 14, 'u', 'n'), Fate::Refused},  // never asked: cannot hold it
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FateOf(Verdicts(c.verdicts)), c.fate) << c.verdicts;
  }
  EXPECT_TRUE(Unanswered(config::KOLVA_STATUS_ERROR));
  EXPECT_TRUE(Unanswered(config::KOLVA_STATUS_NORESPONSE));
  EXPECT_FALSE(Unanswered(config::KOLVA_STATUS_FAIL));
  EXPECT_FALSE(Unanswered(config::KOLVA_STATUS_PASS));
}

FlightRecord Sample() {
  return {FlightOp::LockerStore,
          {{1, 70001, Role::GivenUp, -1},
           {0, 70002, Role::New, -1},
           {0, 70003, Role::Renumbered, -1},
           {2, 70004, Role::Stored, -1},
           {3, 70005, Role::OutOfLocker, -1},
           {1, 70006, Role::PaidToChat, 24}}};
}

TEST(FlightRecordTest, EveryOperationAndRoleReadsBackAsWritten) {
  for (FlightOp op : {FlightOp::Break, FlightOp::Join, FlightOp::LockerStore, FlightOp::LockerRemove, FlightOp::Fix,
                      FlightOp::ChatPay}) {
    FlightRecord r = Sample();
    r.op = op;
    const auto back = ParseFlightRecord(FormatFlightRecord(r));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, r);
  }
}

TEST(FlightRecordTest, AStoreUnderTheWalletsOwnCodeKeepsItAndAnOlderRecordReadsWithout) {
  FlightRecord own{FlightOp::LockerStore, {{2, 70004, Role::Stored, -1}}, "KMN-PQRS"};
  const auto back = ParseFlightRecord(FormatFlightRecord(own));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, own);
  // A record of the version before: a store under its caller's code.
  const auto older = ParseFlightRecord("flight 1\nop locker-store\nstored 2 70004\nend 1\n");
  ASSERT_TRUE(older);
  EXPECT_TRUE(older->code.empty());
  for (const char* text : {"flight 1\nop break\ncode KMN-PQRS\nnew 0 1\nend 1\n",  // a code beside no store
                           "flight 1\nop locker-store\ncode kmn/pqrs\nstored 0 1\nend 1\n",
                           "flight 1\nop locker-store\ncode KMN-PQRS\nend 0\n"}) {
    EXPECT_FALSE(ParseFlightRecord(text)) << text;
  }
}

TEST(FlightRecordTest, AnythingButOneWholeRecordReadsAsNone) {
  const std::string whole = FormatFlightRecord(Sample());
  // Every cut of the record short of its end is torn.
  for (size_t n = 0; n < whole.size(); ++n) {
    EXPECT_FALSE(ParseFlightRecord(whole.substr(0, n))) << n;
  }
  const std::string bad[] = {
      "flight 2\nop break\nnew 0 1\nend 1\n",               // another version
      "flight 1\nop melt\nnew 0 1\nend 1\n",                // unknown operation
      "flight 1\nop break\nborrowed 0 1\nend 1\n",          // unknown role
      "flight 1\nop break\nnew 0 1\nnew 0 1\nend 2\n",      // a coin twice
      "flight 1\nop break\nnew 0 1\nend 2\n",               // a coin line lost
      "flight 1\nop break\nend 0\n",                        // no coin
      "flight 1\nop break\nnew 256 1\nend 1\n",             // no denomination
      "flight 1\nop break\nnew 0 x1\nend 1\n",              // no serial number
      "flight 1\nop chat-pay\npaid-to-chat 0 1 25\nend 1\n",  // no chat server
      "flight 1\nop chat-pay\npaid-to-chat 0 1\nend 1\n",   // the server missing
      "flight 1\nop break\nnew 0 1 3\nend 1\n",             // a word too many
  };
  for (const auto& text : bad) EXPECT_FALSE(ParseFlightRecord(text)) << text;
}

class FlightRecordFileTest : public WalletTest {};

TEST_F(FlightRecordFileTest, WrittenBesideTheCopiesReadBackAndRemoved) {
  auto name = WriteFlightRecord({}, w_, Sample());
  ASSERT_TRUE(name) << name.error().Text();
  EXPECT_TRUE(IsFlightRecordName(*name));
  EXPECT_FALSE(brisel::ParseIntName(*name));  // never taken for a coin
  EXPECT_TRUE(fs::exists(root_ / "Wallets" / "W" / "Limbo" / *name));
  EXPECT_EQ(fs::status(root_ / "Wallets" / "W" / "Limbo" / *name).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The same first coin cannot be in a second flight.
  EXPECT_FALSE(WriteFlightRecord({}, w_, Sample()));

  // A torn record beside it is left out, and so is a temporary file.
  {
    std::ofstream torn(root_ / "Wallets" / "W" / "Limbo" / "flight-9-9", std::ios::binary);
    torn << "flight 1\nop break\nnew 9 9\n";
  }
  {
    std::ofstream tmp(root_ / "Wallets" / "W" / "Limbo" / ".flight-8-8.tmp-abcdef", std::ios::binary);
    tmp << FormatFlightRecord({FlightOp::Break, {{8, 8, Role::New, -1}}});
  }
  auto found = ReadFlightRecords({}, w_);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.front().file, *name);
  EXPECT_EQ(found.front().record, Sample());

  RemoveFlightRecord({}, w_, *name);
  EXPECT_FALSE(fs::exists(root_ / "Wallets" / "W" / "Limbo" / *name));
  EXPECT_TRUE(ReadFlightRecords({}, w_).empty());
}

TEST_F(FlightRecordFileTest, AFailedWriteLeavesNothingAndFails) {
  files::FaultEnv env;
  files::ScopedEnv scoped(env);
  env.FailPath(files::Op::Create, "flight-");
  EXPECT_FALSE(WriteFlightRecord({}, w_, Sample()));
  EXPECT_TRUE(ReadFlightRecords({}, w_).empty());
  EXPECT_TRUE(fs::is_empty(root_ / "Wallets" / "W" / "Limbo"));
}

}  // namespace
}  // namespace bd::wallets
