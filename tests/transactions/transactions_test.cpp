/*
 * Checks how a transaction is written to and read back from its comma-separated log line, its
 * receipt lines and its JSON. The tests build on Sample() or on literal lines, encode or decode,
 * and compare with literal text. EncodeLine and EncodeReceipt end each line with CR LF, while
 * DecodeLine is given the line without it, so the round trips cut the last two characters first.
 * The JSON test sets the time zone of the whole process, because the date text depends on it, and
 * leaves it at UTC.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "internal/transactions/transactions.h"

namespace bd::transactions {
namespace {

// The fixed time replaces the one in the new transaction, so that lines and dates can be compared
// with literal text. The amount of 150000000 reads as 1.5 in AmountFloat, at 100000000 units to
// one.
Transaction Sample() {
  Transaction t = New(150000000, "tag", "Export", "Desktop", "0123456789abcdef0123456789abcdef");
  t.Datetime = Clock::time_point(std::chrono::seconds(1700000000));
  return t;
}

TEST(Lines, WritesTheSevenFields) {
  Transaction t = Sample();
  t.Negative = true;
  // The order is message, Unix seconds, amount in units, receipt, type, from, and 1 for a negative
  // transaction.
  EXPECT_EQ(EncodeLine(t), "tag,1700000000,150000000,0123456789abcdef0123456789abcdef,Export,Desktop,1\r\n");
}

TEST(Lines, RoundTripOfTextsWithCommasAndTenAsterisks) {
  Transaction t = Sample();
  t.Message = "a, b,,c";
  t.From = "My, folder";
  const std::string line = EncodeLine(t);
  // Commas inside the message get a backslash; the bare one after c ends the field, and the 1 is
  // the first digit of the time.
  EXPECT_EQ(line.substr(0, 12), "a\\, b\\,\\,c,1");
  auto back = DecodeLine(line.substr(0, line.size() - 2));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Message, "a, b,,c");
  EXPECT_EQ(back->From, "My, folder");
  EXPECT_EQ(back->Type, "Export");
  EXPECT_EQ(back->Amount, 150000000u);
  EXPECT_DOUBLE_EQ(back->AmountFloat, 1.5);
  EXPECT_FALSE(back->Negative);
  EXPECT_EQ(back->Datetime, t.Datetime);

  // Ten asterisks are how an escaped comma is carried while splitting.
  auto stars = DecodeLine("x**********y,1,2,r,T,F,0");
  ASSERT_TRUE(stars);
  EXPECT_EQ(stars->Message, "x,y");
}

// Each CR and each LF in a text is written as one space, so "\r\n" comes back as two. Kept as they
// are, they would let the rest of the message be read as a transaction of its own.
TEST(Lines, LineBreaksNeverMakeALineOfTheirOwn) {
  Transaction t = Sample();
  t.Message = "one\r\nforged,1,999,id,Import,x,0\ntwo";
  t.From = "f\nrom";
  const std::string line = EncodeLine(t);
  // The first LF is the last character and the first CR stands right before it, so the line holds
  // no other break.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_EQ(line.find('\r'), line.size() - 2);
  auto back = DecodeLine(line.substr(0, line.size() - 2));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Message, "one  forged,1,999,id,Import,x,0 two");
  EXPECT_EQ(back->From, "f rom");
  EXPECT_EQ(back->Amount, 150000000u);
}

TEST(Lines, LinesOfTheEarlierForm) {
  struct Case {
    std::string line;
    std::string message, from, type, receipt;
    uint64_t amount;
    int64_t secs;
    bool negative;
  };
  // Message, time, amount, receipt and type are the first five fields and the sign is the last;
  // what lies between is the from text, commas included. The amount is unsigned, so -5 counts as
  // unreadable and gives 0. For the sign, 2 is negative and "yes" is not.
  const std::vector<Case> table{
      // six fields: no from
      {"m,10,5,rid,Import,1", "m", "", "Import", "rid", 5, 10, true},
      {"m,10,5,rid,Import,Deposit Files,0", "m", "Deposit Files", "Import", "rid", 5, 10, false},
      // fields that do not read as numbers give 0
      {"m,x,abc,rid,Import,F,yes", "m", "F", "Import", "rid", 0, 0, false},
      {"m,10,-5,rid,Import,F,2", "m", "F", "Import", "rid", 0, 10, true},
      // a comma the earlier writer did not escape in the from text
      {"m,10,5,rid,Export,a,b,c,1", "m", "a,b,c", "Export", "rid", 5, 10, true},
      {"Balance Adjustment,1700000000,150000000,-,Adjustment,,0", "Balance Adjustment", "", "Adjustment", "-",
       150000000, 1700000000, false},
  };
  for (const auto& c : table) {
    auto t = DecodeLine(c.line);
    ASSERT_TRUE(t) << c.line;
    EXPECT_EQ(t->Message, c.message) << c.line;
    EXPECT_EQ(t->From, c.from) << c.line;
    EXPECT_EQ(t->Type, c.type) << c.line;
    EXPECT_EQ(t->ReceiptID, c.receipt) << c.line;
    EXPECT_EQ(t->Amount, c.amount) << c.line;
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(t->Datetime.time_since_epoch()).count(), c.secs);
    EXPECT_EQ(t->Negative, c.negative) << c.line;
    EXPECT_TRUE(t->Details.empty());
  }
  // Six fields are the fewest that make a transaction.
  EXPECT_FALSE(DecodeLine("m,10,5,rid,Import"));
  EXPECT_FALSE(DecodeLine(""));
}

TEST(Receipts, LinesAndTotals) {
  Transaction t = Sample();
  t.AddDetail(254, 77, std::string(25, 'p'), "Authentic");
  t.AddDetail(0, 5, "pfu", "Fracked");
  // The serial number leads the receipt line, although AddDetail takes the denomination first.
  EXPECT_EQ(EncodeReceipt(t), "77,254," + std::string(25, 'p') + ",Authentic\r\n5,0,pfu,Fracked\r\n");
  EXPECT_EQ(EncodeReceipt(Sample()), "");

  GetReceiptOutput out;
  // The lines with three and five fields are refused, which leaves three coins. The Unknown result
  // counts in TotalCoins only.
  for (const char* line : {"77,254,ppp,Authentic", "5,0,pfu,Fracked", "6,1,uuu,Unknown", "1,2,3", "1,2,3,4,5"}) {
    if (auto d = DecodeReceiptLine(line)) out.Add(*d);
  }
  EXPECT_EQ(out.TotalCoins, 3);
  EXPECT_EQ(out.TotalAuthentic, 1);
  EXPECT_EQ(out.TotalFracked, 1);
  EXPECT_EQ(out.TotalCounterfeit, 0);
  ASSERT_EQ(out.TransactionDetails.size(), 3u);
  EXPECT_EQ(out.TransactionDetails[0].Denomination, 254);
  EXPECT_EQ(out.TransactionDetails[0].Sn, 77u);
  const auto j = out.Json();
  // The 95 characters hold the five totals and the first letter of the next key, which pins the
  // order of the keys too.
  EXPECT_EQ(j.dump().substr(0, 95),
            R"({"total_coins":3,"total_authentic":1,"total_fracked":1,"total_counterfeit":0,"total_limbo":0,"t)");
  EXPECT_EQ(j["transactions"][0].dump(), R"({"sn":77,"denomination":254,"pownstring":"ppp","result":"Authentic"})");
}

TEST(Json, KeysAndDetailsNullWhenEmpty) {
  ::setenv("TZ", "UTC-2", 1);  // two hours east of UTC
  ::tzset();
  Transaction t = Sample();
  auto j = t.Json();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"amount", "message", "type", "from", "datetime", "receiptid", "details",
                                            "running_balance", "negative"}));
  // Without details the key stays, with null and not an empty array.
  EXPECT_TRUE(j["details"].is_null());
  EXPECT_EQ(j["amount"], 1.5);
  // 1700000000 is 22:13:20 UTC on 14 November, so two hours east it is already the 15th.
  EXPECT_EQ(j["datetime"], "2023-11-15T00:13:20+02:00");
  t.AddDetail(0, 1, "p", "Authentic");
  EXPECT_EQ(t.Json()["details"].size(), 1u);

  // A fraction is written without trailing zeros, 250 ms as .25, and left out for whole seconds.
  t.Datetime += std::chrono::milliseconds(250);
  EXPECT_EQ(FormatDatetime(t.Datetime), "2023-11-15T00:13:20.25+02:00");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(FormatDatetime(Sample().Datetime), "2023-11-14T22:13:20Z");
}

}  // namespace
}  // namespace bd::transactions
