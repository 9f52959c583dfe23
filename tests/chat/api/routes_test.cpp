// The chat routes through the real router and middlewares, with the
// services that need no chat server: contacts, the local history, the
// settings, and every check that comes before a server is asked.
#include <gtest/gtest.h>

#include <fstream>

#include "internal/chat/contacts/contacts.h"
#include "internal/chat/messages/service.h"
#include "internal/chat/storage/history.h"
#include "internal/chat/tarnelvaults/tarnelvaults.h"
#include "internal/tasks/tasks.h"
#include "tests/chat/api/route_client.h"
#include "tests/support/log_capture.h"
#include "tests/support/log_context.h"
#include "tests/support/temp_root.h"

namespace bd::chat::api {
namespace {

using testing::Coded;
using testing::Err;
using testing::Ok;
using Json = nlohmann::json;

using ::bd::testlog::kCtx;
const std::string kSecret = "0123456789abcdef0123456789abcdef";
const std::string kOtherSecret = "ffeeddccbbaa99887766554433221100";
const char* const kInitializing =
    "We are initializing the KOLVA and doing the Health Check of your coin. Please wait...";
// The code is part of the text here, because a range failure arrives as a field's message inside
// the validation result and not as a coded error.
const std::string kSnRange = "ProgramError: 4121, Sn must be withing a coin SN range";

// Each test gets its own folder and router, while the coin check's status and the tasks are
// process-wide and are set up again in SetUp. State is arranged through the services directly, and
// the routes are then asked what they make of it.
class ChatRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    tasks::InitTasks();
    // The status outlives a test in the same process, so it is reset on both sides. A test that
    // leaves it done or failed would otherwise change what the AI routes answer in the next one.
    tarnelvaults::ResetForTest();
    ASSERT_TRUE(storage::CreateMessagesFolder(kCtx));
  }
  void TearDown() override { tarnelvaults::ResetForTest(); }

  // Reads the contacts from the service, since the route leaves out both the secrets and the
  // pending invitations that some tests must see.
  Json Contacts(bool withInvited) {
    auto listed = contacts::ListContacts(kCtx, withInvited);
    EXPECT_TRUE(listed);
    Json out = Json::array();
    // A failed listing is reported by the check above and then read as an empty list, so the
    // helper still returns an array to compare.
    for (const auto& c : listed.value_or(std::vector<contacts::Contact>{})) {
      out.push_back({{"nickname", c.CodeName}, {"sn", c.Sn}, {"secret", c.Secret}});
    }
    return out;
  }
  // An identity coin of serial number sn in the root folder.
  void WriteIDCoin(uint32_t sn) {
    auto coin = chatcoin::NewFromData(sn);
    coin.SetCoinID(config::COINID_TYPE_CHAT);
    const auto data = coin.GetData();
    // ASSERT leaves only this helper, not the calling test, and it needs a function that returns
    // void. The test goes on without a coin file and fails at its own checks.
    ASSERT_TRUE(data);
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // file is complete before a route opens it.
    std::ofstream(root_.path() / chatcoin::kIDCoinFileName, std::ios::binary)
        .write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
  }
  // Goes past the route's rules, which refuse the number 0; the service takes it and keeps the
  // contact as a pending invitation.
  void Befriend(const std::string& nick, uint32_t sn, const std::string& secret) {
    ASSERT_TRUE(contacts::CreateContact(kCtx, {nick, sn, secret}));
  }

  // Members are built in this order and destroyed in reverse, so the folder exists before the
  // router is made and is still there when the router goes.
  testnet::TempRoot root_;
  testing::RouteClient api_;
};

