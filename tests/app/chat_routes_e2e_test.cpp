// The chat routes through two real installations of the two chat editions
// ("fenwy_chat" and "pelko_anonymous", each with a home folder of its own)
// on one local chat network: contacts, an invitation made by one and
// accepted by the other, a text and a file between them, and AI prompts
// whose debt is paid with coins of "Default". Run with the start-up tests,
// inside the namespace of tests/support/chat_netns.sh.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <map>
#include <iostream>
#include <set>

#include "internal/brisel/brisel.h"
#include "internal/config/config.h"
#include "internal/kolva/get_key.h"
#include "internal/transactions/transactions.h"
#include "internal/utils/utils.h"
#include "internal/wallets/wallet.h"
#include "tests/app/chat_world.h"
#include "tests/support/chat_oldcoin_pay.h"

namespace bd::app::testing {

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// One running installation and its API.
struct Installation {
  fs::path root;
  int port = 0;
  std::unique_ptr<Process> process;
  uint32_t sn = 0;

  json Call(const std::string& method, const std::string& target, const json& body = nullptr,
            std::chrono::seconds wait = 60s) const {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(wait);
    const std::string text = body.is_null() ? "" : body.dump();
    httplib::Result res = method == "POST"    ? client.Post(target, text, "application/json")
                          : method == "PATCH"  ? client.Patch(target, text, "application/json")
                          : method == "DELETE" ? client.Delete(target)
                                               : client.Get(target);
    if (!res) return json{{"status", "no answer"}};
    return json::parse(res->body, nullptr, false);
  }
  // The payload of a success; anything else fails the test with the answer.
  json Ok(const std::string& method, const std::string& target, const json& body = nullptr) const {
    const json answer = Call(method, target, body);
    EXPECT_EQ(answer.value("status", ""), "success") << method << " " << target << ": " << answer.dump();
    return answer.contains("payload") ? answer["payload"] : json();
  }
};

class ChatRoutes : public ChatWorld {
 protected:
  void SetUp() override {
    ChatWorld::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(StartChatNetwork());
  }

  // An edition in a home folder of its own, serving, with its identity
  // coin fetched (its serial number read through the API).
  Installation Start(const std::string& edition, const fs::path& home) {
    Installation in;
    in.root = RootIn(home, edition);
    Fund(in.root);
    Serve(in, edition, home);
    return in;
  }
  // Starts the edition on the installation's folder (again).
  void Serve(Installation& in, const std::string& edition, const fs::path& home) {
    if (in.process) in.process->Kill();
    in.sn = 0;
    in.process = StartServing(edition, home, in.port, {"SSL_CERT_FILE=" + ca_.caFile});
    EXPECT_TRUE(in.process->Running()) << in.process->Out() << in.process->Err();
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline && in.sn == 0) {
      const json answer = in.Call("GET", "/api/v1/chat/settings");
      if (answer.value("status", "") == "success") in.sn = answer["payload"].value("sn", 0u);
      if (in.sn == 0) std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(in.sn, 0u) << ReadFile(in.root / "main.log");
    // The identity coin's state is "done" before its check starts.
    while (std::chrono::steady_clock::now() < deadline && !Has(ReadFile(in.root / "main.log"), "Health Check on ")) {
      std::this_thread::sleep_for(50ms);
    }
  }

  // Ten coins of 1 in the wallet "Default", known to every coin server.
  void Fund(const fs::path& root) {
    const logger::Context ctx;
    config::ROOT_PATH.set(root.string());
    config::COIN_ID = kCoinID;
    ASSERT_TRUE(wallets::Init(ctx));
    auto w = wallets::Load(ctx, wallets::kDefaultWallet, false);
    ASSERT_TRUE(w) << w.error().Text();
    for (uint32_t k = 0; k < 10; ++k) {
      brisel::Brisel c = brisel::NewFromData(kCoinID, 0, nextSn_++, std::string(25, 'p'));
      for (int i = 0; i < testnet::kServers; ++i) c.SetAn(i, brisel::GeneratePan().value());
      c.Grade();
      ASSERT_TRUE(net_->Seed(0, c.Sn, c.Ans));
      ASSERT_TRUE(w->SaveCoin(ctx, c, wallets::kBank));
    }
  }

  // A invites, B accepts: B knows A by the invitation's secret.
  static void Acquaint(const Installation& a, const Installation& b) {
    const json code = a.Ok("POST", "/api/v1/chat/invite", {{"nickname", "bea"}, {"code", ""}});
    ASSERT_TRUE(code.is_string()) << code.dump();
    EXPECT_EQ(a.Ok("GET", "/api/v1/chat/contacts"), json::array()) << "a pending invitation is no contact yet";
    EXPECT_EQ(b.Ok("POST", "/api/v1/chat/invite/accept", {{"nickname", "abe"}, {"code", code}}), "OK");
    EXPECT_EQ(b.Ok("GET", "/api/v1/chat/contacts"), json::array({{{"nickname", "abe"}, {"sn", a.sn}}}));
  }

  // Polls until the installation's mailbox announces a message.
  static json PollOne(const Installation& in) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
      json headers = in.Ok("GET", "/api/v1/chat/poll");
      if (headers.is_array() && !headers.empty()) return headers;
      std::this_thread::sleep_for(100ms);
    }
    return json::array();
  }

  // The bytes of a coin file of 1 under the serial number, numbers all
  // zero: a coin of no wallet.
  static std::string CoinFile(uint32_t sn) {
    const auto b = brisel::NewFromData(kCoinID, 0, sn, std::string(25, 'p')).GetData();
    return std::string(b.begin(), b.end());
  }

  uint32_t nextSn_ = 7000;
  TempDir homeB_;
};

