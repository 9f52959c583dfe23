// The chat routes' records and their rules, without the router.
#include <gtest/gtest.h>

#include <limits>

#include "internal/chat/api/decode.h"
#include "internal/chat/api/prefixes.h"
#include "internal/chat/api/requests.h"

namespace bd::chat::api {
namespace {

TEST(ChatRecords, TheLogTextListsFailuresSortedWithNestedOnesInParentheses) {
  // The header at index 0 passes each rule, so the text starts at index 1. That one has id 0,
  // length 0 and a sender one above 16777216, and its three failures come out sorted by key: from,
  // id, length.
  GetMessagesRequest req;
  req.Headers = {MessageHeader{7, 3, 42, 0, 0}, MessageHeader{0, 0, 16777217, 0, 0}, MessageHeader{1, 1, 0, 0, 0}};
  EXPECT_EQ(req.Validate().Text(),
            "headers: (1: (from: ProgramError: 4121, Sn must be withing a coin SN range; id: cannot be blank; "
            "length: cannot be blank.); 2: (from: cannot be blank.).).");

  // A blank in the codename and a secret of three characters are format failures, while the number
  // 0 counts as not given.
  CreateContactRequest contact{"bad name", 0, "abc"};
  EXPECT_EQ(contact.Validate().Text(),
            "codename: must be in a valid format; secret: must be in a valid format; sn: cannot be blank.");
}

TEST(ChatRecords, HeadersTakeOnlyNumbersThatFitTheirFields) {
  struct Case {
    const char* json;
    bool ok;
  } cases[] = {
      {R"({"id":1,"length":2,"from":3,"conversation_id":65535,"kolva_idx":-1})", true},
      {"null", true},
      {R"({"id":4294967296})", false},
      {R"({"id":-1})", false},
      {R"({"conversation_id":65536})", false},
      {R"({"length":1.5})", false},
      {R"({"from":"3"})", false},
      {R"({"kolva_idx":2147483648})", false},
      {"[1]", false},
  };
  // The rows sit on the edges of the field widths: 65535 is the largest 16-bit value and 65536
  // fails, 4294967296 is 2^32, and 2147483648 is one above the largest signed 32-bit value. Only
  // kolva_idx takes a negative number.
  for (const auto& c : cases) {
    auto h = HeaderFromJson(nlohmann::json::parse(c.json));
    EXPECT_EQ(h.has_value(), c.ok) << c.json;
  }
  // The dump is compared as text, so the order of the keys is pinned as well as their values;
  // sorted keys would put conversation_id first.
  auto h = HeaderFromJson(nlohmann::json::parse(R"({"id":1,"length":2,"from":3,"conversation_id":4,"kolva_idx":5})"));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->Json().dump(), R"({"id":1,"length":2,"from":3,"conversation_id":4,"kolva_idx":5})");
}

TEST(ChatRecords, NullBodyIsTheZeroRecord) {
  for (const char* body : {"null", " null\n", "\tnull "}) EXPECT_TRUE(IsNullBody(body)) << body;
  // Blanks around the word are allowed, but nothing else: a second null or a quoted one is no null
  // body.
  for (const char* body : {"", "nul", "{}", "null null", "\"null\""}) EXPECT_FALSE(IsNullBody(body)) << body;
}

TEST(ChatRecords, TheMigrationValueIsAnAmount) {
  const MigrationRequest some{1, 2, 0.5};
  EXPECT_TRUE(some.Validate().empty());
  EXPECT_TRUE(MigrationRequest().Validate().empty());
  // Zero passes through the default record above, so the lower edge lies between -1 and 0. The
  // value 1e10 is finite and still fails, so there is an upper bound too.
  for (double bad : {-1.0, std::numeric_limits<double>::infinity(), 1e10}) {
    const MigrationRequest req{0, 0, bad};
    EXPECT_NE(req.Validate().Find("coin_locker_count"), nullptr) << bad;
  }
}

TEST(ChatRecords, RolePrefixesLeaveOnlyTheirOwnSide) {
  std::vector<messages::LocalMessage> history{
      {true, "user: hello", {}, 1},        {false, "assistant: hi", {}, 1}, {false, "user: kept", {}, 1},
      {true, "assistant: kept too", {}, 1}, {true, "user:no blank", {}, 1}, {false, "", {}, 1}};
  // The side is the first field: "user: " goes only from outgoing texts and "assistant: " only
  // from incoming ones. The blank belongs to the prefix, so "user:no blank" stays whole.
  StripLocalPrefixes(history);
  std::vector<std::string> texts;
  for (const auto& m : history) texts.push_back(m.Message);
  EXPECT_EQ(texts,
            (std::vector<std::string>{"hello", "hi", "user: kept", "assistant: kept too", "user:no blank", ""}));

  std::vector<messages::Message> answers(3);
  answers[0].Data = "assistant: answer";
  answers[1].Data = "user: question";
  answers[2].Data = "assistant: assistant: twice";
  // One prefix is taken off once, not in a loop, so a text that itself begins with the word keeps
  // its second one.
  StripAnswerPrefixes(answers);
  EXPECT_EQ(answers[0].Data, "answer");
  EXPECT_EQ(answers[1].Data, "user: question");
  EXPECT_EQ(answers[2].Data, "assistant: twice");
}

}  // namespace
}  // namespace bd::chat::api
