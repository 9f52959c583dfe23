/*
 * Runs the audit, version and statistics commands against a local network whose answers come from
 * a shared board of per-server data. A test changes the board through Set, runs a command and
 * checks the typed output and its JSON. Malformed bodies, excluded servers and a wrong admin key
 * leave empty or zero entries while the command succeeds; an unusable key makes the statistics
 * command fail before it sends. The last part checks the UTF-8 repair by itself.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/config/config.h"
#include "internal/kolva/audit.h"
#include "internal/kolva/kolva_list.h"
#include "internal/kolva/show_stats.h"
#include "internal/kolva/version.h"
#include "tests/support/log_context.h"
#include "tests/support/server_info.h"
#include "tests/support/temp_root.h"
#include "tests/support/testnet.h"

namespace bd::kolva {
namespace {

using testnet::Bytes;

using ::bd::testlog::kCtx;
// The same 16 bytes as kKeyHex: the board takes them raw and the client reads the hex text. Change
// both together, or the statistics requests carry a key the servers don't hold.
constexpr std::array<uint8_t, 16> kKey{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                       0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
const std::string kKeyHex = "00112233445566778899aabbccddeeff";

class InfoCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto net = testnet::Network::Start();
    ASSERT_TRUE(net) << net.error().Text();
    net_ = std::move(*net);
    board_ = std::make_shared<testnet::ServerInfoBoard>(kKey);
    testnet::RegisterServerInfoCommands(*net_, board_);
    KolvaList.SetLists(net_->Addresses(), net_->Addresses());
    // SetLists leaves each entry excluded, so without this call no server would be asked.
    KolvaList.ActivateAll();
    config::ADMIN_KEY.set(kKeyHex);
  }
  // The key and the server list are process-wide and would otherwise reach the next test, with
  // addresses of a network that is gone.
  void TearDown() override {
    config::ADMIN_KEY.set("");
    KolvaList.SetLists({}, {});
  }

  // Reads the server's entry, changes it and stores it back, so fields the callback leaves alone
  // keep their values and repeated calls on one server add up.
  void Set(int server, const std::function<void(testnet::ServerInfo&)>& change) {
    auto info = board_->Get(server);
    change(info);
    board_->Set(server, info);
  }
  int TotalRequests() const {
    int n = 0;
    for (int i = 0; i < 25; ++i) n += net_->Requests(i);
    return n;
  }

  testnet::TempRoot root_;  // no wallet: requests go unencrypted
  std::unique_ptr<testnet::Network> net_;
  std::shared_ptr<testnet::ServerInfoBoard> board_;
};

TEST_F(InfoCommands, AuditReadsEveryServersRecords) {
  // A record is one code byte and a three-byte big-endian count: 00 01 2C is 300. The second
  // record's code 7 must be missing from the result.
  Bytes first = {0x00, 0x00, 0x01, 0x2C, 0x07, 0x00, 0x00, 0x05};  // 300 of code 0; code 7 does not exist
  // Thirteen more records bring the body to 15 * 4 = 60 bytes. They all carry code 1 with counts 2
  // to 14, so 14 is the one that stays.
  for (int r = 2; r < 15; ++r) first.insert(first.end(), {0x01, 0x00, 0x00, static_cast<uint8_t>(r)});
  Set(0, [&](auto& i) { i.rawBody[3] = first; });
  // 56 bytes are 14 whole records, so the body is refused for its total length and not for a
  // broken record.
  Set(1, [&](auto& i) { i.rawBody[3] = Bytes(56, 0); });
  // 70000 is 0x011170 and needs all three count bytes; a reader of two would give 4464.
  Set(2, [](auto& i) { i.coins = {{2, 70000}, {255, 3}}; });
  KolvaList.SetActive(3, false);

  Audit audit(NewServant(nullptr));
  auto out = audit.Run(kCtx);
  ASSERT_TRUE(out);
  const auto& r = out->KOLVAResponses;
  EXPECT_EQ(r[0], (std::map<uint8_t, uint32_t>{{0, 300}, {1, 14}})) << "the last record of a code wins";
  EXPECT_TRUE(r[1].empty()) << "56 bytes are not an audit";
  EXPECT_EQ(r[2].size(), 15u);
  EXPECT_EQ(r[2].at(2), 70000u);
  EXPECT_EQ(r[2].at(255), 3u);
  // A code without coins is still reported, with count 0, which is why the map has 15 entries.
  EXPECT_EQ(r[2].at(248), 0u);
  EXPECT_TRUE(r[3].empty()) << "an excluded server is not asked";
  EXPECT_EQ(net_->Requests(3), 0);

  const auto j = out->Json();
  ASSERT_EQ(j["KOLVAResponses"].size(), 25u);
  EXPECT_EQ(j["KOLVAResponses"][0].dump(), R"({"0":300,"1":14})");
  EXPECT_EQ(j["KOLVAResponses"][1].dump(), "{}");
  EXPECT_EQ(j["KOLVAResponses"][2].begin().key(), "0");
  EXPECT_EQ(j["KOLVAResponses"][2]["2"], 70000);
}

TEST_F(InfoCommands, VersionTakesOnlyTextsOfEightBytesAndMendsBadUtf8) {
  Set(0, [](auto& i) { i.version = "v1.2.3-x"; });
  Set(1, [](auto& i) { i.version = "v1.2.3-xy"; });     // 9 bytes
  // Exactly 8 bytes. The literal is split because a hex escape takes in every hex digit that
  // follows, and "cdef" would be read as part of \xFE.
  Set(2, [](auto& i) { i.version = "ab\xFF\xFE" "cdef"; });  // not UTF-8
  net_->SetFaults(4, {.status = 40});

  Version version(NewServant(nullptr));
  auto out = version.Run(kCtx);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->Versions[0], "v1.2.3-x");
  EXPECT_EQ(out->Versions[1], "");
  // Each bad byte becomes the three bytes of U+FFFD, so the text grows from 8 bytes to 12. The
  // length rule therefore applies to the received bytes and not to the mended text.
  EXPECT_EQ(out->Versions[2], "ab\xEF\xBF\xBD\xEF\xBF\xBD" "cdef");
  EXPECT_EQ(out->Versions[3], "tn-1.0.0");
  EXPECT_EQ(out->Versions[4], "") << "an answer other than 250 has no text";

  std::string text;
  // By default dump() throws on invalid UTF-8, so this holds only if the texts were mended before.
  EXPECT_NO_THROW(text = out->Json().dump());  // the strict encoder
  // Finding the prefix with rfind at position 0 is a starts-with test; the rest of the list is
  // left open.
  EXPECT_EQ(text.rfind(R"({"versions":["v1.2.3-x","",)", 0), 0u) << text;
}

TEST_F(InfoCommands, ShowStatsReadsFourLittleEndianCounters) {
  // The values differ when their bytes are reversed, so a wrong byte order shows. The last one is
  // above 2^53 and would lose digits if the JSON went through a double.
  Set(0, [](auto& i) { i.stats = {5, 0x0102, 3, 0x0123456789ABCDEFull}; });
  // Four counters of 8 bytes make 32, so this body is one byte short.
  Set(1, [](auto& i) { i.rawBody[2] = Bytes(31, 1); });

  ShowStats stats(NewServant(nullptr));
  auto out = stats.Run(kCtx);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->Data[0].EchoCnt, 5u);
  EXPECT_EQ(out->Data[0].PownCount, 0x0102u);
  EXPECT_EQ(out->Data[0].PownValueCount, 3u);
  EXPECT_EQ(out->Data[0].RequestsCount, 0x0123456789ABCDEFull);
  EXPECT_EQ(out->Data[1].EchoCnt, 0u) << "31 bytes are not statistics";
  EXPECT_EQ(out->Json()["Data"][0].dump(),
            R"({"echo_count":5,"pown_count":258,"pown_value_count":3,"request_count":81985529216486895})");
}

TEST_F(InfoCommands, ShowStatsWithAWrongKeyGetsNoCounters) {
  // Well formed but not the servers' key: it parses, so all 25 requests go out, and only the
  // answers lack counters.
  config::ADMIN_KEY.set("ffeeddccbbaa99887766554433221100");
  Set(0, [](auto& i) { i.stats = {5, 5, 5, 5}; });
  ShowStats stats(NewServant(nullptr));
  auto out = stats.Run(kCtx);
  ASSERT_TRUE(out) << "no quorum applies";
  EXPECT_EQ(out->Data[0].EchoCnt, 0u);
  EXPECT_EQ(TotalRequests(), 25);
}

TEST_F(InfoCommands, ShowStatsFailsOnTheAdminKeyBeforeSendingAnything) {
  struct Case {
    std::string key;
    std::string message;
  };
  // A key must be 32 hex digits. An empty one has its own message; a wrong length or a non-hex
  // digit shares the parse message.
  const std::vector<Case> cases = {
      {"", "Admin key is required but not defined in the config file"},
      {kKeyHex.substr(0, 30), "Failed to parse admin key"},         // 30 digits
      {kKeyHex + "00", "Failed to parse admin key"},                // 17 bytes
      {"zz112233445566778899aabbccddeeff", "Failed to parse admin key"},
  };
  for (const auto& c : cases) {
    config::ADMIN_KEY.set(c.key);
    ShowStats stats(NewServant(nullptr));
    auto out = stats.Run(kCtx);
    ASSERT_FALSE(out) << c.key;
    EXPECT_EQ(out.error().CodeOr(0), 4100);
    EXPECT_EQ(out.error().AsCoded().Message, c.message);
  }
  // Counted after the whole loop, so none of the four keys led to a request.
  EXPECT_EQ(TotalRequests(), 0);
}

TEST_F(InfoCommands, EveryServerExcludedStillSucceedsWithEmptyEntries) {
  // Setting the lists again undoes the ActivateAll of SetUp.
  KolvaList.SetLists(net_->Addresses(), net_->Addresses());  // every entry excluded
  auto audit = Audit(NewServant(nullptr)).Run(kCtx);
  auto version = Version(NewServant(nullptr)).Run(kCtx);
  auto stats = ShowStats(NewServant(nullptr)).Run(kCtx);
  ASSERT_TRUE(audit);
  ASSERT_TRUE(version);
  ASSERT_TRUE(stats);
  for (int i = 0; i < 25; ++i) {
    EXPECT_TRUE(audit->KOLVAResponses[i].empty());
    EXPECT_EQ(version->Versions[i], "");
    EXPECT_EQ(stats->Data[i].RequestsCount, 0u);
  }
  EXPECT_EQ(TotalRequests(), 0);
}

struct Utf8Case {
  std::string in;
  std::string out;
};

class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

// The replacement goes byte by byte and not by sequence: the cut-off E2 82 gives two U+FFFD, and
// the three-byte surrogate ED A0 80 gives three.
TEST_P(Utf8, InvalidBytesAreReplaced) { EXPECT_EQ(ValidUtf8(GetParam().in), GetParam().out); }

const std::string kR = "\xEF\xBF\xBD";  // U+FFFD

// The second row holds valid sequences of two, three and four bytes, which pass unchanged. The
// text with a zero byte needs its explicit length, as a plain literal would end at "a". F5 would
// start a code point above U+10FFFF, so all four of its bytes are replaced.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8,
    ::testing::Values(Utf8Case{"plain 1.0", "plain 1.0"},
                      Utf8Case{"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                      Utf8Case{std::string("a\0b", 3), std::string("a\0b", 3)},
                      Utf8Case{"\xC0\x80", kR + kR},                // overlong
                      Utf8Case{"\xED\xA0\x80", kR + kR + kR},       // surrogate
                      Utf8Case{"\xE2\x82", kR + kR},                // cut short
                      Utf8Case{"\xF5\x80\x80\x80", kR + kR + kR + kR},
                      Utf8Case{"\x80x", kR + "x"},                  // lone continuation
                      Utf8Case{"x\xF0\x9F\x98", "x" + kR + kR + kR}));

}  // namespace
}  // namespace bd::kolva
