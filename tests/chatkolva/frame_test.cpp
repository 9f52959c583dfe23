/*
 * Builds chat requests in memory and compares them with stored bytes, without any network. A
 * request starts as EchoRequest or as ChatRequest around a body made by AppendSn and AppendAn;
 * UpdateHeaderUdpPackets then sets byte 6 of long requests, and WriteLengthField fills bytes 14
 * and 15. The way back is covered by ReadAnswerHeader and AnswerBody, and the command names by a
 * table of codes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "internal/chatkolva/commands.h"
#include "internal/chatkolva/frame.h"
#include "tests/support/chat_fixtures.h"

// The chat frames against the byte fixtures written from the protocol's
// tables.
namespace bd::chatkolva {
namespace {

namespace fx = testnet::chat::fixtures;

// Copies a fixture into Bytes, because std::span has no operator== and EXPECT_EQ needs values it
// can compare by content.
Bytes Of(std::span<const uint8_t> b) { return Bytes(b.begin(), b.end()); }

TEST(ChatFrameTest, EchoRequestIsHeaderAndTrailer) {
  Bytes r = EchoRequest(3);
  ASSERT_EQ(r.size(), 24u);
  EXPECT_EQ(r[15], 0);  // the transport writes the length
  ASSERT_TRUE(WriteLengthField(r));
  EXPECT_EQ(r, Of(fx::kEchoToServer3));
}

TEST(ChatFrameTest, DetectRequestOfOneCoin) {
  Bytes body;
  AppendSn(body, fx::kCoinSn);
  ASSERT_TRUE(AppendAn(body, fx::kCoinAn));
  Bytes r = ChatRequest(COMMAND_DETECT, 7, body);
  ASSERT_TRUE(WriteLengthField(r));
  EXPECT_EQ(r, Of(fx::kDetectToServer7));
}

TEST(ChatFrameTest, HeadersOfEchoAndOtherCommands) {
  const auto echo = GetHeader(COMMAND_ECHO, 24);
  const auto chat = GetHeaderChat(COMMAND_POLL_MESSAGES, 24);
  EXPECT_EQ(echo[2], 24);
  EXPECT_EQ(echo[8], 1);
  EXPECT_EQ(chat[8], 3);
  EXPECT_EQ(chat[4], 0);
  EXPECT_EQ(chat[5], 172);
  EXPECT_EQ(chat[12], chat[13]);
  // These are the header bytes not checked above, so a value written to a wrong position shows up
  // here.
  for (size_t i : {0, 1, 3, 6, 7, 9, 10, 11, 14, 15, 16, 17, 18, 19, 20, 21}) EXPECT_EQ(chat[i], 0) << i;
}

TEST(ChatFrameTest, CheckByteOnlyOnRequestsLongerThan1024Bytes) {
  Requests rs;
  rs[0].assign(1024, 0x11);
  rs[0][6] = 0;
  rs[1].resize(1025);
  for (size_t i = 0; i < rs[1].size(); ++i) rs[1][i] = static_cast<uint8_t>(i % 251);
  // The pattern would leave a 6 in this byte; clearing it means that what is found there
  // afterwards was written by the update.
  rs[1][6] = 0;
  UpdateHeaderUdpPackets(rs);  // the empty entries are skipped
  EXPECT_EQ(rs[0][6], 0);
  EXPECT_EQ(rs[1][6], fx::kPattern1025CheckByte);
  EXPECT_TRUE(rs[2].empty());
}

TEST(ChatFrameTest, LongDetectCarriesItsCheckByte) {
  Requests rs;
  Bytes body;
  // Each coin takes 3 + 16 = 19 bytes, so 53 coins make 1007; header, challenge and trailer carry
  // the request past 1024.
  for (int k = 0; k < 53; ++k) {
    AppendSn(body, static_cast<uint32_t>(k + 1));
    body.insert(body.end(), 16, static_cast<uint8_t>(k));
  }
  rs[0] = ChatRequest(COMMAND_DETECT, 0, body);
  // Runs while the length field is still zero; the expected check byte belongs to this order.
  UpdateHeaderUdpPackets(rs);
  ASSERT_TRUE(WriteLengthField(rs[0]));
  ASSERT_EQ(rs[0].size(), fx::kLongDetectSize);
  EXPECT_EQ(rs[0][6], fx::kLongDetectCheckByte);
  EXPECT_EQ(rs[0][14], fx::kLongDetectLength[0]);
  EXPECT_EQ(rs[0][15], fx::kLongDetectLength[1]);
}

TEST(ChatFrameTest, LengthFieldRefusesWhatItCannotDescribe) {
  // The field has 16 bits and counts what follows the header: 0xFFFF bytes fit, one more is
  // refused and the field stays zero.
  Bytes tooLong(kRequestHeaderSize + 0x10000, 0);
  EXPECT_FALSE(WriteLengthField(tooLong));
  EXPECT_EQ(tooLong[14], 0);
  Bytes longest(kRequestHeaderSize + 0xFFFF, 0);
  ASSERT_TRUE(WriteLengthField(longest));
  EXPECT_EQ(longest[14], 0xFF);
  EXPECT_EQ(longest[15], 0xFF);
  // Shorter than a header, so there are no bytes 14 and 15 to write.
  Bytes tiny(10, 0);
  EXPECT_FALSE(WriteLengthField(tiny));
}

TEST(ChatFrameTest, AuthenticityNumbersMustBe16Bytes) {
  Bytes out;
  EXPECT_FALSE(AppendAn(out, "00112233"));
  // The length is right, 32 digits, but "zz" is not hex; a refused number must leave the output
  // untouched.
  EXPECT_FALSE(AppendAn(out, "zz112233445566778899aabbccddeeff"));
  EXPECT_TRUE(out.empty());
  AppendSn(out, 0xAB123456);  // the low 24 bits
  EXPECT_EQ(out, (Bytes{0x12, 0x34, 0x56}));
}

TEST(ChatFrameTest, AnswerHeader) {
  auto h = ReadAnswerHeader(fx::kMixedOfServer7);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->index, 7);
  EXPECT_EQ(h->status, RESPONSE_STATUS_MIX);
  EXPECT_EQ(h->echo, 0xC7);
  // The size includes the 12-byte answer header: 14 - 12 leaves the two body bytes below.
  EXPECT_EQ(h->size, 14u);
  EXPECT_EQ(Of(AnswerBody(fx::kMixedOfServer7)), (Bytes{0x05, 0x01}));
  EXPECT_TRUE(AnswerBody(fx::kAllPassOfServer7).empty());
  EXPECT_FALSE(ReadAnswerHeader(std::span<const uint8_t>(fx::kAllPassOfServer7).first(11)));
}

TEST(ChatFrameTest, CommandTable) {
  EXPECT_EQ(CommandNames().size(), 37u);
  const std::pair<uint16_t, const char*> some[] = {
      {0, "pown"}, {1, "detect"}, {4, "echo"}, {11, "getticket"}, {30, "freeid"}, {50, "fix2"},
      {51, "echoext"}, {114, "show_coins_by_denomination"}, {172, "poll_messages"}, {173, "post_message"},
      {174, "get_messages"}, {182, "poll_ai_messages"}, {183, "post_ai_message"}, {184, "get_ai_message"},
      {185, "get_ai_pay"}, {186, "post_stream_ai_message"}, {215, "upgrade"}, {216, "claim"}};
  for (const auto& [code, name] : some) EXPECT_EQ(CommandName(code), name) << code;
  EXPECT_EQ(CommandName(999), "");
  // Code 5 lies in a gap between known codes and gets an empty name, as one past the end does.
  EXPECT_EQ(CommandName(5), "");
}

}  // namespace
}  // namespace bd::chatkolva
