// The chat routes that reach the chat servers, through the real router,
// against the local chat network: two installations exchanging a text and
// a file, the AI routes, the echo task, and the answers when the servers
// are silent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>

#include "internal/chat/tarnelvaults/tarnelvaults.h"
#include "internal/chatkolva/server_lists.h"
#include "internal/monitor/chat_monitor.h"
#include "internal/tasks/tasks.h"
#include "internal/utils/utils.h"
#include "internal/wallets/wallet.h"
#include "tests/app/task_poll.h"
#include "tests/chat/api/route_client.h"
#include "tests/chat/installations.h"
#include "tests/support/chat_ai_commands.h"

namespace bd::chat::api {
namespace {

namespace fs = std::filesystem;
using chatkolva::testing::kCtx;
using testing::Err;
using testing::Ok;
using Json = nlohmann::json;

const std::string kNetworkSecret = "0123456789abcdef0123456789abcdef";

class ChatNetworkRoutes : public chat::testing::InstallationsTest {
 protected:
  void SetUp() override {
    InstallationsTest::SetUp();
    if (HasFatalFailure()) return;
    tasks::InitTasks();
    alice_ = Install("alice", 30001);
    bob_ = Install("bob", 30002);
  }
  Json Task(const Json& started) {
    EXPECT_EQ(started.value("status", ""), "success") << started.dump();
    return app::testing::PollTask([this](const std::string& path) { return api_.Get(path); },
                                  started["payload"].value("id", ""));
  }

  testing::RouteClient api_;
  Installation alice_, bob_;
};

TEST_F(ChatNetworkRoutes, TwoInstallationsExchangeATextAndAFile) {
  Use(alice_);
  EXPECT_EQ(Ok(api_.Get("/api/v1/chat/settings")), Json({{"sn", alice_.sn}}));
  Ok(api_.Post("/api/v1/chat/contacts", {{"codename", "bob"}, {"sn", bob_.sn}, {"secret", kNetworkSecret}}));
  Use(bob_);
  Ok(api_.Post("/api/v1/chat/contacts", {{"codename", "alice"}, {"sn", alice_.sn}, {"secret", kNetworkSecret}}));

  Use(alice_);
  const Json parts = Ok(api_.Post("/api/v1/chat/messages", {{"to", bob_.sn}, {"message", "hello bob"}}));
  ASSERT_EQ(parts.size(), 25u) << parts.dump();
  for (const auto& p : parts) EXPECT_TRUE(utils::DecodeBase64(p.get<std::string>())) << p;
  // A contact that does not exist, and oneself.
  EXPECT_EQ(Err(api_.Post("/api/v1/chat/messages", {{"to", 30009}, {"message", "x"}})).value("code", 0), 4213);
  EXPECT_EQ(Err(api_.Post("/api/v1/chat/messages", {{"to", alice_.sn}, {"message", "x"}})).value("code", 0), 4128);

  Use(bob_);
  const Json headers = Ok(api_.Get("/api/v1/chat/poll"));
  ASSERT_EQ(headers.size(), 1u) << headers.dump();
  EXPECT_EQ(headers[0]["from"], alice_.sn);
  EXPECT_EQ(headers[0]["conversation_id"], 0);
  const Json answer = api_.Post("/api/v1/chat/messages/get", {{"headers", headers}});
  EXPECT_FALSE(answer.contains("errors")) << "nothing failed beside the messages: " << answer.dump();
  const Json got = Ok(answer);
  ASSERT_EQ(got.size(), 1u) << got.dump();
  EXPECT_EQ(got[0]["message"], "hello bob");
  EXPECT_EQ(got[0]["sn"], alice_.sn);
  EXPECT_EQ(got[0]["Raw"], parts);
  const Json inbox = Ok(api_.Post("/api/v1/chat/messages/download/local", {{"to", alice_.sn}}));
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox[0]["is_outgoing"], false);
  EXPECT_EQ(inbox[0]["message"], "hello bob");