TEST_F(ChatRoutes, ContactsAreCreatedListedRenamedAndDeleted) {
  const Installation a = Start("fenwy_chat", home_.path());
  const std::string secret(32, 'c');
  EXPECT_EQ(a.Ok("POST", "/api/v1/chat/contacts", {{"codename", "carol"}, {"sn", 31000}, {"secret", secret}}),
            json::object());
  EXPECT_EQ(a.Ok("POST", "/api/v1/chat/contacts", {{"codename", "alan"}, {"sn", 31001}, {"secret", secret}}),
            json::object());
  EXPECT_EQ(a.Ok("GET", "/api/v1/chat/contacts"),
            json::parse(R"([{"nickname":"alan","sn":31001},{"nickname":"carol","sn":31000}])"));
  const json twice = a.Call("POST", "/api/v1/chat/contacts", {{"codename", "carol"}, {"sn", 31000}, {"secret", secret}});
  EXPECT_EQ(twice.value("status", ""), "error");
  EXPECT_EQ(twice["payload"].value("code", 0), 4128) << twice.dump();

  // The secret never leaves the installation.
  EXPECT_FALSE(Has(a.Call("GET", "/api/v1/chat/contacts").dump(), secret));

  // Renamed, then deleted, by the serial number in the path.
  EXPECT_EQ(a.Ok("PATCH", "/api/v1/chat/contacts/31000", {{"newnickname", "cora"}}), json::object());
  EXPECT_EQ(a.Ok("DELETE", "/api/v1/chat/contacts/31001"), json::object());
  EXPECT_EQ(a.Ok("GET", "/api/v1/chat/contacts"), json::parse(R"([{"nickname":"cora","sn":31000}])"));
  const json gone = a.Call("DELETE", "/api/v1/chat/contacts/31001");
  EXPECT_EQ(gone["payload"].value("code", 0), 4213) << gone.dump();
}

TEST_F(ChatRoutes, AnInvitationThenATextAndAFileBetweenTwoInstallations) {
  const Installation a = Start("fenwy_chat", home_.path());
  const Installation b = Start("pelko_anonymous", homeB_.path());
  ASSERT_NE(a.sn, b.sn);
  ASSERT_NO_FATAL_FAILURE(Acquaint(a, b));

  // B's text reaches A, whose pending invitation then names B.
  const json parts = b.Ok("POST", "/api/v1/chat/messages", {{"to", a.sn}, {"message", "hello from B"}});
  EXPECT_EQ(parts.size(), 25u) << parts.dump();
  const json headers = PollOne(a);
  ASSERT_EQ(headers.size(), 1u) << headers.dump();
  EXPECT_EQ(headers[0].value("from", 0u), b.sn);
  const json got = a.Ok("POST", "/api/v1/chat/messages/get", {{"headers", headers}});
  ASSERT_EQ(got.size(), 1u) << got.dump();
  EXPECT_EQ(got[0].value("message", ""), "hello from B") << got.dump();
  EXPECT_EQ(got[0].value("sn", 0u), b.sn);
  EXPECT_EQ(a.Ok("GET", "/api/v1/chat/contacts"), json::array({{{"nickname", "bea"}, {"sn", b.sn}}}));

  // A's file reaches B, byte for byte.
  std::string content;
  for (int i = 0; i < 3000; ++i) content += static_cast<char>(i * 7 % 256);
  const fs::path sent = home_.path() / "photo.bin";
  std::ofstream(sent, std::ios::binary) << content;
  EXPECT_EQ(a.Ok("POST", "/api/v1/chat/file", {{"to", b.sn}, {"path", sent.string()}}).size(), 25u);
  const json fileHeaders = PollOne(b);
  ASSERT_EQ(fileHeaders.size(), 1u) << fileHeaders.dump();
  const json file = b.Ok("POST", "/api/v1/chat/file/get", {{"header", fileHeaders[0]}});
  EXPECT_EQ(file.value("sn", 0u), a.sn) << file.dump();
  EXPECT_EQ(file.value("encoding", ""), "base64") << file.dump();
  auto decoded = utils::DecodeBase64(file.value("message", ""));
  ASSERT_TRUE(decoded) << file.dump();
  EXPECT_EQ(std::string(decoded->begin(), decoded->end()), content);
}