TEST_F(ChatRoutes, EveryBodyThatIsNoRecordIs4110) {
  const char* routes[] = {"/api/v1/chat/settings",          "/api/v1/chat/contacts",
                          "/api/v1/chat/messages",          "/api/v1/chat/messages/get",
                          "/api/v1/chat/messages/download/local", "/api/v1/chat/ai/messages",
                          "/api/v1/chat/ai/messages/get",   "/api/v1/chat/file",
                          "/api/v1/chat/file/get"};
  // The text null is left out on purpose, because it stands for the zero record. The last entry is
  // a complete object followed by another, so a parser that stops after the first value would fail
  // here.
  const char* bodies[] = {"", "{", "not json", "[]", "\"text\"", "5", "{} {}"};
  for (const char* route : routes) {
    for (const char* body : bodies) {
      // The flag makes the client send the JSON content type even with the empty body, which it
      // would otherwise leave out. The check's status is still at its start here, so the AI routes
      // must parse before they look at it.
      EXPECT_EQ(Err(api_.Call("POST", route, body, true)), Coded(4110, "Failed to parse Input JSON"))
          << route << " with " << body;
    }
  }
  // A field of another kind or out of its range fails the body too.
  struct Case {
    const char* route;
    const char* body;
  } mistyped[] = {
      {"/api/v1/chat/contacts", R"({"sn":"5","codename":"a","secret":"00000000000000000000000000000000"})"},
      {"/api/v1/chat/contacts", R"({"sn":-1})"},
      {"/api/v1/chat/contacts", R"({"sn":4294967296})"},
      {"/api/v1/chat/messages", R"({"to":1.5,"message":"x"})"},
      {"/api/v1/chat/messages/download/local", R"({"to":1,"conversation_id":65536})"},
      {"/api/v1/chat/messages/get", R"({"headers":{"id":1}})"},
      {"/api/v1/chat/messages/get", R"({"headers":[5]})"},
      {"/api/v1/chat/file/get", R"({"header":[]})"},
      {"/api/v1/chat/ai/messages", R"({"to":26000,"conversation_id":1,"message":7})"},
  };
  // These fail while the record is being read, before any rule runs. A conversation_id of 65536
  // does not fit its 16 bits and gives 4110, whereas an sn of 16777217 fits its field and is left
  // to the range rule, which answers differently.
  for (const auto& c : mistyped) {
    EXPECT_EQ(Err(api_.Call("POST", c.route, c.body, true)), Coded(4110, "Failed to parse Input JSON"))
        << c.route << " with " << c.body;
  }
}

TEST_F(ChatRoutes, FailedRulesAnswerTheValidationResultItself) {
  // With the check marked as done, no AI route can answer 4100 for not being ready in place of the
  // expected validation result.
  tarnelvaults::SetStatusDone();
  struct Case {
    const char* route;
    Json body;
    Json payload;
  } cases[] = {
      {"/api/v1/chat/contacts", {{"codename", "bob"}, {"sn", 0}, {"secret", kSecret}}, {{"sn", "cannot be blank"}}},
      {"/api/v1/chat/contacts", {{"codename", "bob"}, {"sn", 16777217}, {"secret", kSecret}}, {{"sn", kSnRange}}},
      {"/api/v1/chat/contacts",
       {{"codename", "bob"}, {"sn", 16777216}, {"secret", kSecret.substr(1)}},
       {{"secret", "must be in a valid format"}}},
      {"/api/v1/chat/contacts", Json::object(),
       {{"codename", "cannot be blank"}, {"secret", "cannot be blank"}, {"sn", "cannot be blank"}}},
      {"/api/v1/chat/contacts", nullptr,
       {{"codename", "cannot be blank"}, {"secret", "cannot be blank"}, {"sn", "cannot be blank"}}},
      {"/api/v1/chat/messages", {{"to", 5}}, {{"message", "cannot be blank"}}},
      {"/api/v1/chat/messages", {{"to", 0}, {"message", "x"}}, {{"to", "cannot be blank"}}},
      {"/api/v1/chat/file", {{"to", 16777217}}, {{"path", "cannot be blank"}, {"to", kSnRange}}},
      {"/api/v1/chat/messages/download/local", {{"conversation_id", 3}}, {{"to", "cannot be blank"}}},
      {"/api/v1/chat/ai/messages",
       {{"to", 5}, {"conversation_id", 1}, {"message", "hi"}},
       {{"to", "ProgramError: 4121, Incorrect address. It must be a predefined AI serial number"}}},
      {"/api/v1/chat/ai/messages",
       {{"to", 26011}, {"conversation_id", 0}, {"message", "hi"}},
       {{"conversation_id", "cannot be blank"}}},
      {"/api/v1/chat/messages/get", {{"headers", Json::array()}}, {{"headers", "cannot be blank"}}},
      {"/api/v1/chat/messages/get", Json::parse(R"({"headers":[{"id":1,"length":1}]})"),
       Json::parse(R"({"headers":{"0":{"from":"cannot be blank"}}})")},
      {"/api/v1/chat/ai/messages/get", Json::parse(R"({"headers":[{"id":1,"length":1,"from":2},null]})"),
       Json::parse(R"({"headers":{"1":{"from":"cannot be blank","id":"cannot be blank","length":"cannot be blank"}}})")},
      {"/api/v1/chat/file/get", Json::parse(R"({"header":{"id":9,"length":1,"from":16777217,"kolva_idx":99}})"),
       {{"header", {{"from", kSnRange}}}}},
      {"/api/v1/chat/file/get", Json::object(),
       Json::parse(R"({"header":{"from":"cannot be blank","id":"cannot be blank","length":"cannot be blank"}})")},
  };
  // The payload is the bare object of field names and messages, without a code. Lists are keyed by
  // the index of the failing element: with a good header at 0 and null at 1, only "1" appears, and
  // null fails as a header of zeros. The value 16777216 is still in range, so that row complains
  // of its 31-digit secret alone.
  for (const auto& c : cases) {
    EXPECT_EQ(Err(api_.Post(c.route, c.body)), c.payload) << c.route << " with " << c.body.dump();
  }
}

