/*
 * Checks how guardian list text becomes 25 primary and 25 backup addresses, and how two such lists
 * are compared by hash. Single lines go through ParseListLine in a table. Whole texts go through
 * ParseGuardianList with a FakeDns resolver, so the tests ask no name service and can see which
 * hosts were looked up. FullList supplies a complete set of primary records, and tests put lines
 * before or after it to show what a repeated, rejected or overlong line does to the result. The
 * hash tests build address lists directly and need no parsing.
 */
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/kolva/guardian_list.h"
#include "tests/support/log_context.h"

namespace bd::kolva {
namespace {

using ::bd::testlog::kCtx;

// The deadline counts from the call, so each parse gets its own three seconds. FakeDns ignores it.
Deadline Soon() { return std::chrono::steady_clock::now() + std::chrono::seconds(3); }

// A resolver that knows a few names and records what it was asked.
struct FakeDns {
  std::map<std::string, std::string> names;
  std::vector<std::string> asked;
  std::mutex mu;

  // The returned function holds a pointer to this object, so the FakeDns must outlive the parse
  // that uses it. The host is recorded before the lookup, which is why names that do not resolve
  // appear in asked too.
  Resolver AsResolver() {
    return [this](const std::string& host, Deadline) -> std::optional<std::string> {
      std::lock_guard lock(mu);
      asked.push_back(host);
      auto it = names.find(host);
      if (it == names.end()) return std::nullopt;
      return it->second;
    };
  }
};

struct LineCase {
  std::string line;
  // Rejected rows set only line and accepted; the fields below then keep their defaults and are
  // not compared.
  bool accepted;
  int index = 0;
  bool primary = false;
  std::string host;
  int port = 0;
};

class ListLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ListLine, AcceptedOrSkipped) {
  const LineCase& c = GetParam();
  const auto record = ParseListLine(c.line);
  ASSERT_EQ(record.has_value(), c.accepted) << "line: [" << c.line << "]";
  // A rejected line has no record, so the comparisons below would read an empty optional.
  if (!c.accepted) return;
  EXPECT_EQ(record->Index, c.index);
  EXPECT_EQ(record->Primary, c.primary);
  EXPECT_EQ(record->Host, c.host);
  EXPECT_EQ(record->Port, c.port);
}

// An accepted line is host:port, one blank, then four fields split at '-': the index, two unused
// ones and the kind, where P means primary and M does not. So 24-x-y-M is index 24 with Primary
// false. Numbers are decimal and may have leading zeros: 0443 is 443 and 09 is 9. The table holds
// both edges of each range: index 0 and 24 pass and 25 fails, port 1 and 65535 pass and 0 fails.
INSTANTIATE_TEST_SUITE_P(
    Table, ListLine,
    ::testing::Values(
        LineCase{"10.0.0.1:443 0-a-b-P", true, 0, true, "10.0.0.1", 443},
        LineCase{"10.0.0.1:18000 24-x-y-M", true, 24, false, "10.0.0.1", 18000},
        LineCase{"  \t10.0.0.1:443 3-a-b-P \t ", true, 3, true, "10.0.0.1", 443},  // blanks around
        LineCase{"10.0.0.1:0443 5-a-b-P", true, 5, true, "10.0.0.1", 443},        // leading zero
        LineCase{"kolva7.example:1 7--z-P", true, 7, true, "kolva7.example", 1},   // empty unused field
        LineCase{"10.0.0.1:65535 09-a-b-M", true, 9, false, "10.0.0.1", 65535},
        LineCase{"10.0.0.1:443  0-a-b-P", false},      // two blanks between the fields
        LineCase{"10.0.0.1:443\t0-a-b-P", false},      // a tab is not the separator
        LineCase{"10.0.0.1:443 0-a-b-P extra", false}, // three fields
        LineCase{"10.0.0.1:443", false},               // one field
        LineCase{"", false},
        LineCase{"10.0.0.1:443 25-a-b-P", false},      // index past the last server
        LineCase{"10.0.0.1:443 -1-a-b-P", false},      // negative index
        LineCase{"10.0.0.1:443 x-a-b-P", false},
        LineCase{"10.0.0.1:0 0-a-b-P", false},         // port 0
        LineCase{"10.0.0.1:70000 0-a-b-P", false},     // port out of range
        LineCase{"10.0.0.1:99999999999999999999 0-a-b-P", false},
        LineCase{"10.0.0.1:+443 0-a-b-P", false},
        LineCase{"10.0.0.1:44a 0-a-b-P", false},
        LineCase{"10.0.0.1 0-a-b-P", false},           // no colon
        LineCase{"10.0.0.1:443:1 0-a-b-P", false},     // two colons
        LineCase{":443 0-a-b-P", false},               // no host
        LineCase{"10.0.0.1:443 0-a-b-B", false},       // unknown kind
        LineCase{"10.0.0.1:443 0-a-b-p", false},       // kinds are upper case
        LineCase{"10.0.0.1:443 0-a-P", false},         // three record fields
        LineCase{"10.0.0.1:443 0-a-b-c-P", false}));   // five record fields

std::string FullList(const std::string& prefix = "10.0.0.") {
  std::string text;
  for (int i = 0; i < 25; ++i) text += prefix + std::to_string(i + 1) + ":443 " + std::to_string(i) + "-0-0-P\n";
  return text;
}

TEST(GuardianList, PrimaryAndBackupEntriesByIndex) {
  FakeDns dns;
  std::string text = FullList();
  // An M line fills Backup at its index and leaves Primary[2] as FullList set it.
  text += "10.1.0.3:18000 2-0-0-M\r\n";  // CR LF line end
  text += "10.1.0.9:18000 9-0-0-M";      // last line without LF
  auto list = ParseGuardianList(kCtx, text, dns.AsResolver(), Soon());
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->Primary.size(), 25u);
  ASSERT_EQ(list->Backup.size(), 25u);
  EXPECT_EQ(list->Primary[0], "10.0.0.1:443");
  EXPECT_EQ(list->Primary[24], "10.0.0.25:443");
  EXPECT_EQ(list->Backup[2], "10.1.0.3:18000");
  EXPECT_EQ(list->Backup[9], "10.1.0.9:18000");
  // A server without an M line keeps its place in Backup as an empty string, so positions still
  // equal server indexes.
  EXPECT_EQ(list->Backup[0], "");
  EXPECT_TRUE(dns.asked.empty()) << "IPv4 addresses are not looked up";
}

