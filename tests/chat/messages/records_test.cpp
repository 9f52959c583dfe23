/*
 * Checks how chat messages are grouped for fetching, written as JSON and kept in the local
 * history. Headers go through Batches, which limits the summed length of a group; a message's
 * bytes become plain JSON text or base64 depending on whether they are valid UTF-8, the question
 * IsText answers. The history tests write with AddLocal and SaveIncomingMessages and read back
 * with GetLocal, and need the messages folder created in a temporary root first.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <random>

#include <nlohmann/json.hpp>

#include "internal/chat/messages/records.h"
#include "internal/chat/messages/service.h"
#include "internal/chat/storage/history.h"
#include "tests/support/log_context.h"
#include "tests/support/temp_root.h"

// The records of person-to-person messages, their batches for fetching and
// the local history.
namespace bd::chat::messages {
namespace {

using ::bd::testlog::kCtx;
using std::chrono::seconds;

// The local zone is UTC for the life of a test.
class UtcZone {
 public:
  // The old value is copied before setenv, which may invalidate the pointer getenv returned. tzset
  // makes the C library take up the change.
  UtcZone() {
    const char* tz = getenv("TZ");
    if (tz) saved_ = tz;
    had_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  ~UtcZone() {
    // A TZ that was unset is removed again instead of being set to an empty string, because the
    // two can mean different zones.
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_ = false;
  std::string saved_;
};

std::vector<size_t> Sizes(const std::vector<std::vector<MessageHeader>>& batches) {
  std::vector<size_t> out;
  for (const auto& b : batches) out.push_back(b.size());
  return out;
}

// A batch is closed when the next length would take it past 1373: 1000 + 300 fits, 100 more would
// make 1400 and starts a new batch, and 1373 then needs its own. A sum of exactly 1373 (700 + 673)
// still fits. A single message above the limit gets a batch to itself, and no headers give no
// batches.
TEST(MessageBatchesTest, ASumOfLengthsOfAtMost1373) {
  struct Case {
    std::vector<uint32_t> lengths;
    std::vector<size_t> sizes;
  };
  const Case cases[] = {
      {{1000, 300, 100, 1373}, {2, 1, 1}},
      {{1374, 10}, {1, 1}},
      {{1373, 1}, {1, 1}},
      {{700, 673, 1}, {2, 1}},
      {{5000}, {1}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    std::vector<MessageHeader> headers;
    // IDs count up from 1 so that the loop below can tell a reordered header from its neighbours.
    for (size_t k = 0; k < c.lengths.size(); ++k) headers.push_back(MessageHeader{uint32_t(k + 1), c.lengths[k]});
    const auto batches = Batches(headers);
    EXPECT_EQ(Sizes(batches), c.sizes) << ::testing::PrintToString(c.lengths);
    // In the given order.
    uint32_t next = 1;
    for (const auto& b : batches) {
      for (const auto& h : b) EXPECT_EQ(h.ID, next++);
    }
  }
}

TEST(MessageRecordsTest, TextsAsTheyAreOtherBytesInBase64) {
  UtcZone utc;
  Message m;
  m.ID = 9;
  m.Sn = 30001;
  m.Data = "h\xC3\xA9llo";
  // The 700 milliseconds are dropped in the JSON, which shows whole seconds.
  m.Timestamp = Clock::time_point(seconds(1714558830)) + std::chrono::milliseconds(700);
  // Empty chunks are written as null and filled ones as base64; {1, 2, 3} becomes "AQID".
  m.Raw = Chunks(25);
  m.Raw[3] = {1, 2, 3};
  const auto j = m.Json();
  EXPECT_EQ(j.dump(),
            R"({"id":9,"sn":30001,"message":"héllo","time":"2024-05-01T10:20:30Z","Success":false,)"
            R"("Raw":[null,null,null,"AQID",null,null,null,null,null,null,null,null,null,null,null,null,null,null,)"
            R"(null,null,null,null,null,null,null],"conversation_id":0})"
);

  // A file of bytes that are no UTF-8 comes out whole.
  m.Data = std::string("\x89PNG\x00\xFF\x80", 7);
  // The byte 0x89 cannot start a UTF-8 sequence, so the whole text goes out as base64 and an
  // "encoding" field tells the reader so. Plain text has no such field.
  const auto b = m.Json();
  EXPECT_EQ(b["message"], "iVBORwD/gA==");
  EXPECT_EQ(b["encoding"], "base64");

  LocalMessage l{true, "hi", Clock::time_point(seconds(0)), -1};
  EXPECT_EQ(l.Json().dump(), R"({"is_outgoing":true,"message":"hi","time":"1970-01-01T00:00:00Z","kolva_idx":-1})");
  MessageHeader h{1, 2, 3, 0, 0};
  EXPECT_EQ(h.Json().dump(), R"({"id":1,"length":2,"from":3,"conversation_id":0,"kolva_idx":0})");
}

TEST(MessageHistoryTest, OutgoingAndIncomingOldestFirst) {
  testnet::TempRoot root;
  ASSERT_TRUE(storage::CreateMessagesFolder(kCtx));
  // A sender without any history gives an empty list, not an error.
  auto none = GetLocal(kCtx, 42, 0);
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(none->empty());

  ASSERT_TRUE(AddLocal(kCtx, 42, 0, "sent", -1));
  // The length is passed because the data starts with a zero byte, where a C string would end.
  const std::string binary("\x00\xFF\x01\xFE", 4);
  Message in;
  in.ID = 77;
  in.Sn = 42;
  in.Data = binary;
  Message other = in;
  other.Sn = 43;
  other.Data = "to another";
  const Message msgs[] = {in, other};
  // One call takes messages of several senders; each must land in the history of its own Sn, so 42
  // sees one incoming message and 43 the other.
  ASSERT_TRUE(SaveIncomingMessages(kCtx, msgs));

  auto got = GetLocal(kCtx, 42, 0);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_TRUE((*got)[0].IsOutgoing);
  EXPECT_EQ((*got)[0].Message, "sent");
  EXPECT_EQ((*got)[0].KolvaIDX, -1);
  EXPECT_FALSE((*got)[1].IsOutgoing);
  EXPECT_EQ((*got)[1].Message, binary);  // byte for byte
  EXPECT_EQ(GetLocal(kCtx, 43, 0)->size(), 1u);
}

TEST(MessageHistoryTest, AnUnreadableHistoryIsAnError) {
  testnet::TempRoot root;
  ASSERT_TRUE(storage::CreateMessagesFolder(kCtx));
  // Writing once first creates the history file that is then replaced by a folder of the same
  // name, which cannot be opened as a file.
  ASSERT_TRUE(AddLocal(kCtx, 44, 0, "x", -1));
  const auto path = root.path() / "db" / "db44.0.db";
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);  // a folder where the file was
  auto got = GetLocal(kCtx, 44, 0);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().CodeOr(0), perror::ERROR_KOLVA_UNAVAILABLE);
  EXPECT_TRUE(got.error().AsProgramError()->Message.starts_with("Failed to get local messages: "));
}

// A text is what the JSON writer takes as UTF-8: every sequence of one or
// two bytes, the edges of the longer forms, and random bytes of a mostly
// valid text agree with the writer's own verdict.
TEST(Records, TextIsWhatTheJsonWriterTakesAsUtf8) {
  // The writer's dump throws on invalid UTF-8 by default, so an exception is its "no".
  auto writerTakes = [](const std::string& bytes) {
    try {
      (void)nlohmann::json(bytes).dump();
      return true;
    } catch (const nlohmann::json::exception&) {
      return false;
    }
  };
  std::vector<std::string> cases;
  for (int a = 0; a < 256; ++a) {
    cases.push_back(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) cases.push_back({static_cast<char>(a), static_cast<char>(b)});
  }
  // These leads have narrower rules for the second byte: E0 needs at least A0, ED at most 9F, F0
  // at least 90 and F4 at most 8F, while F5 is never valid. The second bytes below lie on both
  // sides of those limits.
  for (int lead : {0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5}) {
    for (int second : {0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0}) {
      for (int rest : {0x7F, 0x80, 0xBF, 0xC0}) {
        cases.push_back({static_cast<char>(lead), static_cast<char>(second), static_cast<char>(rest)});
        cases.push_back({static_cast<char>(lead), static_cast<char>(second), static_cast<char>(0x80),
                         static_cast<char>(rest)});
      }
    }
  }
  std::mt19937 gen(7);
  for (int n = 0; n < 2000; ++n) {
    // The sample holds sequences of one, two, three and four bytes, and one byte of it is
    // overwritten in each round.
    std::string text = "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80";
    text[gen() % text.size()] = static_cast<char>(gen());
    cases.push_back(std::move(text));
  }
  for (const std::string& c : cases) {
    std::string hex;
    for (unsigned char ch : c) hex += std::to_string(ch) + " ";
    EXPECT_EQ(IsText(c), writerTakes(c)) << hex;
  }
}

}  // namespace
}  // namespace bd::chat::messages
