#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "internal/chat/contacts/contacts.h"
#include "internal/chat/messages/exchange.h"
#include "internal/chat/storage/history.h"
#include "internal/chat/tarnelvaults/tarnelvaults.h"
#include "internal/utils/utils.h"
#include "tests/chat/installations.h"
#include "tests/support/chat_message_commands.h"
#include "tests/support/log_capture.h"

// Person-to-person messages and files between installations that share one
// local chat network.
namespace bd::chat::messages {
namespace {

namespace fs = std::filesystem;
using chatkolva::testing::kCtx;

const std::string kSecretAB = "0123456789abcdef0123456789abcdef";
const std::string kSecretBC = "00112233445566778899aabbccddeeff";
const std::string kSecretOther = "ffeeddccbbaa99887766554433221100";

class ExchangeTest : public testing::InstallationsTest {
 protected:
  void SetUp() override {
    InstallationsTest::SetUp();
    alice_ = Install("alice", 30001);
    bob_ = Install("bob", 30002);
    carol_ = Install("carol", 30003);
  }
  void Befriend(const Installation& in, const std::string& nick, uint32_t sn, const std::string& secret) {
    Use(in);
    auto ok = contacts::CreateContact(kCtx, contacts::CreateContactRequest{nick, sn, secret});
    ASSERT_TRUE(ok) << ok.error().Text();
  }
  // Alice and bob know each other.
  void AliceAndBob() {
  Befriend(alice_, "bob", bob_.sn, kSecretAB);
  Befriend(bob_, "alice", alice_.sn, kSecretAB);
  }
  // The headers waiting for `in` that were not seen before.
  std::vector<MessageHeader> NewFor(const Installation& in) {
    Use(in);
    auto polled = Poll(kCtx);
    EXPECT_TRUE(polled) << polled.error().Text();
    std::vector<MessageHeader> out;
    for (const auto& h : polled.value_or(std::vector<MessageHeader>{})) {
      if (seen_.insert(h.ID).second) out.push_back(h);
    }
    return out;
  }
  std::vector<LocalMessage> History(const Installation& in, uint32_t with) {
    Use(in);
    auto got = GetLocal(kCtx, with, 0);
    EXPECT_TRUE(got) << got.error().Text();
    return got.value_or(std::vector<LocalMessage>{});
  }
  // The messages of a fetch with nothing failed beside them.
  static perror::Result<std::vector<Message>> Fetch(std::span<const MessageHeader> headers) {
    auto got = Get(kCtx, headers);
    if (!got) return perror::Fail(got.error());
    for (const auto& e : got->Errors) ADD_FAILURE() << "beside the messages: " << e.Text();
    return std::move(got->Messages);
  }
  static int64_t Code(const perror::Error& e) { return e.CodeOr(0); }
  static std::string Text(const perror::Error& e) {
    return e.IsProgramError() ? e.AsProgramError()->Message : e.Text();
  }

  Installation alice_, bob_, carol_;
  std::set<uint32_t> seen_;
};

TEST_F(ExchangeTest, TwoInstallationsExchangeATextAndABinaryFile) {
  AliceAndBob();

  Use(alice_);
  auto parts = Post(kCtx, bob_.sn, "hello bob");
  ASSERT_TRUE(parts) << parts.error().Text();
  EXPECT_EQ(parts->size(), 25u);

  auto headers = NewFor(bob_);
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0].From, alice_.sn);
  EXPECT_EQ(headers[0].Length, (*parts)[0].size());
  EXPECT_EQ(headers[0].ConversationID, 0);
  auto got = Fetch(headers);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].Data, "hello bob");
  EXPECT_EQ((*got)[0].Sn, alice_.sn);
  EXPECT_EQ((*got)[0].KolvaIDX, -1);
  EXPECT_EQ((*got)[0].Raw, *parts);

  // A file of every byte value, three times: it must arrive byte for byte.
  std::string content;
  for (int r = 0; r < 3; ++r) {
    for (int b = 0; b < 256; ++b) content.push_back(static_cast<char>(b));
  }
  const fs::path file = root_ / "picture.bin";
  std::ofstream(file, std::ios::binary) << content;
  Use(alice_);
  ASSERT_TRUE(PostFile(kCtx, bob_.sn, file));
  auto fileHeaders = NewFor(bob_);
  ASSERT_EQ(fileHeaders.size(), 1u);
  auto received = GetFile(kCtx, fileHeaders[0]);
  ASSERT_TRUE(received) << received.error().Text();
  EXPECT_EQ(received->Data, content);
  const auto j = received->Json();
  EXPECT_EQ(j["encoding"], "base64");
  auto decoded = utils::DecodeBase64(j["message"].get<std::string>());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::string(decoded->begin(), decoded->end()), content);
  // The file itself is not kept in the history by GetFile.
  EXPECT_EQ(History(bob_, alice_.sn).size(), 1u);

  const auto sent = History(alice_, bob_.sn);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].IsOutgoing);
  EXPECT_EQ(sent[0].Message, "hello bob");
  EXPECT_EQ(sent[1].Message, file.string() + " (768 b) ");
  const auto inbox = History(bob_, alice_.sn);
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_FALSE(inbox[0].IsOutgoing);
  EXPECT_EQ(inbox[0].Message, "hello bob");
}