// One server of 25 misbehaves at each step between the two installations:
// a coin server hands out a wrong part of the invitation's key, the lowest
// chat server holding the texts announces a wrong length for one of them,
// and a server holding a data part of the other returns it with its bytes
// flipped. Each text arrives whole, a second fetch keeps it once, and a
// fetch that no parity can mend answers a placeholder without touching the
// readable record.
TEST_F(ChatRoutes, TextsThatOneServerSpoilsArriveWholeAndAreKeptOnce) {
  const auto honestKey = net_->HandlerOf(4, 42);
  ASSERT_TRUE(honestKey);
  net_->Register(4, 42, [honest = *honestKey](testnet::ServerView s, const testnet::Request& r) {
    auto answer = honest(s, r);
    if (s.index == 12 && answer.body.size() == kolva::GetKey::kAnswerSize) answer.body.back() ^= 0x5A;
    return answer;
  });
  const Installation a = Start("fenwy_chat", home_.path());
  const Installation b = Start("pelko_anonymous", homeB_.path());
  ASSERT_NO_FATAL_FAILURE(Acquaint(a, b));

  // Every server holds both texts before one spoils them. A post stops
  // waiting for a server whose answer a busy machine brings late, and what
  // it never sent there does not arrive: a pair that some server lacks
  // after a wait is taken out of every mailbox, and the texts go again.
  json headers;
  bool everywhere = false;
  for (int attempt = 0; attempt < 5 && !everywhere; ++attempt) {
    for (const char* text : {"first text", "second text"}) {
      b.Ok("POST", "/api/v1/chat/messages", {{"to", a.sn}, {"message", text}});
    }
    headers = PollOne(a);
    for (int tries = 0; tries < 100 && headers.size() < 2; ++tries) {
      std::this_thread::sleep_for(50ms);
      headers = a.Ok("GET", "/api/v1/chat/poll");
    }
    ASSERT_EQ(headers.size(), 2u) << headers.dump();
    const auto held = [&] {
      for (int server = 0; server < testnet::kServers; ++server) {
        for (const auto& h : headers) {
          if (!mailboxes_->Find(server, a.sn, h.value("id", 0u))) return false;
        }
      }
      return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!(everywhere = held()) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    if (everywhere) break;
    for (int server = 0; server < testnet::kServers; ++server) {
      for (const auto& h : headers) mailboxes_->Drop(server, a.sn, h.value("id", 0u));
    }
  }
  ASSERT_TRUE(everywhere) << "no pair of posts reached every server";
  const uint32_t spoiledLength = headers[0].value("id", 0u);
  const uint32_t spoiledPart = headers[1].value("id", 0u);
  auto spoil = [&](int server, uint32_t id, const std::function<void(testnet::chat::StoredMessage&)>& change) {
    auto held = mailboxes_->Find(server, a.sn, id);
    ASSERT_TRUE(held) << server << " " << id;
    change(*held);
    mailboxes_->Put(server, a.sn, *held);
  };
  auto flip = [](testnet::chat::StoredMessage& m) {
    for (auto& byte : m.fragment) byte ^= 0xA5;
  };
  ASSERT_NO_FATAL_FAILURE(spoil(0, spoiledLength, [](auto& m) { m.fragment.insert(m.fragment.end(), 3, 0x77); }));
  ASSERT_NO_FATAL_FAILURE(spoil(7, spoiledPart, flip));

  // Polled again, the lengths and senders are the ones 13 servers agree on.
  headers = a.Ok("GET", "/api/v1/chat/poll");
  ASSERT_EQ(headers.size(), 2u) << headers.dump();
  for (const auto& h : headers) {
    EXPECT_EQ(h.value("from", 0u), b.sn);
    const auto honest = mailboxes_->Find(1, a.sn, h.value("id", 0u));
    ASSERT_TRUE(honest);
    EXPECT_EQ(h.value("length", 0u), honest->fragment.size());
  }
  auto texts = [](const json& list) {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m.value("message", ""));
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> both{"first text", "second text"};
  const json history = {{"to", b.sn}, {"conversation_id", 0}};
  for (const char* fetch : {"first fetch", "second fetch"}) {
    SCOPED_TRACE(fetch);
    const json got = a.Ok("POST", "/api/v1/chat/messages/get", {{"headers", headers}});
    EXPECT_EQ(texts(got), both) << got.dump();
    for (const auto& m : got) EXPECT_EQ(m.value("sn", 0u), b.sn);
    EXPECT_EQ(texts(a.Ok("POST", "/api/v1/chat/messages/download/local", history)), both);
  }

  // A second data part spoiled: no parity mends two, the answer says so,
  // and the history keeps the readable text.
  ASSERT_NO_FATAL_FAILURE(spoil(8, spoiledPart, flip));
  const json second = json::array({headers[1]});
  EXPECT_EQ(texts(a.Ok("POST", "/api/v1/chat/messages/get", {{"headers", second}})),
            std::vector<std::string>{"* Failed to decrypt message *"});
  EXPECT_EQ(texts(a.Ok("POST", "/api/v1/chat/messages/download/local", history)), both);
}

// The chat servers drop what they hand out. Between the two installations:
// a contact that sends another text under the id of an earlier message, a
// fetch whose second batch 13 servers refuse, and a history that cannot be
// written. The text received stays readable, and every message the servers
// handed out is answered, with what failed beside it.
TEST_F(ChatRoutes, WhatWasReceivedStaysAndNoFetchedMessageIsLost) {
  mailboxes_->SetHandOutOnce(true);
  const Installation a = Start("fenwy_chat", home_.path());
  const Installation b = Start("pelko_anonymous", homeB_.path());
  ASSERT_NO_FATAL_FAILURE(Acquaint(a, b));
  auto texts = [](const json& list) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    for (const auto& m : list) out.push_back(m.value("message", ""));
    std::sort(out.begin(), out.end());
    return out;
  };
  const json history = {{"to", b.sn}, {"conversation_id", 0}};
  auto fetch = [&](const json& headers) { return a.Call("POST", "/api/v1/chat/messages/get", {{"headers", headers}}); };
  // What an answer says failed beside its messages: "errors", or none; and
  // the code of the first.
  auto failed = [](const json& answer) { return answer.contains("errors") ? answer["errors"] : json::array(); };
  auto firstCode = [&](const json& answer) { return failed(answer).empty() ? 0 : failed(answer)[0].value("code", 0); };

  // Another text under the id of a message received.
  b.Ok("POST", "/api/v1/chat/messages", {{"to", a.sn}, {"message", "I owe you 100 coins"}});
  const json first = PollOne(a);
  ASSERT_EQ(first.size(), 1u) << first.dump();
  EXPECT_EQ(texts(a.Ok("POST", "/api/v1/chat/messages/get", {{"headers", first}})),
            std::vector<std::string>{"I owe you 100 coins"});
  b.Ok("POST", "/api/v1/chat/messages", {{"to", a.sn}, {"message", "I owe you nothing"}});
  const json second = PollOne(a);
  ASSERT_EQ(second.size(), 1u) << second.dump();
  const uint32_t kept = first[0].value("id", 0u), resent = second[0].value("id", 0u);
  // Every server that holds the second text holds it under the first's id
  // now; one that the post left for a late answer may hold nothing yet.
  int relabelled = 0;
  for (int i = 0; i < testnet::kServers; ++i) {
    auto m = mailboxes_->Find(i, a.sn, resent);
    if (!m) continue;
    mailboxes_->Drop(i, a.sn, resent);
    m->id = kept;
    mailboxes_->Put(i, a.sn, *m);
    ++relabelled;
  }
  ASSERT_GE(relabelled, 13);
  const json again = PollOne(a);
  ASSERT_EQ(again.size(), 1u) << again.dump();
  ASSERT_EQ(again[0].value("id", 0u), kept);
  json answer = fetch(again);
  EXPECT_EQ(answer.value("status", ""), "success") << answer.dump();
  EXPECT_EQ(texts(answer["payload"]), std::vector<std::string>{"I owe you nothing"}) << answer.dump();
  EXPECT_EQ(failed(answer).size(), 1u) << answer.dump();
  EXPECT_TRUE(Has(failed(answer).dump(), ": Another text is kept under this message id")) << answer.dump();
  EXPECT_EQ(texts(a.Ok("POST", "/api/v1/chat/messages/download/local", history)),
            std::vector<std::string>{"I owe you 100 coins"});

  // A second batch that 13 servers refuse: the first is answered and kept.
  b.Ok("POST", "/api/v1/chat/messages", {{"to", a.sn}, {"message", "short"}});
  b.Ok("POST", "/api/v1/chat/messages", {{"to", a.sn}, {"message", std::string(30000, 'L')}});
  json both = PollOne(a);
  for (int tries = 0; tries < 100 && both.size() < 2; ++tries) {
    std::this_thread::sleep_for(50ms);
    both = a.Ok("GET", "/api/v1/chat/poll");
  }
  ASSERT_EQ(both.size(), 2u) << both.dump();
  if (both[0].value("length", 0u) > both[1].value("length", 0u)) std::swap(both[0], both[1]);
  const uint32_t refused = both[1].value("id", 0u);
  for (int i = 0; i < 13; ++i) mailboxes_->RefuseGetsOf(i, refused);
  answer = fetch(both);
  EXPECT_EQ(answer.value("status", ""), "success") << answer.dump();
  EXPECT_EQ(texts(answer["payload"]), std::vector<std::string>{"short"}) << answer.dump();
  EXPECT_EQ(failed(answer).size(), 1u) << answer.dump();
  EXPECT_EQ(firstCode(answer), 4104) << answer.dump();
  EXPECT_EQ(texts(a.Ok("POST", "/api/v1/chat/messages/download/local", history)),
            (std::vector<std::string>{"I owe you 100 coins", "short"}));

  // A history that cannot be written.
  b.Ok("POST", "/api/v1/chat/messages", {{"to", a.sn}, {"message", "read it now"}});
  json waiting;
  for (int tries = 0; tries < 200 && waiting.empty(); ++tries) {
    for (const auto& h : a.Ok("GET", "/api/v1/chat/poll")) {
      if (h.value("id", 0u) != refused) waiting.push_back(h);
    }
    if (waiting.empty()) std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(waiting.size(), 1u) << waiting.dump();
  fs::remove_all(a.root / "db");
  answer = fetch(waiting);
  EXPECT_EQ(answer.value("status", ""), "success") << answer.dump();
  EXPECT_EQ(texts(answer["payload"]), std::vector<std::string>{"read it now"}) << answer.dump();
  EXPECT_EQ(failed(answer).size(), 1u) << answer.dump();
  EXPECT_EQ(firstCode(answer), 4097) << answer.dump();
  EXPECT_TRUE(Has(failed(answer).dump(), R"("message":"Failed to store messages")")) << answer.dump();
}

// Servers that drop what they hand out, 13 of them refusing a message: the
// parts the 12 others handed out are kept on disk, across a restart, and
// once the 13 answer the message arrives whole.
TEST_F(ChatRoutes, AMessageThat13ServersRefuseArrivesWholeOnceTheyAnswer) {
  mailboxes_->SetHandOutOnce(true);
  Installation a = Start("fenwy_chat", home_.path());
  const Installation b = Start("pelko_anonymous", homeB_.path());
  ASSERT_NO_FATAL_FAILURE(Acquaint(a, b));
  const std::string text(30000, 'L');
  b.Ok("POST", "/api/v1/chat/messages", {{"to", a.sn}, {"message", text}});
  const json headers = PollOne(a);
  ASSERT_EQ(headers.size(), 1u) << headers.dump();
  const uint32_t id = headers[0].value("id", 0u);
  for (int i = 0; i < 13; ++i) mailboxes_->RefuseGetsOf(i, id);

  json answer = a.Call("POST", "/api/v1/chat/messages/get", {{"headers", headers}});
  ASSERT_EQ(answer.value("status", ""), "success") << answer.dump();
  EXPECT_EQ(answer["payload"], json::array()) << answer.dump();
  ASSERT_EQ(answer["errors"].size(), 1u) << answer.dump();
  EXPECT_EQ(answer["errors"][0].value("code", 0), 4104) << answer.dump();
  EXPECT_EQ(answer["errors"][0]["details"],
            json::array({"message " + std::to_string(id) + " from " + std::to_string(b.sn) + ": 12 of 25 parts"}))
      << answer.dump();
  for (int i = 13; i < testnet::kServers; ++i) EXPECT_FALSE(mailboxes_->Find(i, a.sn, id)) << "handed out by " << i;
  const fs::path parts = a.root / ".chat.parts";
  ASSERT_TRUE(fs::is_regular_file(parts));
  EXPECT_EQ(fs::status(parts).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const json history = {{"to", b.sn}, {"conversation_id", 0}};
  EXPECT_EQ(a.Ok("POST", "/api/v1/chat/messages/download/local", history), json::array());

  // The program ends; the 13 answer again. The poll names the message and
  // the fetch joins their parts to the kept ones.
  ASSERT_NO_FATAL_FAILURE(Serve(a, "fenwy_chat", home_.path()));
  for (int i = 0; i < 13; ++i) mailboxes_->AnswerGetsOf(i, id);
  const json again = PollOne(a);
  ASSERT_EQ(again.size(), 1u) << again.dump();
  EXPECT_EQ(again[0].value("id", 0u), id);
  const json got = a.Ok("POST", "/api/v1/chat/messages/get", {{"headers", again}});
  ASSERT_EQ(got.size(), 1u) << got.dump().substr(0, 2000);
  EXPECT_EQ(got[0].value("message", ""), text);
  const json kept = a.Ok("POST", "/api/v1/chat/messages/download/local", history);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].value("message", ""), text);
  EXPECT_FALSE(fs::exists(parts)) << "nothing is kept once the message is whole";
  EXPECT_EQ(a.Ok("GET", "/api/v1/chat/poll"), json::array());
}