  // A file of every byte value comes back byte for byte.
  std::string content;
  for (int b = 0; b < 256; ++b) content.push_back(static_cast<char>(b));
  const fs::path file = root_ / "bytes.bin";
  std::ofstream(file, std::ios::binary) << content;
  Use(alice_);
  EXPECT_EQ(Ok(api_.Post("/api/v1/chat/file", {{"to", bob_.sn}, {"path", file.string()}})).size(), 25u);
  EXPECT_EQ(Err(api_.Post("/api/v1/chat/file", {{"to", bob_.sn}, {"path", (root_ / "none").string()}}))
                .value("code", 0),
            4100);
  Use(bob_);
  Json fileHeaders = Ok(api_.Get("/api/v1/chat/poll"));
  // The text's header may still be listed: the file's is the new one.
  Json fileHeader;
  for (const auto& h : fileHeaders) {
    if (h["id"] != headers[0]["id"]) fileHeader = h;
  }
  ASSERT_TRUE(fileHeader.is_object()) << fileHeaders.dump();
  const Json received = Ok(api_.Post("/api/v1/chat/file/get", {{"header", fileHeader}}));
  EXPECT_EQ(received["encoding"], "base64");
  auto bytes = utils::DecodeBase64(received["message"].get<std::string>());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), content);
}

TEST_F(ChatNetworkRoutes, AnAIAnswerComesBackWithoutItsRolePrefix) {
  auto ai = testnet::chat::AiService::Install(*net_, nullptr);
  Use(alice_);
  // The prompt's bill is kept with the wallet "Default" of the installation.
  ASSERT_TRUE(wallets::Init(chatkolva::testing::kCtx));
  tarnelvaults::SetStatusDone();
  EXPECT_EQ(Ok(api_.Post("/api/v1/chat/ai/messages", {{"to", 26000}, {"conversation_id", 2}, {"message", "hi"}})),
            "OK");
  int prompted = 0;
  for (int i = 0; i < chatkolva::kServers; ++i) prompted += static_cast<int>(ai->Prompts(i).size());
  EXPECT_EQ(prompted, 1);

  // An answer held on server 4, as if the prompt had produced it there.
  ai->Hold(4, alice_.sn, {.id = 77, .from = 26000, .conversation = 2, .consumedTokens = 0,
                          .text = "assistant: it is noon"});
  const Json headers = Ok(api_.Get("/api/v1/chat/ai/poll"));
  Json held;
  for (const auto& h : headers) {
    if (h["id"] == 77) held = h;
  }
  ASSERT_TRUE(held.is_object()) << headers.dump();
  EXPECT_EQ(held["kolva_idx"], 4);
  const Json answers = Ok(api_.Post("/api/v1/chat/ai/messages/get", {{"headers", Json::array({held})}}));
  ASSERT_EQ(answers.size(), 1u) << answers.dump();
  EXPECT_EQ(answers[0]["message"], "it is noon");
  EXPECT_EQ(answers[0]["conversation_id"], 2);
  const Json conversations = Ok(api_.Get("/api/v1/chat/ai/conversations"));
  ASSERT_EQ(conversations.size(), 1u) << conversations.dump();
  EXPECT_EQ(conversations[0]["sn"], 26000);
}