TEST_F(ChatRoutes, AFailedValidationIsLogged) {
  // The capture must exist before the requests, as it is read for what they write. The answers are
  // not used further, but Err still checks that both are errors.
  testnet::LogCapture log;
  Err(api_.Post("/api/v1/chat/contacts", {{"codename", "bob"}, {"sn", 0}, {"secret", kSecret}}));
  Err(api_.Post("/api/v1/chat/messages/get", Json::parse(R"({"headers":[{"id":1,"length":1}]})")));
  const std::string text = log.Text();
  // The log holds the result in its one-line text form, with nested failures in parentheses, while
  // the client gets the same result as JSON.
  EXPECT_NE(text.find("Failed to validate contact: sn: cannot be blank."), std::string::npos) << text;
  EXPECT_NE(text.find("Failed to validate request: headers: (0: (from: cannot be blank.).)."), std::string::npos)
      << text;
}

TEST_F(ChatRoutes, ContactsAreCreatedListedRenamedAndDeleted) {
  const Json bob = {{"codename", "bob"}, {"sn", 30002}, {"secret", kSecret}};
  EXPECT_EQ(Ok(api_.Post("/api/v1/chat/contacts", bob)), Json::object());
  // The same body a second time: the serial number is what must be unique, and the refusal leaves
  // the first contact as it was.
  EXPECT_EQ(Err(api_.Post("/api/v1/chat/contacts", bob)), Coded(4128, "Contact with such SN already exist"));
  EXPECT_EQ(Ok(api_.Post("/api/v1/chat/contacts", {{"codename", "alice"}, {"sn", 30001}, {"secret", kOtherSecret}})),
            Json::object());
  // Sorted by nickname, and never with a secret.
  EXPECT_EQ(Ok(api_.Get("/api/v1/chat/contacts")),
            Json::parse(R"([{"nickname":"alice","sn":30001},{"nickname":"bob","sn":30002}])"));

  // An empty new nickname changes nothing; a new secret is checked but kept
  // out of the contact.
  EXPECT_EQ(Ok(api_.Call("PATCH", "/api/v1/chat/contacts/30002", R"({"newnickname":""})")), Json::object());
  // The body's sn is alice's number, but the contact is chosen by the path alone. Were the body's
  // number used, alice would be renamed and the listing below would show it.
  EXPECT_EQ(Ok(api_.Call("PATCH", "/api/v1/chat/contacts/30002",
                         R"({"newnickname":"bobby","secret":")" + kOtherSecret + R"(","sn":30001})")),
            Json::object());
  // The service is asked because only it shows the secrets. Bob has his new name but still the
  // secret he was created with, not the one sent in the PATCH.
  EXPECT_EQ(Contacts(true), Json::parse(R"([{"nickname":"alice","sn":30001,"secret":")" + kOtherSecret +
                                        R"("},{"nickname":"bobby","sn":30002,"secret":")" + kSecret + R"("}])"));
  // The secret is held to its format even though it would not be stored, so a bad one fails the
  // whole request.
  EXPECT_EQ(Err(api_.Call("PATCH", "/api/v1/chat/contacts/30002", R"({"secret":"xyz"})")),
            Json({{"secret", "must be in a valid format"}}));
  EXPECT_EQ(Err(api_.Call("PATCH", "/api/v1/chat/contacts/30002", R"({"newnickname":"no blanks"})")),
            Json({{"newnickname", "must be in a valid format"}}));
  EXPECT_EQ(Err(api_.Call("PATCH", "/api/v1/chat/contacts/30009", R"({"newnickname":"x"})")),
            Coded(4213, "Contact with such SN does not exist"));

  EXPECT_EQ(Ok(api_.Call("DELETE", "/api/v1/chat/contacts/30001")), Json::object());
  // The second deletion finds nothing, which shows that the first one removed the contact and that
  // a repeated call is an error, not a silent success.
  EXPECT_EQ(Err(api_.Call("DELETE", "/api/v1/chat/contacts/30001")),
            Coded(4213, "Contact with such SN does not exist"));
  EXPECT_EQ(Ok(api_.Get("/api/v1/chat/contacts")), Json::parse(R"([{"nickname":"bobby","sn":30002}])"));
}