TEST_F(ExchangeTest, AMessageAfterAnInvitationBindsItsSender) {
  // Bob invited someone (serial number 0) and carol accepted: she knows
  // bob, bob knows only the invitation's secret, and a second invitation
  // comes first in the list.
  Befriend(bob_, "a-other", 0, kSecretOther);
  Befriend(bob_, "b-invited", 0, kSecretBC);
  Befriend(carol_, "bob", bob_.sn, kSecretBC);

  Use(carol_);
  ASSERT_TRUE(Post(kCtx, bob_.sn, "it is carol"));
  ASSERT_TRUE(Post(kCtx, bob_.sn, "again"));
  auto headers = NewFor(bob_);
  ASSERT_EQ(headers.size(), 2u);
  auto got = Fetch(headers);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 2u);
  std::multiset<std::string> texts;
  for (const auto& m : *got) texts.insert(m.Data);
  EXPECT_EQ(texts, (std::multiset<std::string>{"again", "it is carol"}));

  auto listed = contacts::ListContacts(kCtx, true);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].Sn, 0u);  // the other invitation stays pending
  EXPECT_EQ((*listed)[1].CodeName, "b-invited");
  EXPECT_EQ((*listed)[1].Sn, carol_.sn);
  EXPECT_EQ(History(bob_, carol_.sn).size(), 2u);

  // Carol's history and bob's both hold the exchange.
  EXPECT_EQ(History(carol_, bob_.sn).size(), 2u);
}

// Chat servers that label carol's message to bob's invitation as mallory's.
// One of them is outvoted; all of them together make a message that
// opens for no one, and the invitation is not taken over.
TEST_F(ExchangeTest, ServersThatRelabelTheSenderTakeOverNoInvitation) {
  const auto boxes = chatkolva::testing::chatnet::RegisterMessageCommands(*net_);
  constexpr uint32_t kMallory = 30666;
  Befriend(bob_, "invited", 0, kSecretBC);
  Befriend(carol_, "bob", bob_.sn, kSecretBC);
  struct Case {
    const char* what;
    int liars;
    std::optional<uint32_t> bound;  // the serial number the invitation takes
    std::string text;
  };
  const Case cases[] = {
      {"every server", chatcoin::kServers, std::nullopt,
       "* This message was sent to you before the contact was added. *"},
      {"the lowest server", 1, carol_.sn, "it is carol"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Use(carol_);
    ASSERT_TRUE(Post(kCtx, bob_.sn, "it is carol"));
    auto headers = NewFor(bob_);
    ASSERT_EQ(headers.size(), 1u);
    for (int i = 0; i < c.liars; ++i) {
      auto held = boxes->Find(i, bob_.sn, headers[0].ID);
      ASSERT_TRUE(held);
      held->from = kMallory;
      boxes->Put(i, bob_.sn, *held);
    }
    auto got = Fetch(headers);
    ASSERT_TRUE(got) << got.error().Text();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].Data, c.text);
    EXPECT_EQ((*got)[0].Sn, c.bound ? *c.bound : kMallory);
    auto listed = contacts::ListContacts(kCtx, true);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].Sn, c.bound.value_or(0));
    // Only the message that opened for no one is kept as mallory's.
    EXPECT_EQ(History(bob_, kMallory).size(), 1u);
  }
}