// A named pipe in place of "contacts.txt" or of a conversation's history
// stalls no route: each one that reads it answers with the reason, a post
// meanwhile goes through, and once the file is back everything works.
TEST_F(ChatRoutes, ANamedPipeInPlaceOfContactsOrAHistoryStallsNoRoute) {
  mailboxes_->SetHandOutOnce(true);
  const Installation a = Start("fenwy_chat", home_.path());
  const Installation b = Start("pelko_anonymous", homeB_.path());
  ASSERT_NO_FATAL_FAILURE(Acquaint(a, b));
  b.Ok("POST", "/api/v1/chat/messages", {{"to", a.sn}, {"message", "one"}});
  ASSERT_EQ(a.Ok("POST", "/api/v1/chat/messages/get", {{"headers", PollOne(a)}}).size(), 1u);
  // What an error answer says, whole.
  auto failed = [](const json& answer) {
    EXPECT_EQ(answer.value("status", ""), "error") << answer.dump();
    return answer.dump();
  };
  // The file's place taken by a named pipe, the file kept aside.
  auto pipeAt = [](const fs::path& file) {
    fs::rename(file, file.string() + ".aside");
    EXPECT_EQ(::mkfifo(file.c_str(), 0600), 0) << file;
  };
  auto restore = [](const fs::path& file) {
    fs::remove(file);
    fs::rename(file.string() + ".aside", file);
  };

  const fs::path contacts = b.root / "contacts.txt";
  pipeAt(contacts);
  EXPECT_TRUE(Has(failed(b.Call("GET", "/api/v1/chat/contacts")), "not a regular file"));
  EXPECT_TRUE(Has(failed(b.Call("POST", "/api/v1/chat/messages", {{"to", a.sn}, {"message", "no contacts"}})),
                  "not a regular file"));
  const std::string created =
      failed(b.Call("POST", "/api/v1/chat/contacts",
                                               {{"codename", "cy"}, {"sn", 77}, {"secret", std::string(32, 'a')}}));
  EXPECT_TRUE(Has(created, "not a regular file")) << created;
  restore(contacts);
  EXPECT_EQ(b.Ok("GET", "/api/v1/chat/contacts"), json::array({{{"nickname", "abe"}, {"sn", a.sn}}}));

  const fs::path history = a.root / "db" / ("db" + std::to_string(b.sn) + ".0.db");
  ASSERT_TRUE(fs::is_regular_file(history));
  pipeAt(history);
  const json conversation = {{"to", b.sn}, {"conversation_id", 0}};
  const std::string local = failed(a.Call("POST", "/api/v1/chat/messages/download/local", conversation));
  EXPECT_TRUE(Has(local, "not a regular file")) << local;
  // A message fetched is answered, and beside it why it is not kept.
  b.Ok("POST", "/api/v1/chat/messages", {{"to", a.sn}, {"message", "two"}});
  const json got = a.Call("POST", "/api/v1/chat/messages/get", {{"headers", PollOne(a)}});
  ASSERT_EQ(got.value("status", ""), "success") << got.dump();
  ASSERT_EQ(got["payload"].size(), 1u) << got.dump();
  EXPECT_EQ(got["payload"][0].value("message", ""), "two");
  ASSERT_EQ(got["errors"].size(), 1u) << got.dump();
  EXPECT_EQ(got["errors"][0].value("code", 0), 4097);
  EXPECT_TRUE(Has(got["errors"].dump(), "not a regular file")) << got.dump();
  // A post goes out and says its copy could not be kept.
  const json posted = a.Call("POST", "/api/v1/chat/messages", {{"to", b.sn}, {"message", "three"}});
  EXPECT_TRUE(Has(failed(posted), "The message was sent, but its copy could not be stored")) << posted.dump();
  EXPECT_TRUE(Has(posted.dump(), "not a regular file")) << posted.dump();
  restore(history);
  const json kept = a.Ok("POST", "/api/v1/chat/messages/download/local", conversation);
  ASSERT_EQ(kept.size(), 1u) << kept.dump();
  EXPECT_EQ(kept[0].value("message", ""), "one");
}

