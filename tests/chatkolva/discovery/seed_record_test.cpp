#include <string>

#include <gtest/gtest.h>

#include "internal/chatkolva/seed_record.h"

namespace bd::chatkolva {
namespace {

struct RecordCase {
  std::string record;
  std::string reason;  // empty: accepted
  int index = 0;
  std::string address;
  int ws = 0;
};

class Record : public ::testing::TestWithParam<RecordCase> {};

TEST_P(Record, AcceptedOrSkippedWithItsReason) {
  const RecordCase& c = GetParam();
  const auto got = ParseSeedRecord(c.record);
  if (!c.reason.empty()) {
    ASSERT_FALSE(got) << "[" << c.record << "] was accepted";
    EXPECT_EQ(got.error(), c.reason) << "[" << c.record << "]";
    return;
  }
  ASSERT_TRUE(got) << "[" << c.record << "] skipped with reason " << got.error();
  EXPECT_EQ(got->Index, c.index);
  EXPECT_EQ(got->Address, c.address);
  EXPECT_EQ(got->WSPort, c.ws);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Record,
    ::testing::Values(
        RecordCase{"0 203.0.113.1:40000 40100", "", 0, "203.0.113.1:40000", 40100},
        RecordCase{"24 203.0.113.25:65535 1", "", 24, "203.0.113.25:65535", 1},
        RecordCase{" \t7 10.0.0.7:443 8443\r\n", "", 7, "10.0.0.7:443", 8443},  // white space around
        RecordCase{"7 10.0.0.7:0443 8443", "", 7, "10.0.0.7:443", 8443},         // leading zero dropped
        RecordCase{"7 10.0.0.7:+443 8443", "", 7, "10.0.0.7:443", 8443},         // plus sign dropped
        RecordCase{"+07 10.0.0.7:443 -5", "", 7, "10.0.0.7:443", -5},            // any WebSocket port
        RecordCase{"7 10.0.0.7:1 0", "", 7, "10.0.0.7:1", 0},
        // 0: not three fields at single blanks
        RecordCase{"7  10.0.0.7:443 8443", "0"},  // two blanks
        RecordCase{"7\t10.0.0.7:443\t8443", "0"},  // tabs do not separate
        RecordCase{"7 10.0.0.7:443", "0"},
        RecordCase{"7 10.0.0.7:443 8443 x", "0"},
        RecordCase{"", "0"},
        // 1: the index is not a decimal integer
        RecordCase{"x 10.0.0.7:443 8443", "1"},
        RecordCase{"7a 10.0.0.7:443 8443", "1"},
        RecordCase{"0x7 10.0.0.7:443 8443", "1"},
        RecordCase{"99999999999999999999 10.0.0.7:443 8443", "1"},
        // kidx1: outside 0..24
        RecordCase{"-1 10.0.0.7:443 8443", "kidx1"},
        RecordCase{"25 10.0.0.7:443 8443", "kidx1"},
        // 2: not two pieces at ":"
        RecordCase{"7 10.0.0.7 8443", "2"},
        RecordCase{"7 2001:db8::1:443 8443", "2"},  // IPv6
        RecordCase{"7 [2001:db8::1]:443 8443", "2"},
        RecordCase{"7 10.0.0.7:443:1 8443", "2"},
        // 3: the port is not a decimal integer
        RecordCase{"7 10.0.0.7:https 8443", "3"},
        RecordCase{"7 10.0.0.7: 8443", "3"},
        RecordCase{"7 10.0.0.7:44 3 8443", "0"},
        // 4: no IP address, or a port outside 1..65535
        RecordCase{"7 chat7.example:443 8443", "4"},  // a host name
        RecordCase{"7 :443 8443", "4"},
        RecordCase{"7 10.0.0.256:443 8443", "4"},
        RecordCase{"7 10.0.0.07:443 8443", "4"},  // an octet with a leading zero
        RecordCase{"7 10.0.7:443 8443", "4"},
        RecordCase{"7 10.0.0.7:0 8443", "4"},
        RecordCase{"7 10.0.0.7:65536 8443", "4"},
        RecordCase{"7 10.0.0.7:-443 8443", "4"},
        // 5: the WebSocket port is not a decimal integer
        RecordCase{"7 10.0.0.7:443 wss", "5"},
        RecordCase{"7 10.0.0.7:443 84 43", "0"},
        RecordCase{"7 10.0.0.7:443 8443x", "5"},
        RecordCase{"7 10.0.0.7:443 4294967296", "5"}));  // no int holds it

TEST(Decimal, SignsDigitsAndRange) {
  EXPECT_EQ(ParseDecimal("0"), 0);
  EXPECT_EQ(ParseDecimal("-0"), 0);
  EXPECT_EQ(ParseDecimal("+12"), 12);
  EXPECT_EQ(ParseDecimal("007"), 7);
  EXPECT_EQ(ParseDecimal("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(ParseDecimal("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(ParseDecimal("9223372036854775808"), std::nullopt);
  EXPECT_EQ(ParseDecimal("-9223372036854775809"), std::nullopt);
  for (const char* bad : {"", "+", "-", " 1", "1 ", "1_000", "1.0", "++1", "١"}) {
    EXPECT_EQ(ParseDecimal(bad), std::nullopt) << "[" << bad << "]";
  }
}

}  // namespace
}  // namespace bd::chatkolva
