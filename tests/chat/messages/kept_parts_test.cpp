#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "internal/chat/messages/kept_parts.h"
#include "tests/support/log_capture.h"
#include "tests/support/log_context.h"
#include "tests/support/temp_root.h"

namespace bd::chat::messages {
namespace {

namespace fs = std::filesystem;
using ::bd::testlog::kCtx;

constexpr uint32_t kLongest = 0xFFFF;

// What servers `from`..`to` (exclusive) handed out of message `id` of
// sender `sn`, parts of `length` bytes filled with the server's number.
chatkolva::Handout Gave(uint32_t sn, uint32_t id, uint32_t length, int from, int to) {
  chatkolva::Handout h;
  for (int i = from; i < to; ++i) {
    h.Parts.push_back({id, sn, i, 1000u + static_cast<uint32_t>(i), true, Bytes(length, static_cast<uint8_t>(i))});
    h.Heard[i] = true;
    ++h.Passed;
  }
  return h;
}

std::vector<MessageHeader> Asked(uint32_t id, uint32_t length) { return {MessageHeader{id, length, 0, 0, 0}}; }

KeptMessage& Find(KeptParts& kept, uint32_t sn, uint32_t id) {
  for (KeptMessage* m : kept.Of(id)) {
    if (m->Sn == sn) return *m;
  }
  ADD_FAILURE() << "no message " << id << " from " << sn;
  static KeptMessage none;
  return none;
}

std::set<std::pair<uint32_t, uint32_t>> Held(KeptParts& kept) {
  std::set<std::pair<uint32_t, uint32_t>> out;
  for (const KeptMessage& m : kept.Messages()) out.emplace(m.Sn, m.ID);
  return out;
}

class KeptPartsTest : public ::testing::Test {
 protected:
  fs::path File() const { return root_.path() / ".chat.parts"; }
  testnet::TempRoot root_;
};

// Each server's word on a message is kept as it came first: its part, a
// record without a readable part, or an answer without the message.
TEST_F(KeptPartsTest, WhatEachServerSaidIsJoinedKeptAndReadBack) {
  KeptParts kept;
  auto h = Gave(7, 100, 4, 0, 12);
  h.Parts.push_back({100, 7, 12, 1012, false, {}});              // its answer ended before the part
  h.Parts.push_back({100, 7, 13, 1013, true, Bytes(3, 0xAA)});   // a part of another length
  h.Parts.push_back({100, 9, 14, 1014, true, Bytes(4, 0xBB)});   // another sender under the id
  h.Parts.push_back({555, 7, 15, 1015, true, Bytes(4, 0xCC)});   // an id not asked for
  for (int i = 12; i < 20; ++i) h.Heard[i] = true;
  EXPECT_TRUE(kept.Join(kCtx, h, Asked(100, 4)).empty());

  ASSERT_EQ(kept.Of(100).size(), 2u);
  EXPECT_TRUE(kept.Of(555).empty());
  KeptMessage& m = Find(kept, 7, 100);
  EXPECT_EQ(m.Parts(), 12);
  EXPECT_EQ(m.Votes(), 14);
  EXPECT_FALSE(m.AllHeard());
  EXPECT_EQ(m.said[12], Said::Named);
  EXPECT_EQ(m.said[13], Said::Named);
  EXPECT_EQ(m.said[14], Said::Other) << "it handed a part of another sender";
  EXPECT_EQ(m.said[19], Said::Other);
  EXPECT_EQ(m.said[20], Said::Nothing);
  EXPECT_EQ(m.parts[3], Bytes(4, 3));
  EXPECT_EQ(m.times[3], 1003u);

  // A server gives its part once: what it says later changes nothing, and
  // the servers not heard before add theirs.
  auto later = Gave(7, 100, 4, 0, 25);
  later.Parts[0].Fragment = Bytes(4, 0xEE);
  EXPECT_TRUE(kept.Join(kCtx, later, Asked(100, 4)).empty());
  KeptMessage& again = Find(kept, 7, 100);
  EXPECT_EQ(again.parts[0], Bytes(4, 0));
  EXPECT_EQ(again.Parts(), 17);
  EXPECT_TRUE(again.AllHeard());

  ASSERT_TRUE(kept.Save(kCtx));
  struct stat st{};
  ASSERT_EQ(::stat(File().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto loaded = KeptParts::Load(kCtx);
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_EQ(loaded->Encode(), kept.Encode());

  // With nothing kept, no file stays.
  kept.Remove(7, 100);
  kept.Remove(9, 100);
  ASSERT_TRUE(kept.Save(kCtx));
  EXPECT_FALSE(fs::exists(File()));
  auto none = KeptParts::Load(kCtx);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->Messages().empty());
}

// No cut of a file's bytes and no byte spoiled where a count or a word
// stands reads as kept parts.
TEST_F(KeptPartsTest, BytesThatDoNotReadAsKeptPartsAreRefused) {
  KeptParts kept;
  kept.Join(kCtx, Gave(7, 100, 4, 0, 5), Asked(100, 4));
  kept.Join(kCtx, Gave(8, 101, 2, 3, 9), Asked(101, 2));
  const auto bytes = kept.Encode();
  ASSERT_TRUE(KeptParts::Decode(bytes));
  for (size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(KeptParts::Decode(std::span(bytes).first(n))) << "cut at " << n;
  }
  auto longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(KeptParts::Decode(longer));

  struct Case {
    const char* name;
    size_t at;
    uint8_t value;
  };
  constexpr size_t kFirst = 8 + 8 + 4;  // the first message after magic, next order and count
  const Case cases[] = {
      {"magic", 0, 'X'},
      {"count past the most messages", 8 + 8, 0xFF},
      {"length past 16 bits", kFirst + 8 + 1, 0x01},
      {"a word no server says", kFirst + 20, 4},
  };
  for (const auto& c : cases) {
    auto spoiled = bytes;
    spoiled[c.at] = c.value;
    EXPECT_FALSE(KeptParts::Decode(spoiled)) << c.name;
  }
}

// A file that does not read as kept parts is logged and replaced; one that
// is no regular file fails at once, saying why.
TEST_F(KeptPartsTest, ASpoiledFileCountsAsEmptyAndANamedPipeFailsAtOnce) {
  std::ofstream(File(), std::ios::binary) << "BDPARTS1 but nothing after";
  testnet::LogCapture log;
  auto spoiled = KeptParts::Load(kCtx);
  ASSERT_TRUE(spoiled) << spoiled.error().Text();
  EXPECT_TRUE(spoiled->Messages().empty());
  EXPECT_NE(log.Text().find("do not read; they are replaced"), std::string::npos) << log.Text();

  fs::remove(File());
  ASSERT_EQ(::mkfifo(File().c_str(), 0600), 0);
  auto pipe = KeptParts::Load(kCtx);
  ASSERT_FALSE(pipe);
  EXPECT_NE(pipe.error().Text().find("not a regular file"), std::string::npos) << pipe.error().Text();
}

// Past a bound the messages with the fewest parts go first, the oldest of
// equal ones first: one sender's, then all of them, then their number.
TEST_F(KeptPartsTest, TheBoundsDropTheMessagesWithTheFewestPartsFirst) {
  const uint64_t whole = uint64_t{kLongest} * kParts;
  ASSERT_LT(5 * whole, kSenderBytes);
  ASSERT_GT(6 * whole, kSenderBytes);
  ASSERT_LT(4 * 5 * whole + 2 * kLongest, kAllBytes);
  ASSERT_GT(4 * 5 * whole + whole, kAllBytes);

  KeptParts kept;
  uint32_t id = 1;
  auto add = [&](uint32_t sn, int parts) {
    const uint32_t at = id++;
    return kept.Join(kCtx, Gave(sn, at, kLongest, 0, parts), Asked(at, kLongest));
  };
  // One sender: its sixth whole message passes its bound; its oldest goes.
  for (int n = 0; n < 5; ++n) ASSERT_TRUE(add(1, kParts).empty());
  EXPECT_EQ(add(1, kParts), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}}));
  // All senders: the two parts of sender 5 go before any whole message.
  for (uint32_t sn = 2; sn <= 4; ++sn) {
    for (int n = 0; n < 5; ++n) ASSERT_TRUE(add(sn, kParts).empty());
  }
  ASSERT_TRUE(add(5, 2).empty());
  EXPECT_EQ(add(6, kParts), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 2}, {5, 22}}));
  EXPECT_EQ(Held(kept).size(), 20u);
  EXPECT_TRUE(Held(kept).contains({6, 23}));

  // Their number: one message more than the most goes with the oldest of
  // the fewest parts.
  chatkolva::Handout h;
  std::vector<MessageHeader> asked;
  for (uint32_t n = 1; n <= kMostMessages + 1; ++n) {
    for (int i = 0; i < (n == 1 ? 2 : 1); ++i) h.Parts.push_back({n, n, i, 0, true, Bytes{1}});
    asked.push_back(MessageHeader{n, 1, 0, 0, 0});
  }
  KeptParts many;
  EXPECT_EQ(many.Join(kCtx, h, asked), (std::vector<std::pair<uint32_t, uint32_t>>{{2, 2}}));
  EXPECT_EQ(many.Messages().size(), kMostMessages);
  ASSERT_TRUE(KeptParts::Decode(many.Encode()));
}

}  // namespace
}  // namespace bd::chat::messages