TEST_F(ChatRoutes, ThePathsSerialNumber) {
  // This contact is the bait for the rows below and must last until the final one. If an earlier
  // number were cut down to 16777215, it would delete the contact and the last row would answer
  // that it does not exist.
  Befriend("bob", 16777215, kSecret);
  struct Case {
    const char* sn;
    Json payload;
  } cases[] = {
      {"abc", Coded(4121, "Contact SN is incorrect")},
      {"12a", Coded(4121, "Contact SN is incorrect")},
      {"-", Coded(4121, "Contact SN is incorrect")},
      {"1.5", Coded(4121, "Contact SN is incorrect")},
      {"0", {{"sn", "cannot be blank"}}},
      {"-0", {{"sn", "cannot be blank"}}},
      {"-5", {{"sn", kSnRange}}},
      {"16777217", {{"sn", kSnRange}}},
      // Too large for 32 bits: never cut down to a serial number that a
      // contact may have (2^32 + 16777215 would be 16777215).
      {"4311744511", {{"sn", kSnRange}}},
      {"99999999999999999999999999", {{"sn", kSnRange}}},
      {"+16777215", Json::object()},
  };
  // The payload is taken without Ok or Err because the last row succeeds and the others fail. Text
  // that is no whole number gives a coded error, but a number outside the range gives a validation
  // result, even when it is too large for 64 bits.
  for (const auto& c : cases) {
    EXPECT_EQ(api_.Call("DELETE", std::string("/api/v1/chat/contacts/") + c.sn)["payload"], c.payload) << c.sn;
  }
  // The path comes before the body: a bad path wins over a bad body.
  EXPECT_EQ(Err(api_.Call("PATCH", "/api/v1/chat/contacts/abc", "{", true)), Coded(4121, "Contact SN is incorrect"));
  // No contact has the number 7, yet the body's error is the one reported: the path is read first,
  // then the body is parsed, and only after that is the contact looked up.
  EXPECT_EQ(Err(api_.Call("PATCH", "/api/v1/chat/contacts/7", "{", true)), Coded(4110, "Failed to parse Input JSON"));
  EXPECT_EQ(Err(api_.Call("PATCH", "/api/v1/chat/contacts/0", "{}")), Json({{"sn", "cannot be blank"}}));
}