// A message that the servers hand to bob although carol sent it to alice
// (both of them know carol under one secret) opens for no one else.
TEST_F(ExchangeTest, AMessageForAnotherRecipientDoesNotOpen) {
  const auto boxes = chatkolva::testing::chatnet::RegisterMessageCommands(*net_);
  Befriend(carol_, "alice", alice_.sn, kSecretBC);
  Befriend(alice_, "carol", carol_.sn, kSecretBC);
  Befriend(bob_, "carol", carol_.sn, kSecretBC);
  Use(carol_);
  ASSERT_TRUE(Post(kCtx, alice_.sn, "for alice only"));
  for (int i = 0; i < chatcoin::kServers; ++i) {
    for (const auto& m : boxes->For(i, alice_.sn)) boxes->Put(i, bob_.sn, m);
  }
  auto got = Fetch(NewFor(bob_));
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].Data, "* Failed to decrypt message *");
  seen_.clear();  // the same id waits for alice
  auto mine = Fetch(NewFor(alice_));
  ASSERT_TRUE(mine) << mine.error().Text();
  ASSERT_EQ(mine->size(), 1u);
  EXPECT_EQ((*mine)[0].Data, "for alice only");
}

// A long text and a file fetched with the other messages are kept in both
// histories, the sender's and the receiver's.
TEST_F(ExchangeTest, LongTextsAndFilesAreKeptInTheHistory) {
  AliceAndBob();
  const std::string text(60'000, 'l');
  std::string content(300'000, '\0');
  for (size_t k = 0; k < content.size(); ++k) content[k] = static_cast<char>(k * 7 + k / 1000);
  const fs::path file = root_ / "long.bin";
  std::ofstream(file, std::ios::binary) << content;
  Use(alice_);
  ASSERT_TRUE(Post(kCtx, bob_.sn, text));
  ASSERT_TRUE(PostFile(kCtx, bob_.sn, file));
  auto got = Fetch(NewFor(bob_));
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 2u);

  const auto inbox = History(bob_, alice_.sn);
  ASSERT_EQ(inbox.size(), 2u);
  std::multiset<std::string> kept;
  for (const auto& m : inbox) kept.insert(m.Message);
  EXPECT_TRUE(kept == (std::multiset<std::string>{text, content}));
  const auto sent = History(alice_, bob_.sn);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].Message == text);
  EXPECT_EQ(sent[1].Message, file.string() + " (300000 b) ");
}

TEST_F(ExchangeTest, AMessageFromAnUnknownSender) {
  Befriend(carol_, "bob", bob_.sn, kSecretOther);
  Befriend(bob_, "alice", alice_.sn, kSecretAB);  // and no invitation
  Use(carol_);
  ASSERT_TRUE(Post(kCtx, bob_.sn, "who am I"));
  auto got = Fetch(NewFor(bob_));
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].Data, "* This message was sent to you before the contact was added. *");
  const auto kept = History(bob_, carol_.sn);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].Message, "* This message was sent to you before the contact was added. *");

  // A known sender with the wrong secret.
  Befriend(bob_, "carol", carol_.sn, kSecretAB);
  Use(carol_);
  ASSERT_TRUE(Post(kCtx, bob_.sn, "wrong key"));
  auto wrong = Fetch(NewFor(bob_));
  ASSERT_TRUE(wrong);
  ASSERT_EQ(wrong->size(), 1u);
  EXPECT_EQ((*wrong)[0].Data, "* Failed to decrypt message *");
  // A file from them is refused.
  Use(carol_);
  ASSERT_TRUE(Post(kCtx, bob_.sn, "file"));
  auto headers = NewFor(bob_);
  ASSERT_EQ(headers.size(), 1u);
  auto file = GetFile(kCtx, headers[0]);
  ASSERT_FALSE(file);
  EXPECT_EQ(Text(file.error()), "Failed to decrypt file sent from 30003");
}