// The peak resident memory of a process in kB since its last reset (-1
// when it cannot be read), and the reset.
long PeakKbOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}
void ResetPeakOf(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// One chat server announces a thousand finished AI answers of 64 KB: the
// poll names them all, one get fetches and stores them all into their
// conversation, and the conversation holds each once. The get's time and
// the wallet's peak memory are printed.
TEST_F(ChatRoutes, AThousandAnswersOf64KBAreFetchedAndStoredInOneGet) {
  const Installation a = Start("fenwy_chat", home_.path());
  constexpr int kAnswers = 1000;
  const std::string filler(0xFFFF - 11, 'x');
  for (int k = 0; k < kAnswers; ++k) {
    std::string text = "assistant: " + filler;
    const std::string tag = std::to_string(k);
    text.replace(11, tag.size(), tag);
    ai_->Hold(4, a.sn, {.id = static_cast<uint32_t>(k + 1), .from = 26000, .conversation = 3, .consumedTokens = 1,
                        .text = std::move(text)});
  }
  const json headers = a.Ok("GET", "/api/v1/chat/ai/poll");
  ASSERT_EQ(headers.size(), static_cast<size_t>(kAnswers));

  ResetPeakOf(a.process->Pid());
  const long before = PeakKbOf(a.process->Pid());
  const auto start = std::chrono::steady_clock::now();
  const json got = a.Call("POST", "/api/v1/chat/ai/messages/get", {{"headers", headers}}, 600s);
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long peak = PeakKbOf(a.process->Pid());
  ASSERT_EQ(got.value("status", ""), "success") << got.dump().substr(0, 2000);
  EXPECT_FALSE(got.contains("errors")) << got["errors"].dump();
  ASSERT_EQ(got["payload"].size(), static_cast<size_t>(kAnswers));
  EXPECT_TRUE(ai_->Held(4, a.sn).empty()) << "the server handed everything out";
  std::cout << "[ flood    ] " << kAnswers << " answers of 65535 bytes: get " << took << " s, wallet peak " << before
            << " -> " << peak << " kB\n";

  // The conversation's file: one received record per answer, each its own
  // text.
  std::ifstream file(a.root / "db" / "db26000.3.db", std::ios::binary);
  std::map<uint32_t, std::string> received;
  size_t records = 0;
  for (std::string line; std::getline(file, line);) {
    std::istringstream fields(line);
    std::string time, direction, server, text;
    uint32_t id = 0;
    if (!(fields >> time >> direction >> server >> text >> id) || direction != "I") continue;
    ++records;
    auto plain = utils::DecodeBase64(text);
    ASSERT_TRUE(plain) << id;
    received[id] = std::string(plain->begin(), plain->end());
  }
  EXPECT_EQ(records, static_cast<size_t>(kAnswers));
  ASSERT_EQ(received.size(), static_cast<size_t>(kAnswers));
  for (int k : {0, 499, 999}) {
    const std::string& text = received[static_cast<uint32_t>(k + 1)];
    EXPECT_EQ(text.size(), 0xFFFFu) << k;
    EXPECT_TRUE(text.starts_with("assistant: " + std::to_string(k) + "x")) << k;
  }
}

TEST_F(ChatRoutes, TheTenthAnsweredPromptIsPaidBeforeTheNextOne) {
  const Installation a = Start("fenwy_chat", home_.path());
  auto paid = [this] {
    int n = 0;
    for (int i = 0; i < testnet::kServers; ++i) n += ai_->Payments(i);
    return n;
  };
  for (int round = 0; round < 10; ++round) {
    const json post = a.Call("POST", "/api/v1/chat/ai/messages",
                             {{"to", 26000}, {"conversation_id", 1}, {"message", "question " + std::to_string(round)}});
    ASSERT_EQ(post.value("status", ""), "success") << round << ": " << post.dump();
    json headers;
    for (int tries = 0; tries < 100 && (!headers.is_array() || headers.empty()); ++tries) {
      headers = a.Ok("GET", "/api/v1/chat/ai/poll");
      if (!headers.is_array() || headers.empty()) std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(headers.size(), 1u) << round << ": " << headers.dump();
    const json answers = a.Ok("POST", "/api/v1/chat/ai/messages/get", {{"headers", headers}});
    ASSERT_EQ(answers.size(), 1u) << answers.dump();
  }
  EXPECT_EQ(paid(), 0) << "nine answers and the tenth go unpaid until the next prompt";
  EXPECT_EQ(a.Ok("POST", "/api/v1/chat/ai/messages", {{"to", 26000}, {"conversation_id", 1}, {"message", "again"}}),
            "OK");
  EXPECT_EQ(paid(), 1);
  size_t bank = 0;
  for (const auto& e : fs::directory_iterator(a.root / "Wallets" / "Default" / "Bank")) bank += e.is_regular_file();
  EXPECT_EQ(bank, 0u) << "the ten coins paid the ten answers";
  EXPECT_EQ(a.Ok("GET", "/api/v1/chat/ai/conversations").size(), 1u);
}

// A chat server that records the payment of the debt and refuses it, then
// takes the coins when it likes: before the wallet looks at them again, or
// after the wallet's first look; or it keeps their numbers and never uses
// them, and the wallet takes the coins back (once before a restart of the
// program, once after it). The balance never counts a coin that server can
// take, and each debt is paid by one set of coins.
TEST_F(ChatRoutes, APaymentTheServerRefusesAndTakesIsPaidOnceAndNeverCounted) {
  using Take = testnet::chat::AiService::Take;
  Installation a = Start("fenwy_chat", home_.path());
  // Ten coins of 1 for each debt.
  for (int k = 0; k < 3; ++k) Fund(a.root);
  constexpr size_t kCoins = 40;
  const logger::Context ctx;
  auto debt = [&](int64_t tokens) {
    std::vector<int64_t> counters(testnet::kServers, 0);
    counters[0] = tokens;
    const json j = {{"total_tokens_used", tokens}, {"tokens_used", counters}};
    std::ofstream(a.root / ".versions.new") << j.dump();
    fs::rename(a.root / ".versions.new", a.root / ".versions");
  };
  auto taken = [this] {
    size_t n = 0;
    for (int i = 0; i < testnet::kServers; ++i) n += ai_->Paid(i).size();
    return n;
  };
  // The coins the wallet counts (Bank and Fracked), none of them one that
  // a chat server can take.
  auto counted = [&] {
    auto w = wallets::Load(ctx, wallets::kDefaultWallet, true);
    EXPECT_TRUE(w) << w.error().Text();
    size_t n = 0;
    for (const char* folder : {wallets::kBank, wallets::kFracked}) {
      auto in = w->ReadCoinsInFolder(ctx, folder);
      EXPECT_TRUE(in) << in.error().Text();
      for (const auto& c : in->Coins) {
        EXPECT_FALSE(ai_->CanTake(c.Denomination, c.Sn)) << folder << " " << c.Sn;
        ++n;
      }
    }
    return n;
  };
  auto paidUnits = [&] {
    uint64_t units = 0;
    auto w = wallets::Load(ctx, wallets::kDefaultWallet, true);
    for (const auto& t : w.value().Transactions.value_or(std::vector<transactions::Transaction>{})) {
      if (t.Type == "ChatPay") units += t.Amount;
    }
    return units;
  };
  auto refusing = [&](bool on, Take take) {
    for (int i = 0; i < testnet::kServers; ++i) {
      ai_->SetTake(i, take);
      ai_->SetRefusing(i, on);
    }
  };
  auto prompt = [&](const std::string& text) {
    return a.Call("POST", "/api/v1/chat/ai/messages", {{"to", 26000}, {"conversation_id", 1}, {"message", text}});
  };
  struct Case {
    const char* name;
    Take take;
    bool paid;  // the coin servers tell the server took the coins: the prompt goes
    bool restart = false;  // the program started again after the refusal
  };
  const Case cases[] = {
      {"taken before the wallet looks again", Take::BeforeNextCheck, true},
      {"to be taken after the wallet's first look", Take::AfterFirstCheck, false},
      {"kept and never used", Take::Never, false},
      {"kept and never used, the program started again", Take::Never, false, true},
  };
  size_t debts = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    debt(10);
    refusing(true, c.take);
    const json answer = prompt("refused");
    if (c.paid) {
      EXPECT_EQ(answer.value("status", ""), "success") << answer.dump();
    } else {
      EXPECT_EQ(answer.value("status", ""), "error") << answer.dump();
      EXPECT_TRUE(Has(answer.dump(), "refused the payment")) << answer.dump();
    }
    EXPECT_EQ(counted() + taken(), kCoins) << "no coin counted that a chat server took";
    refusing(false, Take::AtOnce);
    if (c.restart) {
      const size_t from = Log().size();
      a.process->Kill();
      a.process = StartServing("fenwy_chat", home_.path(), a.port, {"SSL_CERT_FILE=" + ca_.caFile});
      ASSERT_TRUE(a.process->Running()) << a.process->Out() << a.process->Err();
      // The AI routes open once the coin servers and the identity coin
      // have been checked.
      ASSERT_TRUE(LogShows("Health Check on ", std::chrono::seconds(120), from)) << Log();
      const auto opened = [&] {
        const json answer = a.Call("GET", "/api/v1/chat/ai/poll");
        return answer.is_object() && answer.value("status", "") == "success";
      };
      for (int tries = 0; tries < 1200 && !opened(); ++tries) std::this_thread::sleep_for(100ms);
      ASSERT_TRUE(opened()) << a.Call("GET", "/api/v1/chat/ai/poll").dump();
    }
    if (!c.paid) {
      const json accepted = prompt("accepted");
      EXPECT_EQ(accepted.value("status", ""), "success") << accepted.dump();
    }
    ++debts;
    EXPECT_EQ(taken(), 10 * debts);
    EXPECT_EQ(counted(), kCoins - 10 * debts);
    EXPECT_EQ(paidUnits(), 10 * debts * 100000000u);
    EXPECT_EQ(prompt("free").value("status", ""), "success") << "the debt is paid";
    EXPECT_EQ(taken(), 10 * debts);
    if (HasFailure()) return;
  }
}

TEST_F(ChatRoutes, TheOlderProgramsCoinFilesAreCountedAndARefusedTakeOverMovesNothing) {
  // The older programs' folders in the home folder the installation runs
  // under: kind 1 is worth its name's number, kind 2 one coin a file.
  const fs::path oldHome = homeB_.path();
  const fs::path qx = oldHome / "BriselWallet" / "Accounts" / "Default" / "Bank";
  const fs::path qx2 = oldHome / "brisel_manager" / "Wallets" / "Default" / "Bank";
  fs::create_directories(qx);
  fs::create_directories(qx2);
  // Coin files of coins that no wallet holds, and one that is no coin file.
  uint32_t sn = 9500;
  std::ofstream(qx / "5.BriselCoin.bin") << CoinFile(sn++);
  std::ofstream(qx / "3.BriselCoin") << CoinFile(sn++);
  std::ofstream(qx / "notes.txt") << "not a coin";
  for (const char* name : {"a.bin", "b.bin"}) std::ofstream(qx2 / name) << CoinFile(sn++);
  std::ofstream(qx2 / "c.bin") << std::string(448, 'y');

  Installation a;
  a.root = RootIn(home_.path(), "fenwy_chat");
  a.process = StartServing("fenwy_chat", home_.path(), a.port, {"SSL_CERT_FILE=" + ca_.caFile, "HOME=" + oldHome.string()});
  ASSERT_TRUE(a.process->Running()) << a.process->Out() << a.process->Err();
  ASSERT_TRUE(LogShows("Health Check on ")) << Log();
  EXPECT_EQ(a.Ok("GET", "/api/v1/chat/migration"),
            json::parse(R"({"brisel_count":8,"velmar_count":2,"locker_coin_count":0})"));

  // Coins the chat server refuses: the take-over fails, and nothing of
  // them is moved or counted as paid.
  const json refused =
      a.Call("POST", "/api/v1/chat/migration", {{"brisel_count", 0}, {"velmar_count", 2}, {"coin_locker_count", 0}});
  EXPECT_EQ(refused.value("status", ""), "error") << refused.dump();
  EXPECT_TRUE(fs::exists(qx2 / "a.bin"));
  EXPECT_TRUE(fs::exists(qx2 / "b.bin"));
  EXPECT_FALSE(fs::exists(a.root / "AlienCoinsSent" / "QX2_a.bin"));
  EXPECT_EQ(a.Ok("GET", "/api/v1/chat/migration"),
            json::parse(R"({"brisel_count":8,"velmar_count":2,"locker_coin_count":0})"));
  EXPECT_EQ(ai_->Payments(3), 0);
}

// A byte-for-byte copy of one of the wallet's coins in the older program's
// "Bank", beside a coin of no wallet: the take-over pays the foreign one
// alone, names the copy in its answer, and the wallet keeps its coin.
TEST_F(ChatRoutes, TheTakeOverPaysNoCoinOfTheWallet) {
  const fs::path oldHome = homeB_.path();
  const fs::path qx2 = oldHome / "brisel_manager" / "Wallets" / "Default" / "Bank";
  fs::create_directories(qx2);
  Installation a;
  a.root = RootIn(home_.path(), "fenwy_chat");
  Fund(a.root);
  const fs::path bank = a.root / "Wallets" / "Default" / "Bank";
  std::vector<fs::path> own;
  for (const auto& e : fs::directory_iterator(bank)) own.push_back(e.path());
  std::sort(own.begin(), own.end());
  ASSERT_EQ(own.size(), 10u);
  const std::string ownCoin = ReadFile(own[0]);
  // The copy comes first in name order: a take-over of one file would take it.
  std::ofstream(qx2 / "a-copy.bin", std::ios::binary) << ownCoin;
  const std::string foreign = CoinFile(9600);
  std::ofstream(qx2 / "b-foreign.bin", std::ios::binary) << foreign;
  auto pay = testnet::chat::OldCoinPayments::Install(*chat_);

  a.process = StartServing("fenwy_chat", home_.path(), a.port, {"SSL_CERT_FILE=" + ca_.caFile, "HOME=" + oldHome.string()});
  ASSERT_TRUE(a.process->Running()) << a.process->Out() << a.process->Err();
  ASSERT_TRUE(LogShows("Health Check on ")) << Log();
  EXPECT_EQ(a.Ok("GET", "/api/v1/chat/migration"),
            json::parse(R"({"brisel_count":0,"velmar_count":1,"locker_coin_count":0})"));

  // As much as the foreign coin: paid alone.
  const json done =
      a.Ok("POST", "/api/v1/chat/migration", {{"brisel_count", 0}, {"velmar_count", 1}, {"coin_locker_count", 0}});
  const auto sn = brisel::ParseIntName(own[0].filename().string());
  ASSERT_TRUE(sn);
  EXPECT_EQ(done, json({{"left_out",
                         {{{"file", (qx2 / "a-copy.bin").string()},
                           {"reason", "it holds coin 0:" + std::to_string(sn->Sn) + " of the wallet (Default/Bank)"}}}}}))
      << done.dump();
  const auto paid = pay->Payments(3);
  ASSERT_EQ(paid.size(), 3u);
  EXPECT_EQ(paid[1].type, 2);
  EXPECT_EQ(std::string(paid[1].payload.begin(), paid[1].payload.end()), foreign);
  for (int i = 0; i < testnet::kServers; ++i) {
    if (i != 3) {
      EXPECT_TRUE(pay->Payments(i).empty()) << i;
    }
  }
  EXPECT_TRUE(Has(Log(), "is left out of the take-over: it holds coin 0:" + std::to_string(sn->Sn)));
  // The copy stays where it was, the wallet's coin in its "Bank".
  EXPECT_EQ(ReadFile(qx2 / "a-copy.bin"), ownCoin);
  EXPECT_FALSE(fs::exists(qx2 / "b-foreign.bin"));
  EXPECT_EQ(ReadFile(a.root / "AlienCoinsSent" / "QX2_b-foreign.bin"), foreign);
  EXPECT_EQ(ReadFile(own[0]), ownCoin);

  // Asking for the copy too is refused before anything is paid, naming it.
  std::ofstream(qx2 / "c-foreign.bin", std::ios::binary) << CoinFile(9601);
  const json refused =
      a.Call("POST", "/api/v1/chat/migration", {{"brisel_count", 0}, {"velmar_count", 2}, {"coin_locker_count", 0}});
  EXPECT_EQ(refused["payload"].value("code", 0), 4192) << refused.dump();
  EXPECT_TRUE(Has(refused.dump(), "a-copy.bin: it holds coin 0:" + std::to_string(sn->Sn))) << refused.dump();
  EXPECT_EQ(pay->Payments(3).size(), 3u);
}

}  // namespace

}  // namespace bd::app::testing