// What the servers handed out is answered in the success envelope whatever
// else failed; what failed stands beside it under "errors".
TEST_F(ChatNetworkRoutes, FetchedMessagesAreAnsweredWithWhatFailedBesideThem) {
  auto ai = testnet::chat::AiService::Install(*net_, nullptr);
  Use(alice_);
  Ok(api_.Post("/api/v1/chat/contacts", {{"codename", "bob"}, {"sn", bob_.sn}, {"secret", kNetworkSecret}}));
  Ok(api_.Post("/api/v1/chat/messages", {{"to", bob_.sn}, {"message", "hello bob"}}));
  Use(bob_);
  Ok(api_.Post("/api/v1/chat/contacts", {{"codename", "alice"}, {"sn", alice_.sn}, {"secret", kNetworkSecret}}));
  ASSERT_TRUE(wallets::Init(chatkolva::testing::kCtx));
  tarnelvaults::SetStatusDone();
  ai->Hold(4, bob_.sn, {.id = 78, .from = 26000, .conversation = 2, .consumedTokens = 5, .text = "assistant: noon"});
  const Json headers = Ok(api_.Get("/api/v1/chat/poll"));
  ASSERT_EQ(headers.size(), 1u) << headers.dump();
  const Json aiHeaders = Ok(api_.Get("/api/v1/chat/ai/poll"));
  ASSERT_EQ(aiHeaders.size(), 1u) << aiHeaders.dump();
  fs::remove_all(bob_.root / "db");

  struct Case {
    const char* route;
    Json headers;
    std::string text;
    std::string detail;
  };
  // Each with the file layer's reason.
  auto missing = [&](const std::string& file) {
    return " (open " + (bob_.root / "db" / file).string() + ": No such file or directory)";
  };
  const Case cases[] = {
      {"/api/v1/chat/messages/get", headers, "hello bob",
       "message " + std::to_string(headers[0].value("id", 0u)) + " from " + std::to_string(alice_.sn) +
           ": Failed to open message file" + missing("db" + std::to_string(alice_.sn) + ".0.db")},
      {"/api/v1/chat/ai/messages/get", aiHeaders, "noon",
       "message 78 from 26000: Failed to open message file" + missing("db26000.2.db")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    const Json answer = api_.Post(c.route, {{"headers", c.headers}});
    const Json got = Ok(answer);
    ASSERT_EQ(got.size(), 1u) << answer.dump();
    EXPECT_EQ(got[0]["message"], c.text);
    EXPECT_EQ(answer["errors"], Json::array({{{"code", 4097},
                                              {"message", "Failed to store messages"},
                                              {"details", Json::array({c.detail})}}}))
        << answer.dump();
  }
}

// The chat servers are down when the program starts, so the identity
// coin's check fails; once they are back, the next prompt tries the check
// again and goes through.
TEST_F(ChatNetworkRoutes, TheAIRoutesOpenOnceAFailedCheckPasses) {
  auto ai = testnet::chat::AiService::Install(*net_, nullptr);
  struct Case {
    const char* what;
    bool fresh;           // an installation without an identity coin
    const char* refusal;  // while the servers are down
  };
  const Case cases[] = {
      {"an installed coin", false, "Failed to check ID coin"},
      {"a fresh installation", true, "Failed to download free ID coin"},
  };
  const Json prompt = {{"to", 26000}, {"conversation_id", 3}, {"message", "hi"}};
  int prompts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Use(alice_);
    if (c.fresh) fs::remove(alice_.root / chatcoin::kIDCoinFileName);
    ASSERT_TRUE(wallets::Init(chatkolva::testing::kCtx));
    // Damaged answers from every server (their ports stay open).
    for (int i = 0; i < chatkolva::kServers; ++i) Fault(i, {.status31 = 1 << 20});
    EXPECT_FALSE(tarnelvaults::CheckIDCoin(kCtx));
    EXPECT_EQ(Err(api_.Post("/api/v1/chat/ai/messages", prompt)), testing::Coded(4100, c.refusal));

    net_->ClearFaults();
    EXPECT_EQ(Ok(api_.Post("/api/v1/chat/ai/messages", prompt)), "OK");
    ++prompts;
    EXPECT_TRUE(tarnelvaults::IsDone());
    int prompted = 0;
    for (int i = 0; i < chatkolva::kServers; ++i) prompted += static_cast<int>(ai->Prompts(i).size());
    EXPECT_EQ(prompted, prompts);
    tarnelvaults::JoinBackground();
  }
}

// Every chat server is down at start-up: the start-up pass excludes them
// all and the identity coin's check fails. Prompts while they stay down
// are refused, and detect them at most once every few seconds; once they
// are back, the first prompt detects them again and goes through, long
// before the monitor's next pass.
TEST_F(ChatNetworkRoutes, AfterAFullOutageTheFirstPromptDetectsTheServersAgain) {
  auto ai = testnet::chat::AiService::Install(*net_, nullptr);
  Use(alice_);
  ASSERT_TRUE(wallets::Init(kCtx));
  std::atomic<int> detections = 0;
  std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::now()};
  tarnelvaults::SetServerDetection(
      [&](const logger::Context& ctx) {
        ++detections;
        monitor::DoMonitorChatTask(ctx);
      },
      [&] { return now.load(); });
  for (int i = 0; i < chatkolva::kServers; ++i) Fault(i, {.down = true});
  monitor::DoMonitorChatTask(kCtx);
  ASSERT_EQ(chatkolva::ChatLists.CountActive(), 0);
  EXPECT_FALSE(tarnelvaults::CheckIDCoin(kCtx));

  const Json prompt = {{"to", 26000}, {"conversation_id", 3}, {"message", "hi"}};
  const auto outage = std::chrono::seconds(20);
  const auto step = std::chrono::milliseconds(500);
  for (auto down = std::chrono::milliseconds(0); down < outage; down += step) {
    EXPECT_EQ(Err(api_.Post("/api/v1/chat/ai/messages", prompt)), testing::Coded(4100, "Failed to check ID coin"));
    now = now.load() + step;
  }
  EXPECT_GE(detections, 1);
  EXPECT_LE(detections, outage / tarnelvaults::kDetectionSpacing + 1);

  net_->ClearFaults();
  const auto back = now.load();
  now = back + tarnelvaults::kDetectionSpacing;
  EXPECT_EQ(Ok(api_.Post("/api/v1/chat/ai/messages", prompt)), "OK");
  EXPECT_LT(now.load() - back, std::chrono::minutes(1));
  EXPECT_TRUE(tarnelvaults::IsDone());
  // Those the pass found again; a loaded machine may make it leave a slow
  // one out, which the prompt's quorum does not need.
  EXPECT_GE(chatkolva::ChatLists.CountActive(), 13);
  int prompted = 0;
  for (int i = 0; i < chatkolva::kServers; ++i) prompted += static_cast<int>(ai->Prompts(i).size());
  EXPECT_EQ(prompted, 1);
  tarnelvaults::JoinBackground();
  tarnelvaults::SetServerDetection({});
}

