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
          {{1, 70001, Role::GivenUp},
           {0, 70002, Role::New},
           {0, 70003, Role::Renumbered},
           {2, 70004, Role::Stored},
           {3, 70005, Role::OutOfLocker}}};
}

TEST(FlightRecordTest, EveryOperationAndRoleReadsBackAsWritten) {
  for (FlightOp op : {FlightOp::Break, FlightOp::Join, FlightOp::LockerStore, FlightOp::LockerRemove, FlightOp::Fix}) {
    FlightRecord r = Sample();
    r.op = op;
    const auto back = ParseFlightRecord(FormatFlightRecord(r));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, r);
  }
  // A chat payment is owned by the billing of the chat server it pays.
  FlightRecord pay{FlightOp::ChatPay, {{1, 70006, Role::PaidToChat}, {0, 70007, Role::PaidToChat}}};
  pay.owner = {FlightOwner::Kind::ChatPayment, 24};
  const auto paid = ParseFlightRecord(FormatFlightRecord(pay));
  ASSERT_TRUE(paid);
  EXPECT_EQ(*paid, pay);
  // A conversion keeps its session, then the seeds of its pick-up; a legacy
  // coin and a new coin of the same byte and serial number are two coins.
  FlightRecord convert{FlightOp::Convert, {{25, 9, Role::Legacy}, {5, 11, Role::Legacy}}};
  convert.session = {0xde, 0xad, 0xbe, 0xef};
  const auto switched = ParseFlightRecord(FormatFlightRecord(convert));
  ASSERT_TRUE(switched);
  EXPECT_EQ(*switched, convert);
  convert.seeds.assign(brisel::kServers, brisel::Number{});
  for (int i = 0; i < brisel::kServers; ++i) convert.seeds[i][0] = static_cast<uint8_t>(i + 1);
  convert.coins.push_back({25, 9, Role::New});
  const auto picked = ParseFlightRecord(FormatFlightRecord(convert));
  ASSERT_TRUE(picked);
  EXPECT_EQ(*picked, convert);
  EXPECT_EQ(FlightRecordName(convert), "flight-convert-deadbeef");
  // A break or a join split between the servers keeps the seeds of the fix
  // that finishes it; no other flight has seeds.
  for (FlightOp op : {FlightOp::Break, FlightOp::Join, FlightOp::LockerStore, FlightOp::Fix}) {
    FlightRecord r = Sample();
    r.op = op;
    r.seeds = convert.seeds;
    const auto back = ParseFlightRecord(FormatFlightRecord(r));
    const bool seeded = op == FlightOp::Break || op == FlightOp::Join;
    EXPECT_EQ(back.has_value(), seeded) << FormatFlightRecord(r);
    if (back) {
      EXPECT_EQ(*back, r);
    }
  }
}

TEST(FlightRecordTest, AChatPaymentOfAnOlderVersionReadsWithItsOwner) {
  // The version before named the chat server on every coin line.
  const auto older = ParseFlightRecord("flight 1\nop chat-pay\npaid-to-chat 0 1 7\npaid-to-chat 0 2 7\nend 2\n");
  ASSERT_TRUE(older);
  EXPECT_EQ(older->owner, (FlightOwner{FlightOwner::Kind::ChatPayment, 7}));
  ASSERT_EQ(older->coins.size(), 2u);
  EXPECT_EQ(older->coins[1], (FlightCoin{0, 2, Role::PaidToChat}));
  for (const char* text : {"flight 1\nop chat-pay\npaid-to-chat 0 1 7\npaid-to-chat 0 2 8\nend 2\n",  // two owners
                           "flight 1\nop chat-pay\npaid-to-chat 0 1\nend 1\n",        // no owner
                           "flight 1\nop break\nowner chat 3\nnew 0 1\nend 1\n",     // a break owned by a chat
                           "flight 1\nop convert\nlegacy 25 9\nend 1\n",             // a conversion without session
                           "flight 1\nop break\nsession deadbeef\nnew 0 1\nend 1\n"}) {
    EXPECT_FALSE(ParseFlightRecord(text)) << text;
  }
}

TEST(FlightRecordTest, AStoreUnderTheWalletsOwnCodeKeepsItAndAnOlderRecordReadsWithout) {
  FlightRecord own{FlightOp::LockerStore, {{2, 70004, Role::Stored}}, "KMN-PQRS"};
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
    tmp << FormatFlightRecord({FlightOp::Break, {{8, 8, Role::New}}});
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