// A path's number longer than a text kept inside its own object is read
// from the path's own copy, not from freed memory.
TEST_F(ChatRoutes, ALongPathSerialNumberNamesItsContact) {
  // The zeros must not switch the reading to octal. All digits of 16777215 are valid octal digits,
  // so it would silently become 3931789 and miss the contact.
  Befriend("bob", 16777215, kSecret);
  EXPECT_EQ(Ok(api_.Call("DELETE", "/api/v1/chat/contacts/+00000000000000000000000000016777215")), Json::object());
  EXPECT_EQ(Ok(api_.Get("/api/v1/chat/contacts")), Json::array());
}

TEST_F(ChatRoutes, PendingInvitationsAreNotListed) {
  Befriend("invited", 0, kSecret);
  // Both invitations have the number 0 and both are accepted, so the rule against a second contact
  // with the same number does not hold for 0.
  Befriend("invited-too", 0, kOtherSecret);
  EXPECT_EQ(Ok(api_.Get("/api/v1/chat/contacts")), Json::array());
  // Nor can a pending invitation be reached by its serial number 0.
  EXPECT_EQ(Err(api_.Call("DELETE", "/api/v1/chat/contacts/0")), Json({{"sn", "cannot be blank"}}));
  // Both are still there after the refused deletion, and the empty list above came from filtering,
  // not from missing records.
  EXPECT_EQ(Contacts(true).size(), 2u);
}

TEST_F(ChatRoutes, TheLocalHistoryComesBackWithoutRolePrefixes) {
  ASSERT_TRUE(messages::AddLocal(kCtx, 26000, 4, "user: what time is it", 3));
  ASSERT_TRUE(messages::AddLocalIncoming(kCtx, 26000, 11, 4, "assistant: noon", 3));
  ASSERT_TRUE(messages::AddLocalIncoming(kCtx, 26000, 12, 4, "user: a received text keeps it", 3));
  ASSERT_TRUE(messages::AddLocal(kCtx, 26000, 4, "assistant: so does a sent one", 3));
  // Same partner but conversation 5: five messages are stored and four must come back, so the
  // conversation is part of what selects them.
  ASSERT_TRUE(messages::AddLocal(kCtx, 26000, 5, "user: another conversation", 3));
  const Json got = Ok(api_.Post("/api/v1/chat/messages/download/local", {{"to", 26000}, {"conversation_id", 4}}));
  ASSERT_EQ(got.size(), 4u) << got.dump();
  const char* want[][2] = {{"true", "what time is it"},
                           {"false", "noon"},
                           {"false", "user: a received text keeps it"},
                           {"true", "assistant: so does a sent one"}};
  // The size was asserted first, so k stays inside the table of four. The rows also pin the order:
  // messages come back as they were added, sent and received ones mixed.
  for (size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(got[k]["is_outgoing"].get<bool>(), std::string(want[k][0]) == "true") << k;
    EXPECT_EQ(got[k]["message"], want[k][1]) << k;
    EXPECT_EQ(got[k]["kolva_idx"], 3) << k;
  }
  // Person-to-person conversations are treated the same way.
  ASSERT_TRUE(messages::AddLocal(kCtx, 30002, 0, "user: typed by the user", -1));
  // The request leaves conversation_id out, which reads as 0, the conversation the message was
  // stored under.
  const Json p2p = Ok(api_.Post("/api/v1/chat/messages/download/local", {{"to", 30002}}));
  ASSERT_EQ(p2p.size(), 1u);
  EXPECT_EQ(p2p[0]["message"], "typed by the user");
  // A partner without any messages gives an empty array, not an error and not null.
  EXPECT_EQ(Ok(api_.Post("/api/v1/chat/messages/download/local", {{"to", 30003}})), Json::array());
}