TEST_F(ChatNetworkRoutes, TheEchoIsATaskThatEndsWithItsOutput) {
  Fault(7, {.down = true});
  const Json started = api_.Get("/api/v1/chat/echo");
  EXPECT_EQ(Ok(started)["status"], "running");
  const Json task = Task(started);
  EXPECT_EQ(task["status"], "completed") << task.dump();
  EXPECT_EQ(task["message"], "Command Completed");
  EXPECT_EQ(task["progress"], 100);
  const Json& out = task["data"];
  EXPECT_EQ(out["online"], 24) << out.dump();
  ASSERT_EQ(out["pownstring"].get<std::string>().size(), 25u);
  EXPECT_EQ(out["pownstring"].get<std::string>()[0], 'p');
  EXPECT_NE(out["pownstring"].get<std::string>()[7], 'p');
  EXPECT_EQ(out["pownarray"].size(), 25u);
  EXPECT_EQ(out["latencies"].size(), 25u);
}

TEST_F(ChatNetworkRoutes, SilentServersGiveAnErrorWithinTheirTimeOuts) {
  Use(alice_);
  ASSERT_TRUE(wallets::Init(chatkolva::testing::kCtx));
  Ok(api_.Post("/api/v1/chat/contacts", {{"codename", "bob"}, {"sn", bob_.sn}, {"secret", kNetworkSecret}}));
  tarnelvaults::SetStatusDone();
  for (int i = 0; i < chatkolva::kServers; ++i) Fault(i, {.silent = true});
  // The real time-outs are ten times these. The servers hold their
  // connections for good: a route that waited for them would never answer,
  // and one that waits out its time-outs answers within a minute however
  // busy the machine.
  config::DEFAULT_TIMEOUT_MULT = 10;
  config::ECHO_TIMEOUT_MULT = 10;
  constexpr auto kBound = std::chrono::seconds(60);
  const Json header = {{"id", 5}, {"length", 40}, {"from", bob_.sn}, {"conversation_id", 0}, {"kolva_idx", 3}};
  struct Case {
    const char* method;
    const char* path;
    Json body;
  } cases[] = {
      {"GET", "/api/v1/chat/poll", nullptr},
      {"POST", "/api/v1/chat/messages", {{"to", bob_.sn}, {"message", "anyone?"}}},
      {"POST", "/api/v1/chat/messages/get", {{"headers", Json::array({header})}}},
      {"POST", "/api/v1/chat/file/get", {{"header", header}}},
      {"GET", "/api/v1/chat/ai/poll", nullptr},
      {"POST", "/api/v1/chat/ai/messages", {{"to", 26000}, {"conversation_id", 1}, {"message", "anyone?"}}},
      {"POST", "/api/v1/chat/ai/messages/get", {{"headers", Json::array({header})}}},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const Json answer = c.body.is_null() ? api_.Call(c.method, c.path) : api_.Post(c.path, c.body);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, kBound) << c.path;
    // The AI poll takes what any server reports: none is no error.
    if (std::string(c.path) == "/api/v1/chat/ai/poll") {
      EXPECT_EQ(Ok(answer), Json::array()) << answer.dump();
    } else {
      EXPECT_EQ(Err(answer).value("code", 0), 4167) << c.path << ": " << answer.dump();
    }
  }
  const auto start = std::chrono::steady_clock::now();
  const Json echo = Task(api_.Get("/api/v1/chat/echo"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, kBound);
  EXPECT_EQ(echo["status"], "completed") << echo.dump();
  EXPECT_EQ(echo["data"]["online"], 0);
}

}  // namespace
}  // namespace bd::chat::api