TEST_F(ExchangeTest, PartsOfServersThatAreGoneAreRebuilt) {
  AliceAndBob();
  Use(alice_);
  auto parts = Post(kCtx, bob_.sn, "parity keeps me whole");
  ASSERT_TRUE(parts) << parts.error().Text();
  // Servers 5 and 11 hold data parts; they are gone when bob fetches.
  auto headers = NewFor(bob_);
  Fault(5, chatkolva::testing::chatnet::Faults{.down = true});
  Fault(11, chatkolva::testing::chatnet::Faults{.down = true});
  auto got = Fetch(headers);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].Data, "parity keeps me whole");
  EXPECT_EQ((*got)[0].Raw[5], (*parts)[5]);  // filled in by the rebuild
  EXPECT_EQ((*got)[0].Raw[11], (*parts)[11]);
}

// One server of 25 that misbehaves while alice writes to bob: each text
// arrives whole and is kept once.
class OneBadServer : public ExchangeTest {
 protected:
  void SetUp() override {
    ExchangeTest::SetUp();
    boxes_ = chatkolva::testing::chatnet::RegisterMessageCommands(*net_);
    AliceAndBob();
  }
  // What server i holds of message id for bob, changed by `change`.
  void Spoil(int server, uint32_t id, const std::function<void(chatkolva::testing::chatnet::StoredMessage&)>& change) {
    auto held = boxes_->Find(server, bob_.sn, id);
    ASSERT_TRUE(held) << server;
    change(*held);
    boxes_->Put(server, bob_.sn, *held);
  }
  static void Flip(chatkolva::testing::chatnet::StoredMessage& m) {
    for (auto& b : m.fragment) b ^= 0xA5;
  }
  std::vector<std::string> Texts(const perror::Result<std::vector<Message>>& got) {
    std::vector<std::string> out;
    for (const auto& m : got.value_or(std::vector<Message>{})) out.push_back(m.Data);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> Kept() {
    std::vector<std::string> out;
    for (const auto& m : History(bob_, alice_.sn)) out.push_back(m.Message);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::shared_ptr<chatkolva::testing::chatnet::Mailboxes> boxes_;
};

// The lowest server holding the fragments announces another length or
// sender for the first of two messages fetched together.
TEST_F(OneBadServer, AWrongLengthOrSenderInThePollSpoilsNothing) {
  struct Case {
    const char* what;
    std::function<void(chatkolva::testing::chatnet::StoredMessage&)> change;
  };
  const Case cases[] = {
      {"a longer length", [](auto& m) { m.fragment.insert(m.fragment.end(), 3, 0x77); }},
      {"a shorter length", [](auto& m) { m.fragment.pop_back(); }},
      {"a length of 0", [](auto& m) { m.fragment.clear(); }},
      {"a sender of 0", [](auto& m) { m.from = 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Use(alice_);
    ASSERT_TRUE(Post(kCtx, bob_.sn, std::string("first: ") + c.what));
    ASSERT_TRUE(Post(kCtx, bob_.sn, std::string("second: ") + c.what));
    auto headers = NewFor(bob_);
    ASSERT_EQ(headers.size(), 2u);
    for (const auto& h : headers) EXPECT_EQ(h.From, alice_.sn);
    // Poll again, after server 0 changed what it says of one message.
    Spoil(0, headers[0].ID, c.change);
    for (const auto& h : headers) seen_.erase(h.ID);
    headers = NewFor(bob_);
    ASSERT_EQ(headers.size(), 2u);
    const size_t honest = boxes_->Find(1, bob_.sn, headers[0].ID)->fragment.size();
    for (const auto& h : headers) {
      EXPECT_EQ(h.From, alice_.sn);
      EXPECT_EQ(h.Length, honest);
    }
    auto got = Fetch(headers);
    ASSERT_TRUE(got) << got.error().Text();
    const std::vector<std::string> want{std::string("first: ") + c.what, std::string("second: ") + c.what};
    EXPECT_EQ(Texts(got), want);
    for (const auto& m : *got) EXPECT_EQ(m.Sn, alice_.sn);
  }
}

// A server that holds a data part hands it out with its bytes flipped.
TEST_F(OneBadServer, AnAlteredDataPartIsRebuiltFromTheParities) {
  testnet::LogCapture log;
  for (int server = 5; server < chatcoin::kServers; ++server) {
    if (server % 5 == 4) continue;  // a parity part
    SCOPED_TRACE(server);
    Use(alice_);
    auto parts = Post(kCtx, bob_.sn, "whole despite server " + std::to_string(server));
    ASSERT_TRUE(parts);
    auto headers = NewFor(bob_);
    ASSERT_EQ(headers.size(), 1u);
    Spoil(server, headers[0].ID, Flip);
    auto got = Fetch(headers);
    ASSERT_TRUE(got) << got.error().Text();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].Data, "whole despite server " + std::to_string(server));
    EXPECT_EQ((*got)[0].Raw[server], (*parts)[server]) << "rebuilt";
    EXPECT_NE(log.Text().find("The part of KOLVA" + std::to_string(server) + " disagrees"), std::string::npos);
  }

  // A file the same way, and a part missing beside the altered one.
  const fs::path file = root_ / "file.bin";
  std::ofstream(file, std::ios::binary) << std::string(5000, 'f');
  Use(alice_);
  ASSERT_TRUE(PostFile(kCtx, bob_.sn, file));
  auto headers = NewFor(bob_);
  ASSERT_EQ(headers.size(), 1u);
  Spoil(11, headers[0].ID, Flip);
  Fault(5, chatkolva::testing::chatnet::Faults{.down = true});
  auto received = GetFile(kCtx, headers[0]);
  ASSERT_TRUE(received) << received.error().Text();
  EXPECT_EQ(received->Data, std::string(5000, 'f'));
}

// Fetched again while servers misbehave, a readable message stays readable
// and every message is kept once, however many there are of one sender.
TEST_F(OneBadServer, ASecondFetchNeverOverwritesAReadableRecord) {
  Use(alice_);
  for (const char* text : {"one", "two", "three"}) ASSERT_TRUE(Post(kCtx, bob_.sn, text));
  auto headers = NewFor(bob_);
  ASSERT_EQ(headers.size(), 3u);
  ASSERT_TRUE(Fetch(headers));
  const std::vector<std::string> all{"one", "three", "two"};
  EXPECT_EQ(Kept(), all);
  EXPECT_EQ(Texts(Fetch(headers)), all);
  EXPECT_EQ(Kept(), all) << "fetched again, kept once";

  // Again, alone, with one bad server: still readable.
  const auto first = std::span(headers).first(1);
  const auto text = Texts(Fetch(first));
  ASSERT_EQ(text.size(), 1u);
  Spoil(7, headers[0].ID, Flip);
  EXPECT_EQ(Texts(Fetch(first)), text);
  EXPECT_EQ(Kept(), all);
  // Again, with two bad data parts no parity can mend: the answer says so,
  // the history keeps the readable text.
  Spoil(8, headers[0].ID, Flip);
  EXPECT_EQ(Texts(Fetch(first)), std::vector<std::string>{"* Failed to decrypt message *"});
  EXPECT_EQ(Kept(), all);
}

// The sender's copy that the history cannot keep is said: the message has
// gone out all the same.
TEST_F(OneBadServer, ASendersCopyThatCannotBeKeptIsAnError) {
  Use(alice_);
  fs::remove_all(alice_.root / "db");
  const fs::path file = root_ / "small.bin";
  std::ofstream(file, std::ios::binary) << "abc";
  for (bool isFile : {false, true}) {
    SCOPED_TRACE(isFile);
    auto posted = isFile ? PostFile(kCtx, bob_.sn, file) : Post(kCtx, bob_.sn, "no copy");
    ASSERT_FALSE(posted);
    EXPECT_EQ(Code(posted.error()), perror::ERROR_FILESYSTEM);
    EXPECT_TRUE(Text(posted.error()).starts_with("The message was sent, but its copy could not be stored: "))
        << Text(posted.error());
  }
  EXPECT_EQ(NewFor(bob_).size(), 2u) << "both went out";
}

// Servers that drop what they hand out, as the chat servers do: a fetched
// message is answered whatever else fails, and what was received stays.
class HandedOutOnce : public OneBadServer {
 protected:
  void SetUp() override {
    OneBadServer::SetUp();
    boxes_->SetHandOutOnce(true);
  }
  bool OnAnyServer(uint32_t id) const {
    for (int i = 0; i < chatcoin::kServers; ++i) {
      if (boxes_->Find(i, bob_.sn, id)) return true;
    }
    return false;
  }
  static std::vector<std::string> Details(const perror::Error& e) {
    const auto* coded = e.AsProgramError();
    return coded && coded->Details ? *coded->Details : std::vector<std::string>{};
  }
};

TEST_F(HandedOutOnce, AHistoryThatCannotBeWrittenLosesNoFetchedMessage) {
  Use(alice_);
  ASSERT_TRUE(Post(kCtx, bob_.sn, "read it now"));
  auto headers = NewFor(bob_);
  ASSERT_EQ(headers.size(), 1u);
  fs::remove_all(bob_.root / "db");
  testnet::LogCapture log;
  auto got = Get(kCtx, headers);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->Messages.size(), 1u);
  EXPECT_EQ(got->Messages[0].Data, "read it now");
  EXPECT_FALSE(OnAnyServer(headers[0].ID)) << "the servers handed it out and dropped it";
  // Beside it: what the history could not keep, and why.
  ASSERT_EQ(got->Errors.size(), 1u);
  EXPECT_EQ(Code(got->Errors[0]), perror::ERROR_FILESYSTEM);
  EXPECT_EQ(Text(got->Errors[0]), "Failed to store messages");
  EXPECT_EQ(Details(got->Errors[0]),
            std::vector<std::string>{"message " + std::to_string(headers[0].ID) + " from " +
                                     std::to_string(alice_.sn) + ": Failed to open message file (open " +
                                     (bob_.root / "db" / ("db" + std::to_string(alice_.sn) + ".0.db")).string() +
                                     ": No such file or directory)"});
  EXPECT_NE(log.Text().find("Failed to save incoming message " + std::to_string(headers[0].ID)), std::string::npos)
      << log.Text();
}

// What 12 servers handed out of a message that 13 others refused is kept
// on disk: the fetch answers the rest and says the message is pending, and
// once the 13 answer, a later fetch joins their parts to the kept ones.
TEST_F(HandedOutOnce, AMessageThat13ServersRefuseIsKeptUntilTheyAnswer) {
  Use(alice_);
  const std::string longText(30000, 'L');
  ASSERT_TRUE(Post(kCtx, bob_.sn, "short"));
  ASSERT_TRUE(Post(kCtx, bob_.sn, longText));
  auto headers = NewFor(bob_);
  ASSERT_EQ(headers.size(), 2u);
  std::sort(headers.begin(), headers.end(), [](const auto& a, const auto& b) { return a.Length < b.Length; });
  ASSERT_EQ(Batches(headers).size(), 2u) << "the short one, then the long one";
  const uint32_t longID = headers[1].ID;
  for (int i = 0; i < 13; ++i) boxes_->RefuseGetsOf(i, longID);

  auto got = Get(kCtx, headers);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->Messages.size(), 1u);
  EXPECT_EQ(got->Messages[0].Data, "short");
  ASSERT_EQ(got->Errors.size(), 1u) << got->Errors[0].Text();
  EXPECT_EQ(Code(got->Errors[0]), perror::ERROR_KOLVA_QUORUM);
  EXPECT_EQ(Text(got->Errors[0]),
            "Some messages are not whole yet: their parts are kept, and a later fetch completes them");
  EXPECT_EQ(Details(got->Errors[0]), std::vector<std::string>{"message " + std::to_string(longID) + " from " +
                                                               std::to_string(alice_.sn) + ": 12 of 25 parts"});
  EXPECT_FALSE(OnAnyServer(headers[0].ID));
  EXPECT_EQ(Kept(), std::vector<std::string>{"short"});
  EXPECT_TRUE(fs::is_regular_file(bob_.root / ".chat.parts"));
  EXPECT_EQ(fs::status(bob_.root / ".chat.parts").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Still refused: the kept message is listed again, and a fetch that gets
  // nothing new of it keeps what it holds.
  for (const auto& h : headers) seen_.erase(h.ID);
  auto again = NewFor(bob_);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].ID, longID);
  auto still = Get(kCtx, again);
  ASSERT_FALSE(still) << "no server gave anything";
  EXPECT_EQ(Code(still.error()), perror::ERROR_KOLVA_UNAVAILABLE);
  EXPECT_TRUE(fs::is_regular_file(bob_.root / ".chat.parts"));

  // The 13 answer: their parts and the 12 kept make the message whole.
  for (int i = 0; i < 13; ++i) boxes_->AnswerGetsOf(i, longID);
  seen_.erase(longID);
  auto last = NewFor(bob_);
  ASSERT_EQ(last.size(), 1u);
  auto whole = Fetch(last);
  ASSERT_TRUE(whole) << whole.error().Text();
  ASSERT_EQ(whole->size(), 1u);
  EXPECT_EQ((*whole)[0].Data, longText);
  EXPECT_FALSE(OnAnyServer(longID));
  EXPECT_EQ(Kept(), (std::vector<std::string>{longText, "short"}));
  EXPECT_FALSE(fs::exists(bob_.root / ".chat.parts")) << "nothing is kept once the message is whole";
}