TEST_F(ChatRoutes, TheAIConversationsAreListed) {
  // No conversation is created up front; one appears in the list once a message has been stored
  // for it, and its id is the conversation number given to AddLocal.
  EXPECT_EQ(Ok(api_.Get("/api/v1/chat/ai/conversations")), Json::array());
  ASSERT_TRUE(messages::AddLocal(kCtx, 26011, 2, "user: first question", 3));
  const Json listed = Ok(api_.Get("/api/v1/chat/ai/conversations"));
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["sn"], 26011);
  EXPECT_EQ(listed[0]["id"], 2);
}

TEST_F(ChatRoutes, TheChatSettings) {
  // Unknown fields of any kind are ignored, and null counts as an empty object, so only a body
  // that is no object can fail.
  for (const char* body : {"{}", R"({"anything":[1,2],"else":{"x":null}})", "null"}) {
    EXPECT_EQ(Ok(api_.Call("POST", "/api/v1/chat/settings", body)), Json::object()) << body;
  }
  EXPECT_EQ(Err(api_.Call("POST", "/api/v1/chat/settings", "[]")), Coded(4110, "Failed to parse Input JSON"));
  // Without an identity coin: 4115 and the reason, as every chat route
  // that needs the coin says it.
  EXPECT_EQ(Err(api_.Get("/api/v1/chat/settings")),
            Coded(4115, "Failed to find ID Coin open " + (root_.path() / chatcoin::kIDCoinFileName).string() +
                            ": No such file or directory"));

  WriteIDCoin(31337);
  // The lookup above ended in an error, so the module is put back to its start and the next answer
  // rests on the file just written.
  tarnelvaults::ResetForTest();
  EXPECT_EQ(Ok(api_.Get("/api/v1/chat/settings")), Json({{"sn", 31337}}));
}

TEST_F(ChatRoutes, TheAIRoutesWaitForTheIdentityCoinsCheck) {
  const Json prompt = {{"to", 26000}, {"conversation_id", 1}, {"message", "hi"}};
  const Json headers = Json::parse(R"({"headers":[{"id":1,"length":1,"from":26000}]})");
  // Before the check has begun, and while it runs.
  EXPECT_EQ(Err(api_.Post("/api/v1/chat/ai/messages", prompt)), Coded(4100, kInitializing));
  tarnelvaults::SetStatusChecking();
  EXPECT_EQ(Err(api_.Post("/api/v1/chat/ai/messages", prompt)), Coded(4100, kInitializing));
  EXPECT_EQ(Err(api_.Post("/api/v1/chat/ai/messages/get", headers)), Coded(4100, kInitializing));
  // Validation comes first.
  EXPECT_EQ(Err(api_.Post("/api/v1/chat/ai/messages", {{"to", 26000}, {"message", "hi"}})),
            Json({{"conversation_id", "cannot be blank"}}));
  // A check that failed says why. Before it answers, the route tries the
  // check again, which fails as well: no chat server is there.
  WriteIDCoin(31338);
  tarnelvaults::SetStatusError(tarnelvaults::kDetailsHealth);
  EXPECT_EQ(Err(api_.Post("/api/v1/chat/ai/messages", prompt)), Coded(4100, "Failed to check ID coin"));
  // The status is not set again between the two requests; the failure is still in force after the
  // first one's retry, and this route reports it in the same words.
  EXPECT_EQ(Err(api_.Post("/api/v1/chat/ai/messages/get", headers)), Coded(4100, "Failed to check ID coin"));
  // Once done, the service is called: without an identity coin it says so.
  std::filesystem::remove(root_.path() / chatcoin::kIDCoinFileName);
  tarnelvaults::ResetForTest();
  // The status is believed as it stands: marked as done, it lets the request through although the
  // coin file was just removed, and the missing coin shows only in the service. A payload without
  // a code would give 0 and fail here.
  tarnelvaults::SetStatusDone();
  EXPECT_EQ(Err(api_.Post("/api/v1/chat/ai/messages", prompt)).value("code", 0), 4115);
}

}  // namespace
}  // namespace bd::chat::api