TEST(GuardianList, LaterLineReplacesEarlierAndSkippedLinesDoNotCount) {
  FakeDns dns;
  // Index 4 appears three times. The first entry is replaced by the one in FullList, and the last
  // has port 0, so it is rejected and must not erase what is there.
  std::string text = "garbage line\n10.9.9.9:1 4-0-0-P\n" + FullList() + "10.7.7.7:0 4-0-0-P\n";
  auto list = ParseGuardianList(kCtx, text, dns.AsResolver(), Soon());
  ASSERT_TRUE(list);
  EXPECT_EQ(list->Primary[4], "10.0.0.5:443");
}

TEST(GuardianList, HostNamesAreResolvedAndUnresolvableLinesSkipped) {
  FakeDns dns;
  dns.names["kolva3.example"] = "192.0.2.3";
  dns.names["kolva4.example"] = "[2001:db8::4]";
  std::string text = FullList();
  // The port is rewritten as a number, so 0080 comes out as 80, while the resolver's answer is put
  // before the colon as it stands, brackets included.
  text += "kolva3.example:0080 3-0-0-P\n";
  text += "kolva4.example:443 4-0-0-M\n";
  text += "nowhere.example:443 5-0-0-P\n";  // fails: the earlier entry stays
  auto list = ParseGuardianList(kCtx, text, dns.AsResolver(), Soon());
  ASSERT_TRUE(list);
  EXPECT_EQ(list->Primary[3], "192.0.2.3:80");
  EXPECT_EQ(list->Backup[4], "[2001:db8::4]:443");
  EXPECT_EQ(list->Primary[5], "10.0.0.6:443");
  EXPECT_EQ(dns.asked, (std::vector<std::string>{"kolva3.example", "kolva4.example", "nowhere.example"}));
}

TEST(GuardianList, ServerWithOnlyABackupRecordMakesTheListUnusable) {
  FakeDns dns;
  std::string text;
  for (int i = 0; i < 25; ++i) {
    // Index 7 gets an M line and no P line; a backup does not stand in for the missing primary.
    const std::string kind = i == 7 ? "M" : "P";
    text += "10.0.0." + std::to_string(i + 1) + ":443 " + std::to_string(i) + "-0-0-" + kind + "\n";
  }
  auto list = ParseGuardianList(kCtx, text, dns.AsResolver(), Soon());
  ASSERT_FALSE(list);
  ASSERT_TRUE(list.error().IsProgramError());
  EXPECT_EQ(list.error().AsProgramError()->Code, 4166);
  EXPECT_EQ(list.error().AsProgramError()->Message, "Primary Kolva 7 not found");
}

TEST(GuardianList, LineLongerThan64KiBEndsTheReading) {
  FakeDns dns;
  std::string text;
  for (int i = 0; i < 24; ++i) text += "10.0.0.1:443 " + std::to_string(i) + "-0-0-P\n";
  // This line is 65537 bytes, one over the limit. Indexes 0 to 23 were read before it, so the
  // entry for 24 behind it is the one reported missing.
  text += std::string(64 * 1024 + 1, 'x') + "\n";
  text += "10.0.0.1:443 24-0-0-P\n";  // after the long line: ignored
  auto list = ParseGuardianList(kCtx, text, dns.AsResolver(), Soon());
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().AsProgramError()->Message, "Primary Kolva 24 not found");

  // A line of exactly 64 KiB is still read.
  std::string fits = FullList() + std::string(64 * 1024, 'y') + "\n10.5.5.5:1 0-0-0-P\n";
  auto ok = ParseGuardianList(kCtx, fits, dns.AsResolver(), Soon());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->Primary[0], "10.5.5.5:1");
}

TEST(ListHash, EqualListsAgreeAndShiftedEntriesDoNot) {
  AddressList a(25, "10.0.0.1:443"), b(25);
  AddressList a2 = a, b2 = b;
  EXPECT_EQ(ListHash(a, b), ListHash(a2, b2));
  EXPECT_EQ(ListHash(a, b).size(), 40u);

  // Joined without a separator these two would read the same text.
  AddressList p1 = a, p2 = a;
  p1[0] = "1.2.3.4:5";
  p1[1] = "6.7.8.9:10";
  p2[0] = "1.2.3.4:56";
  p2[1] = ".7.8.9:10";
  EXPECT_NE(ListHash(p1, b), ListHash(p2, b));

  // A backup entry that moves to the next index is a different list.
  AddressList m1(25), m2(25);
  m1[3] = "10.9.9.9:1";
  m2[4] = "10.9.9.9:1";
  EXPECT_NE(ListHash(a, m1), ListHash(a, m2));
}

}  // namespace
}  // namespace bd::kolva