// A named pipe where the parts are kept stalls no fetch: a whole message
// is answered, and beside it that no part can be kept.
TEST_F(HandedOutOnce, ANamedPipeInPlaceOfTheKeptPartsStallsNoFetch) {
  Use(alice_);
  ASSERT_TRUE(Post(kCtx, bob_.sn, "through"));
  ASSERT_EQ(::mkfifo((bob_.root / ".chat.parts").c_str(), 0600), 0);
  auto headers = NewFor(bob_);
  ASSERT_EQ(headers.size(), 1u);
  auto got = Get(kCtx, headers);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->Messages.size(), 1u);
  EXPECT_EQ(got->Messages[0].Data, "through");
  ASSERT_EQ(got->Errors.size(), 1u);
  EXPECT_EQ(Code(got->Errors[0]), perror::ERROR_FILESYSTEM);
  EXPECT_EQ(Text(got->Errors[0]), "The kept parts of messages cannot be read");
  ASSERT_EQ(Details(got->Errors[0]).size(), 1u);
  EXPECT_NE(Details(got->Errors[0])[0].find("not a regular file"), std::string::npos) << Details(got->Errors[0])[0];
  EXPECT_EQ(Kept(), std::vector<std::string>{"through"});
}

// A contact chooses its message ids: one that sends another text under the
// id of an earlier message changes nothing of what was received.
TEST_F(HandedOutOnce, AnIdSentAgainWithAnotherTextKeepsTheTextReceived) {
  Use(alice_);
  ASSERT_TRUE(Post(kCtx, bob_.sn, "I owe you 100 coins"));
  const auto first = NewFor(bob_);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(Texts(Fetch(first)), std::vector<std::string>{"I owe you 100 coins"});
  const auto received = History(bob_, alice_.sn);
  ASSERT_EQ(received.size(), 1u);

  Use(alice_);
  ASSERT_TRUE(Post(kCtx, bob_.sn, "I owe you nothing"));
  const auto second = NewFor(bob_);
  ASSERT_EQ(second.size(), 1u);
  for (int i = 0; i < chatcoin::kServers; ++i) {
    auto m = boxes_->Find(i, bob_.sn, second[0].ID);
    ASSERT_TRUE(m) << i;
    boxes_->Drop(i, bob_.sn, second[0].ID);
    m->id = first[0].ID;
    boxes_->Put(i, bob_.sn, *m);
  }
  seen_.erase(first[0].ID);
  const auto again = NewFor(bob_);
  ASSERT_EQ(again.size(), 1u);
  ASSERT_EQ(again[0].ID, first[0].ID);

  testnet::LogCapture log;
  auto got = Get(kCtx, again);
  ASSERT_TRUE(got) << got.error().Text();
  // What the servers handed out is answered, with why it was not kept.
  ASSERT_EQ(got->Messages.size(), 1u);
  EXPECT_EQ(got->Messages[0].Data, "I owe you nothing");
  ASSERT_EQ(got->Errors.size(), 1u);
  EXPECT_EQ(Details(got->Errors[0]),
            std::vector<std::string>{"message " + std::to_string(first[0].ID) + " from " + std::to_string(alice_.sn) +
                                     ": Another text is kept under this message id"});
  // The history holds what was received, once, as it was.
  const auto kept = History(bob_, alice_.sn);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].Message, "I owe you 100 coins");
  EXPECT_EQ(kept[0].Timestamp, received[0].Timestamp);
  const std::string lines = log.Text();
  size_t n = 0;
  for (size_t at = lines.find("Failed to save incoming message"); at != std::string::npos;
       at = lines.find("Failed to save incoming message", at + 1)) {
    ++n;
  }
  EXPECT_EQ(n, 1u) << lines;
}

TEST_F(ExchangeTest, TooFewServers) {
  AliceAndBob();
  Use(alice_);
  ASSERT_TRUE(Post(kCtx, bob_.sn, "before"));
  for (int i = 0; i < 13; ++i) Fault(i, chatkolva::testing::chatnet::Faults{.down = true});

  auto posted = Post(kCtx, bob_.sn, "lost");
  ASSERT_FALSE(posted);
  EXPECT_EQ(Code(posted.error()), perror::ERROR_KOLVA_UNAVAILABLE);
  EXPECT_TRUE(Text(posted.error()).starts_with("Failed to post message: "));
  EXPECT_EQ(History(alice_, bob_.sn).size(), 1u);  // only what the servers took

  Use(bob_);
  auto polled = Poll(kCtx);
  ASSERT_FALSE(polled);
  EXPECT_TRUE(Text(polled.error()).starts_with("Failed to get new messages: "));
  MessageHeader h{1, 10, alice_.sn, 0, 0};
  auto got = Fetch(std::span(&h, 1));
  ASSERT_FALSE(got);
  EXPECT_TRUE(Text(got.error()).starts_with("Failed to get messages: "));
  EXPECT_TRUE(History(bob_, alice_.sn).empty());
}

TEST_F(ExchangeTest, WhatIsRefusedBeforeSending) {
  Befriend(alice_, "bob", bob_.sn, kSecretAB);
  Befriend(alice_, "pending", 0, kSecretOther);
  Use(alice_);
  struct Case {
    const char* what;
    uint32_t to;
    int64_t code;
    std::string text;
  };
  const Case cases[] = {
      {"to oneself", alice_.sn, 4128, "Sending to yourself is not implemented"},
      {"no accepted contact", carol_.sn, 4213, "Contact with such SN does not exist"},
      {"an invitation is no recipient", 0, 4213, "Contact with such SN does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto posted = Post(kCtx, c.to, "x");
    ASSERT_FALSE(posted);
    EXPECT_EQ(Code(posted.error()), c.code);
    EXPECT_EQ(Text(posted.error()), c.text);
  }
  // Files: only a regular file within what a request carries.
  auto folder = PostFile(kCtx, bob_.sn, root_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(Text(folder.error()), "Failed to read file");
  const fs::path big = root_ / "big.bin";
  {
    std::ofstream out(big, std::ios::binary);
    out.seekp(static_cast<std::streamoff>(MaxFileSize()));
    out.put('x');  // one byte past the largest
  }
  auto tooBig = PostFile(kCtx, bob_.sn, big);
  ASSERT_FALSE(tooBig);
  EXPECT_TRUE(Text(tooBig.error()).starts_with("File is too large to send.")) << Text(tooBig.error());
  EXPECT_EQ(AllRequests(), 0);

  // Without an identity coin nothing goes at all.
  fs::remove(alice_.root / chatcoin::kIDCoinFileName);
  Use(alice_);
  auto none = Post(kCtx, bob_.sn, "x");
  ASSERT_FALSE(none);
  EXPECT_EQ(Code(none.error()), 4115);
  EXPECT_TRUE(Text(none.error()).starts_with("Failed to find ID Coin ")) << Text(none.error());
  EXPECT_EQ(Code(Poll(kCtx).error()), 4115);
}

TEST_F(ExchangeTest, OnePollAtATime) {
  Befriend(alice_, "bob", bob_.sn, kSecretAB);
  Use(alice_);
  ASSERT_TRUE(Post(kCtx, bob_.sn, "waiting"));
  Use(bob_);
  ASSERT_TRUE(tarnelvaults::GetMyIDCoin(kCtx));
  // The first poll's answers are held 3 s (within its time-outs), and the
  // second starts once all its requests are at the servers: it starts while
  // the first is in flight, however busy the machine.
  for (int i = 0; i < chatcoin::kServers; ++i) Fault(i, chatkolva::testing::chatnet::Faults{.delay = std::chrono::seconds(3)});
  const int before = AllRequests();
  perror::Result<std::vector<MessageHeader>> first = std::vector<MessageHeader>{};
  std::thread slow([&] { first = Poll(kCtx); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (AllRequests() < before + chatcoin::kServers && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto second = Poll(kCtx);
  slow.join();
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->empty());
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->size(), 1u);
}

}  // namespace
}  // namespace bd::chat::messages
