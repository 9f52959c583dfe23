// docs/api.md held to what the routes answer, route by route, in a coin
// edition and in a chat edition: the real route table behind the real
// middlewares, without a socket, against the local coin-server network and
// the local chat network. Each route is called for its success and for the
// errors its entry names; then the page is read against what came back:
//
// - every entry was called in both editions, and answered a success in one
//   of them (the file picker's success needs a display: tests/dlgs holds
//   it);
// - no error is empty, none tells of a missing file, and nothing waits
//   past a time limit;
// - the success is of the kind the entry's "Answer" says (a task, a list,
//   an object with the keys it names, "OK", a text), and every key of it
//   stands, quoted, on the page;
// - every code an entry names, with the text it quotes, is answered by its
//   route (a code of a section's introduction by one of its routes, a code
//   of the page's introduction by any), and every code answered is named
//   by the entry, its section or the page's introduction;
// - a route that answers in the other editions only answers one coded
//   error there, whose text the page gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/middleware.h"
#include "app/router.h"
#include "app/routes.h"
#include "internal/api/email.h"
#include "internal/api/parent.h"
#include "internal/api/version_host.h"
#include "internal/billing/billing.h"
#include "internal/brisel/brisel.h"
#include "internal/chat/oldqxmigration/oldqxmigration.h"
#include "internal/chat/storage/history.h"
#include "internal/chat/tarnelvaults/tarnelvaults.h"
#include "internal/config/config.h"
#include "internal/kolva/kolva_list.h"
#include "internal/tasks/tasks.h"
#include "internal/wallets/wallet.h"
#include "tests/app/api_doc.h"
#include "tests/chat/installations.h"
#include "tests/chat/oldqxmigration/fixture.h"
#include "tests/support/chat_ai_commands.h"
#include "tests/support/chat_oldcoin_pay.h"
#include "tests/support/issuer.h"
#include "tests/support/server_info.h"
#include "tests/support/service_commands.h"
#include "tests/support/temp_dir.h"
#include "tests/support/testnet.h"
#include "tests/ui/fake_xdg_open.h"
#include "tests/unpacker/coin_fixtures.h"

namespace bd::app::apipage {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using apidoc::Doc;
using apidoc::Entry;
using chatkolva::testing::kCtx;

constexpr const char* kAdminKey = "00112233445566778899aabbccddeeff";
constexpr const char* kSecret = "0123456789abcdef0123456789abcdef";
constexpr int kPort = 8006;
// A call that takes longer than this waits for something that does not
// come; a task is given two minutes.
constexpr auto kCallLimit = std::chrono::seconds(30);
constexpr auto kTaskLimit = std::chrono::seconds(120);

// What a route answered to one call.
struct Outcome {
  std::string edition;
  std::string key;   // "METHOD /pattern" as the page heads its entry
  std::string call;  // the target and body, for the report
  bool task = false;
  bool success = false;
  int code = 0;          // of an error; 0 for a chat route's object of failing keys
  std::string message;   // of an error
  Json value;            // the payload of a success, the data of a finished task
  std::string taskId;    // of a task
};

// A text cut to a length a report can show.
std::string Cut(std::string text, size_t most = 240) {
  if (text.size() > most) text = text.substr(0, most) + "...";
  return text;
}

std::string Describe(const Outcome& o) {
  std::string s = o.edition + " edition, " + Cut(o.call, 160) + ": ";
  if (o.success) return s + "success " + Cut(o.value.dump());
  return s + "error " + std::to_string(o.code) + " " + Cut(o.message);
}

bool IsTaskRecord(const Json& p) {
  return p.is_object() && p.contains("id") && p.contains("status") && p.contains("progress") &&
         p.contains("started");
}

// A path with its %XX escapes decoded, as the server hands it on.
std::string Decoded(const std::string& path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      out += static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += path[i];
    }
  }
  return out;
}

// The route table as the program serves it, with the outcomes of its calls.
class Api {
 public:
  Api() {
    BuildRouter(router_);
    handler_ = ApiHandler(router_, ApiGuard{kPort, ""});
  }

  std::string edition = "coin";
  std::vector<Outcome> outcomes;
  // The folder that holds every root folder of the test: an error of a
  // coin edition that names a missing file there tells of state the
  // edition never has.
  std::string roots;

  // Calls the route of `key` at `target` (its pattern when empty) with a
  // JSON body (none when null) and records what it answered; a task is
  // polled to its end.
  Outcome Hit(const std::string& key, std::string target = "", const Json& body = nullptr) {
    return HitRaw(key, std::move(target), body.is_null() ? "" : body.dump(), !body.is_null());
  }
  Outcome HitRaw(const std::string& key, std::string target, const std::string& body, bool withBody) {
    const std::string method = key.substr(0, key.find(' '));
    if (target.empty()) target = key.substr(key.find(' ') + 1);
    Outcome o{edition, key, method + " " + target + (withBody ? " " + body : "")};
    const auto started = std::chrono::steady_clock::now();
    const Json answer = Exchange(method == "ANY" ? "GET" : method, target, body, withBody);
    if (std::chrono::steady_clock::now() - started > kCallLimit) {
      ADD_FAILURE() << o.call << " (" << edition << " edition) waited more than "
                    << std::chrono::duration_cast<std::chrono::seconds>(kCallLimit).count() << " s";
    }
    const Json payload = answer.value("payload", Json());
    if (answer.value("status", "") == "success") {
      // The task route answers a record too, and is no task itself.
      if (IsTaskRecord(payload) && key != "GET /api/v1/tasks/{id}") {
        o.task = true;
        o.taskId = payload.value("id", "");
        const Json end = Poll(o.taskId);
        if (end.value("status", "") == "completed") {
          o.success = true;
          o.value = end.value("data", Json());
        } else {
          Error(o, end.value("data", Json()));
        }
      } else {
        o.success = true;
        o.value = payload;
      }
    } else {
      Error(o, payload);
    }
    outcomes.push_back(o);
    // What failed beside a success's payload is answered by the route too.
    for (const auto& e : answer.value("errors", Json::array())) {
      Outcome beside{edition, key, o.call + " (beside its payload)"};
      Error(beside, e);
      outcomes.push_back(beside);
    }
    return o;
  }

  // The record of a task once it no longer runs.
  Json Poll(const std::string& id) {
    Json task;
    const auto deadline = std::chrono::steady_clock::now() + kTaskLimit;
    do {
      task = Exchange("GET", "/api/v1/tasks/" + id, "", false).value("payload", Json());
      if (task.value("status", "") != "running") return task;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    ADD_FAILURE() << "task " << id << " still runs after two minutes: " << task.dump();
    return task;
  }

 private:
  Json Exchange(const std::string& method, const std::string& target, const std::string& body, bool withBody) {
    api::Request r;
    r.method = method;
    r.target = target;
    r.path = Decoded(target.substr(0, target.find('?')));
    // The query as the server decodes it ("readonly" alone is a parameter
    // with an empty value); the tests' queries need no percent-decoding.
    if (const auto q = target.find('?'); q != std::string::npos) {
      std::string rest = target.substr(q + 1);
      while (!rest.empty()) {
        const std::string pair = rest.substr(0, rest.find('&'));
        rest = pair.size() < rest.size() ? rest.substr(pair.size() + 1) : "";
        const auto eq = pair.find('=');
        r.query.emplace(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
      }
    }
    r.headers.emplace("Host", "127.0.0.1:" + std::to_string(kPort));
    if (withBody) r.headers.emplace("Content-Type", "application/json");
    r.body = body;
    api::Writer w;
    handler_(w, r);
    EXPECT_EQ(w.status, 200) << method << " " << target << ": " << w.body;
    auto j = Json::parse(w.body, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << method << " " << target << ": " << w.body;
    return j.is_discarded() ? Json() : j;
  }

  // An error's code and text; an error without them is a failure of its own.
  void Error(Outcome& o, const Json& payload) {
    if (payload.is_object() && payload.contains("code")) {
      o.code = payload["code"].is_number_integer() ? payload["code"].get<int>() : -1;
      o.message = payload.value("message", "");
      if (o.code < 4096 || o.code > 4215 || o.message.empty()) {
        ADD_FAILURE() << Describe(o) << ": an error without a code of the API or without a text";
      }
    } else if (o.key.find("/api/v1/chat/") != std::string::npos && payload.is_object() && !payload.empty()) {
      o.message = payload.dump();  // the chat routes' object of failing keys
    } else {
      ADD_FAILURE() << o.call << " (" << o.edition << " edition) answered an error without a code: "
                    << Cut(payload.dump());
      o.code = -1;
    }
    // (A chat edition's installation without its identity coin says so
    // with the file's name: that file is the user's to have.)
    if (o.edition == "coin" && o.message.find("No such file") != std::string::npos && !roots.empty() &&
        o.message.find(roots) != std::string::npos) {
      ADD_FAILURE() << Describe(o) << ": an error that tells of a missing file of the root folder";
    }
  }

  Router router_;
  api::Handler handler_;
};

// The mail domain look-up: every domain receives mail but one.
class NoMailFor final : public api::MailResolver {
 public:
  bool CanReceiveMail(const std::string& domain, std::chrono::milliseconds) override {
    return domain != "nowhere.invalid";
  }
};

class ApiPage : public chat::testing::InstallationsTest {
 protected:
  void SetUp() override {
    InstallationsTest::SetUp();
    if (HasFatalFailure()) return;
    tasks::InitTasks();
    savedCoinID_ = config::COIN_ID.load();
    savedChat_ = config::IS_CHAT.load();
    config::COIN_ID = 6;
    auto coins = testnet::Network::Start();
    ASSERT_TRUE(coins) << coins.error().Text();
    coins_ = std::move(*coins);
    issuer_ = testnet::Issuer::Install(*coins_, *testnet::NumberFromHex(kAdminKey));
    testnet::RegisterServiceCommands(*coins_);
    std::array<uint8_t, 16> key{};
    std::copy_n(testnet::NumberFromHex(kAdminKey)->begin(), 16, key.begin());
    testnet::RegisterServerInfoCommands(*coins_, std::make_shared<testnet::ServerInfoBoard>(key));
    kolva::KolvaList.UsePrivateList(coins_->Addresses());
    kolva::KolvaList.ActivateAll();
    config::ADMIN_KEY.set(kAdminKey);
    ai_ = testnet::chat::AiService::Install(*net_, coins_.get());
    api::SetVersionFetcher([](const std::string&, std::chrono::milliseconds) {
      return std::expected<std::string, api::FetchError>("9.9.9");
    });
    api::SetMailResolver(std::make_shared<NoMailFor>());
  }
  void TearDown() override {
    api::SetVersionFetcher(nullptr);
    api::SetMailResolver(nullptr);
    api::IS_WORKING = false;
    config::ADMIN_KEY.set("");
    config::IS_CHAT = savedChat_;
    kolva::KolvaList.SetLists({}, {});
    ai_.reset();
    if (coins_) coins_->Stop();
    config::COIN_ID = savedCoinID_;
    InstallationsTest::TearDown();
  }

  // The timings and key the fixtures chose, again after a route wrote the
  // settings.
  void RestoreSettings() {
    config::DEFAULT_TIMEOUT_MULT = chatkolva::testing::kDefaultMult;
    config::ECHO_TIMEOUT_MULT = chatkolva::testing::kEchoMult;
    config::ADMIN_KEY.set(kAdminKey);
    config::USE_LOCAL_KOLVAS = false;
    kolva::KolvaList.UsePrivateList(coins_->Addresses());
    kolva::KolvaList.ActivateAll();
  }

  std::string WriteUser(const std::string& name, const fixtures::Bytes& bytes) {
    const fs::path p = user_.path() / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }
  // Current coins that every coin server holds.
  std::vector<fixtures::FixtureCoin> Seeded(uint32_t firstSn, int n, uint8_t den = 0) {
    std::vector<fixtures::FixtureCoin> coins;
    for (int k = 0; k < n; ++k) {
      coins.push_back(fixtures::Coin(firstSn + k, den, 3));
      EXPECT_TRUE(coins_->Seed(den, coins.back().sn, coins.back().ans));
    }
    return coins;
  }

  // The chat routes, as `me` of this edition, with `peer` to write to and
  // `third` to accept an invitation. In a coin edition all three are root
  // folders without an identity coin or a history.
  void ChatRoutes(Api& api, const Installation& me, const Installation& peer, const Installation& third);
  // The coin routes in the root folder in use; serial numbers from snBase.
  void CoinRoutes(Api& api, uint32_t snBase);

  void CheckPage(const std::vector<Outcome>& outcomes);

  std::unique_ptr<testnet::Network> coins_;
  std::shared_ptr<testnet::Issuer> issuer_;
  std::shared_ptr<testnet::chat::AiService> ai_;
  testnet::TempDir user_;  // the user's own files
  std::string invitation_ = "ABC-DEFG";  // the code of the chat edition's invitation
  uint16_t savedCoinID_ = 6;
  bool savedChat_ = false;
};

void ApiPage::ChatRoutes(Api& api, const Installation& me, const Installation& peer, const Installation& third) {
  const std::string peerSn = std::to_string(peer.sn);
  Use(me);
  ASSERT_TRUE(wallets::Init(kCtx));
  api.Hit("GET /api/v1/chat/echo");
  api.Hit("GET /api/v1/chat/settings");
  api.Hit("POST /api/v1/chat/settings", "", Json::object());
  const Json contact = {{"codename", "bob"}, {"sn", peer.sn}, {"secret", kSecret}};
  api.Hit("POST /api/v1/chat/contacts", "", contact);
  api.Hit("POST /api/v1/chat/contacts", "", contact);  // 4128: that serial number is a contact already
  api.Hit("POST /api/v1/chat/contacts", "", {{"codename", "b o b"}, {"sn", 0}});  // the failing keys
  api.Hit("GET /api/v1/chat/contacts");
  api.Hit("PATCH /api/v1/chat/contacts/{sn}", "/api/v1/chat/contacts/" + peerSn, {{"newnickname", "bobby"}});
  api.Hit("POST /api/v1/chat/contacts", "", {{"codename", "dave"}, {"sn", 16000001}, {"secret", kSecret}});
  api.Hit("DELETE /api/v1/chat/contacts/{sn}", "/api/v1/chat/contacts/16000001");
  api.Hit("DELETE /api/v1/chat/contacts/{sn}", "/api/v1/chat/contacts/16000000");  // 4213: no such contact

  Use(peer);
  api.Hit("POST /api/v1/chat/contacts", "", {{"codename", "alice"}, {"sn", me.sn}, {"secret", kSecret}});
  Use(me);
  api.Hit("POST /api/v1/chat/messages", "", {{"to", peer.sn}, {"message", "hello"}});
  std::ofstream(user_.path() / "note.txt") << "a note";
  api.Hit("POST /api/v1/chat/file", "", {{"to", peer.sn}, {"path", (user_.path() / "note.txt").string()}});
  // The history cannot be written: the text goes out, its copy is lost
  // (4097).
  std::error_code ec;
  fs::rename(me.root / "db", me.root / "db.kept", ec);
  std::ofstream(me.root / "db") << "not a folder";
  api.Hit("POST /api/v1/chat/messages", "", {{"to", peer.sn}, {"message", "lost copy"}});
  fs::remove(me.root / "db");
  fs::rename(me.root / "db.kept", me.root / "db", ec);

  Use(peer);
  const Outcome polled = api.Hit("GET /api/v1/chat/poll");
  // The poll lists the headers in the order they were sent: the text,
  // the file, the text whose copy was lost.
  Json text, file;
  if (polled.success && polled.value.is_array() && polled.value.size() >= 2) {
    text = polled.value[0];
    file = polled.value[1];
  }
  const Json made = {{"id", 7}, {"length", 120}, {"from", me.sn}, {"conversation_id", 0}, {"kolva_idx", 0}};
  api.Hit("POST /api/v1/chat/messages/get", "", {{"headers", Json::array({text.is_null() ? made : text})}});
  api.Hit("POST /api/v1/chat/file/get", "", {{"header", file.is_null() ? made : file}});
  // A message of which 13 servers give nothing: the 12 others' parts are
  // kept and the message is pending (4104 beside the payload).
  Use(me);
  api.Hit("POST /api/v1/chat/messages", "", {{"to", peer.sn}, {"message", "waiting for its parts"}});
  Use(peer);
  const Outcome again = api.Hit("GET /api/v1/chat/poll");
  const Json waiting = again.success && again.value.is_array() && !again.value.empty() ? again.value.back() : made;
  for (int i = 0; i < 13; ++i) Fault(i, {.down = true});
  api.Hit("POST /api/v1/chat/messages/get", "", {{"headers", Json::array({waiting})}});
  net_->ClearFaults();
  api.Hit("POST /api/v1/chat/messages/download/local", "", {{"to", me.sn}});
  Use(me);
  api.Hit("POST /api/v1/chat/messages/download/local", "", {{"to", peer.sn}, {"conversation_id", 0}});

  // The AI: refused while the identity coin's check fails, then a prompt
  // and an answer; a debt that the wallet "Default" cannot cover.
  const Json prompt = {{"to", 26000}, {"conversation_id", 1}, {"message", "What is a fracked coin?"}};
  if (config::IS_CHAT) {
    for (int i = 0; i < chatkolva::kChatServers; ++i) Fault(i, {.status31 = 1 << 20});
    EXPECT_FALSE(chat::tarnelvaults::CheckIDCoin(kCtx));
    api.Hit("POST /api/v1/chat/ai/messages", "", prompt);  // 4100 until the check passes
    net_->ClearFaults();
  }
  api.Hit("POST /api/v1/chat/ai/messages", "", prompt);
  // The history cannot be written: the prompt goes out, its copy is lost
  // (4097).
  fs::rename(me.root / "db", me.root / "db.kept", ec);
  std::ofstream(me.root / "db") << "not a folder";
  api.Hit("POST /api/v1/chat/ai/messages", "", prompt);
  fs::remove(me.root / "db");
  fs::rename(me.root / "db.kept", me.root / "db", ec);
  ai_->Hold(4, me.sn, {.id = 77, .from = 26000, .conversation = 1, .consumedTokens = 1,
                       .text = "assistant: a coin that some servers fail"});
  const Outcome aiPolled = api.Hit("GET /api/v1/chat/ai/poll");
  Json answer = {{"id", 3}, {"length", 200}, {"from", 26000}, {"conversation_id", 1}, {"kolva_idx", 5}};
  if (aiPolled.success && aiPolled.value.is_array() && !aiPolled.value.empty()) answer = aiPolled.value.back();
  api.Hit("POST /api/v1/chat/ai/messages/get", "", {{"headers", Json::array({answer})}});
  api.Hit("GET /api/v1/chat/ai/conversations");
  EXPECT_TRUE(billing::AddTokens(kCtx, me.sn, 2, 20));
  api.Hit("POST /api/v1/chat/ai/messages", "", prompt);  // 4135: the debt cannot be paid
  chat::tarnelvaults::JoinBackground();

  // An invitation of `me`, accepted by `third`, which holds no contact of
  // it yet; a code no invitation has, and none.
  const Outcome invited = api.Hit("POST /api/v1/chat/invite", "", {{"nickname", "carol"}});
  if (invited.success && invited.value.is_string()) invitation_ = invited.value;
  Use(third);
  api.Hit("POST /api/v1/chat/invite/accept", "", {{"nickname", "alicia"}, {"code", invitation_}});
  api.Hit("POST /api/v1/chat/invite/accept", "", {{"nickname", "alicia2"}, {"code", invitation_}});  // 4128
  api.Hit("POST /api/v1/chat/invite/accept", "", {{"nickname", "nobody"}, {"code", "ABC-DEFG"}});  // 4104
  api.Hit("POST /api/v1/chat/invite/accept", "", {{"nickname", "alicia"}});                       // 4205
  // An installation without its identity coin (4115).
  fs::remove(third.root / chat::chatcoin::kIDCoinFileName);
  Use(third);
  api.Hit("GET /api/v1/chat/settings");

  // The older programs' folders in the home folder.
  Use(me);
  testnet::TempDir home;
  chat::oldqxmigration::testing::ScopedHome scoped(home.path().string());
  chat::oldqxmigration::testing::FakeHome(home.path()).Fill();
  auto payments = testnet::chat::OldCoinPayments::Install(*net_);
  api.Hit("GET /api/v1/chat/migration");
  api.Hit("POST /api/v1/chat/migration", "", {{"brisel_count", 12}, {"velmar_count", 0}, {"coin_locker_count", 0}});
  api.Hit("POST /api/v1/chat/migration", "", {{"brisel_count", 0}, {"velmar_count", 1}, {"coin_locker_count", 0}});
}

void ApiPage::CoinRoutes(Api& api, uint32_t snBase) {
  ASSERT_TRUE(wallets::Init(kCtx));
  api.Hit("ANY /");
  api.Hit("GET /api/v1/info");

  // The coin servers.
  const Outcome echo = api.Hit("GET /api/v1/echo");
  api.Hit("GET /api/v1/audit");
  api.Hit("GET /api/v1/stats");
  api.Hit("GET /api/v1/version");
  config::ADMIN_KEY.set("");
  api.Hit("GET /api/v1/stats");  // 4100 without the key
  api.Hit("POST /api/v1/mint", "", {{"name", "Default"}, {"items", {{{"den", 0}, {"count", 1}}}}});  // 4100
  api.Hit("GET /api/v1/globaldelete");                                                             // 4100
  config::ADMIN_KEY.set(kAdminKey);

  // A task's record, of a task that exists and of one that does not.
  api.Hit("GET /api/v1/tasks/{id}", "/api/v1/tasks/" + echo.taskId);
  api.Hit("GET /api/v1/tasks/{id}", "/api/v1/tasks/0b6c2f6e-9d1a-4c3e-8f21-5a7d3e9b1c40");
  api.Hit("GET /api/v1/tasks/{id}", "/api/v1/tasks/NOT-A-UUID");

  // Wallets.
  api.Hit("GET /api/v1/wallets");
  api.Hit("POST /api/v1/wallets", "", {{"name", "Savings"}, {"email", "me@example.com"}});
  api.Hit("POST /api/v1/wallets", "", {{"name", "Mailless"}, {"email", "me@nowhere.invalid"}});  // 4121
  api.Hit("POST /api/v1/wallets", "", {{"name", "Empty"}});
  api.Hit("POST /api/v1/wallets", "", {{"name", "@art-2024"}});  // a collection
  api.HitRaw("POST /api/v1/wallets", "", R"({"name":7})", true);  // 4110
  api.Hit("GET /api/v1/wallets/{name}", "/api/v1/wallets/Default");
  api.Hit("GET /api/v1/wallets/{name}", "/api/v1/wallets/Nobody");  // 4115

  // Coins in: minted, imported, detected, unpacked, converted.
  const Json mint = {{"name", "Default"}, {"items", {{{"den", 0}, {"count", 30}}, {{"den", 1}, {"count", 2}}}}};
  const Outcome minted = api.Hit("POST /api/v1/mint", "", mint);
  const std::string receipt = minted.success ? minted.value.value("receipt_id", "") : "";
  api.Hit("GET /api/v1/transactions/{name}/{guid}",
          "/api/v1/transactions/Default/" + (receipt.empty() ? std::string(32, '0') : receipt));
  const auto imported = Seeded(snBase, 2);
  const std::string stack = WriteUser("import.bin", fixtures::CurrentFile(6, imported));
  api.Hit("POST /api/v1/import", "", {{"name", "Default"}, {"items", {{{"type", "file"}, {"data", stack}}}}});
  api.Hit("POST /api/v1/import", "",
          {{"name", "Default"}, {"items", {{{"type", "file"}, {"data", "relative/coin.bin"}}}}});  // 4121
  const std::string checked = WriteUser("detect.bin", fixtures::CurrentFile(6, Seeded(snBase + 10, 1)));
  api.Hit("POST /api/v1/detect", "", {{"items", {{{"data", checked}}}}});
  api.Hit("POST /api/v1/unpack", "", {{"data", fixtures::Base64(fixtures::CurrentFile(6, Seeded(snBase + 20, 1)))}});
  {
    constexpr uint32_t kSnOf5 = 3000000;
    std::vector<fixtures::FixtureCoin> legacy{fixtures::Coin(kSnOf5 + snBase, 1, 1)};
    EXPECT_TRUE(issuer_->SeedLegacy(1, static_cast<uint8_t>(brisel::GetLegacyDenomination(legacy[0].sn)),
                                    legacy[0].sn, legacy[0].ans));
    const std::string old = WriteUser("legacy.json", fixtures::ToBytes(fixtures::JsonStackText(legacy)));
    api.Hit("POST /api/v1/convert", "", {{"name", "Default"}, {"items", {{{"data", old}}}}});
  }
  api.Hit("GET /api/v1/wallets/{name}/leftovers", "/api/v1/wallets/Default/leftovers");

  // Wallet operations.
  const fs::path out = user_.path() / ("out" + std::to_string(snBase));
  fs::create_directories(out);
  api.Hit("POST /api/v1/export", "",
          {{"name", "Default"}, {"amount", 1}, {"type", "bin"}, {"folder", out.string()}, {"tag", "page"}});
  api.Hit("POST /api/v1/export", "",
          {{"name", "Default"}, {"amount", 1}, {"type", "bin"}, {"folder", (out / "missing").string()}});  // 4193
  api.Hit("POST /api/v1/transfer", "", {{"srcname", "Default"}, {"dstname", "Savings"}, {"amount", 2}});
  api.Hit("POST /api/v1/transfer", "", {{"srcname", "Default"}, {"dstname", "@art-2024"}, {"amount", 1}});  // 4211
  api.Hit("POST /api/v1/export", "",
          {{"name", "@art-2024"}, {"amount", 1}, {"type", "bin"}, {"folder", out.string()}});  // 4211
  api.Hit("POST /api/v1/backup", "", {{"name", "Default"}, {"folder", out.string()}});
  api.Hit("POST /api/v1/backup", "", {{"name", "Default"}, {"folder", "backups"}});                   // 4121
  api.Hit("POST /api/v1/backup", "", {{"name", "Default"}, {"folder", (out / "missing").string()}});  // 4193
  api.Hit("POST /api/v1/export", "", {{"name", "Default"}, {"amount", 1}, {"type", "bin"}, {"folder", "out"}});  // 4121
  api.Hit("POST /api/v1/join", "", {{"name", "Default"}});
  api.Hit("POST /api/v1/fix", "", {{"name", "Default"}});
  api.Hit("POST /api/v1/health", "", {{"name", "Default"}});

  // Lockers.
  const Outcome stored = api.Hit("POST /api/v1/locker", "", {{"name", "Default"}, {"amount", 1}});
  const std::string code = stored.success ? stored.value.value("transmit_code", "ABC-DEFG") : "ABC-DEFG";
  api.Hit("GET /api/v1/locker/{code}", "/api/v1/locker/" + code);
  api.Hit("POST /api/v1/locker/{code}", "/api/v1/locker/" + code, {{"name", "Savings"}});
  api::IS_WORKING = true;  // another store or remove runs
  api.Hit("POST /api/v1/locker", "", {{"name", "Default"}, {"amount", 1}});  // 4100
  api::IS_WORKING = false;

  // The administrator's routes.
  api.Hit("GET /api/v1/globalsync", "/api/v1/globalsync?readonly&denomination=f8");
  api.Hit("GET /api/v1/globaldelete");

  // The wallets again: renamed, cleared, deleted.
  api.Hit("PUT /api/v1/wallets/{name}", "/api/v1/wallets/Savings", {{"new_name", "Old savings"}});
  api.Hit("DELETE /api/v1/transactions/{name}", "/api/v1/transactions/Old%20savings");
  api.Hit("DELETE /api/v1/wallets/{name}", "/api/v1/wallets/Empty");

  // The window's routes, without a window.
  uitest::FakeXdgOpen xdgOpen;
  api.Hit("GET /api/v1/filepicker", "/api/v1/filepicker?type=bogus");  // 4121
  api.Hit("GET /api/v1/filepicker", "/api/v1/filepicker?type=file");
  api.Hit("GET /api/v1/window", "/api/v1/window?url=https://example.com/");
  api.Hit("GET /api/v1/window/resize", "/api/v1/window/resize?w=1200&h=800");

  // The settings, as the page's example writes them: read, one changed,
  // all written back; then a refusal.
  const Outcome read = api.Hit("GET /api/v1/settings");
  Json settings = read.success ? read.value : Json::object();
  settings["echo_timeout_mult"] = 2;
  api.Hit("POST /api/v1/settings", "", settings);
  api.Hit("POST /api/v1/settings", "", {{"use_local_kolvas", true}});  // 4183
  RestoreSettings();
}

// --- the page ---

std::string Collapse(const std::string& text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// The codes of the API a text names.
std::set<int> CodesIn(const std::string& text) {
  static const std::regex number(R"((^|[^0-9.])(4[0-9]{3})(?![0-9]))");
  std::set<int> codes;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), number); it != std::sregex_iterator(); ++it) {
    const int code = std::stoi((*it)[2]);
    if (code >= 4096 && code <= 4215) codes.insert(code);
  }
  return codes;
}

// The codes a text names with their quoted text: 4183 "Failed to save
// settings: " gives (4183, "Failed to save settings:").
std::vector<std::pair<int, std::string>> QuotedCodes(const std::string& text) {
  static const std::regex quoted(R"((4[0-9]{3}) "([^"]+)\")");
  std::vector<std::pair<int, std::string>> got;
  const std::string flat = Collapse(text);
  for (auto it = std::sregex_iterator(flat.begin(), flat.end(), quoted); it != std::sregex_iterator(); ++it) {
    std::string t = (*it)[2];
    if (t.ends_with("...")) t.resize(t.size() - 3);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    got.emplace_back(std::stoi((*it)[1]), t);
  }
  return got;
}

// The paragraph of an entry that begins with "Answer", split into what the
// route answers and, for a task, its data.
struct AnswerText {
  std::string answer;
  std::string data;  // after "Task data: "
};
std::optional<AnswerText> AnswerOf(const Entry& e) {
  static const std::regex start(R"((^|\n)Answer( \([^)]*\))?: )");
  std::smatch m;
  if (!std::regex_search(e.text, m, start)) return std::nullopt;
  std::string rest = e.text.substr(static_cast<size_t>(m.position(0) + m.length(0)));
  rest = Collapse(rest.substr(0, rest.find("\n\n")));
  AnswerText a{rest, ""};
  if (auto at = rest.find("Task data: "); at != std::string::npos) {
    a.answer = rest.substr(0, at);
    a.data = rest.substr(at + 11);
  }
  return a;
}

// The kind of value a text of "Answer: " describes.
std::string KindOf(const std::string& text) {
  struct Start {
    const char* words;
    const char* kind;
  };
  static const Start starts[] = {
      {"a task", "task"},
      {"`{}`", "{}"},
      {"`{", "object"},
      {"a wallet record", "object"},
      {"one message", "object"},
      {"\"OK\"", "OK"},
      {"a list", "list"},
      {"the 25 parts", "list"},
      {"the invitation's code, a text", "text"},
      {"null", "null"},
  };
  for (const auto& s : starts) {
    if (text.starts_with(s.words)) return s.kind;
  }
  return "";
}

bool IsKind(const Json& v, const std::string& kind) {
  if (kind == "{}") return v == Json::object();
  if (kind == "object") return v.is_object();
  if (kind == "OK") return v == "OK";
  if (kind == "list") return v.is_array();
  if (kind == "text") return v.is_string();
  if (kind == "null") return v.is_null();
  return false;
}

// A key of an object a text writes out, with what the text says of its
// value: `"a": text` gives ("a", "text"), `"b" (coins)` gives ("b", "coins").
struct Named {
  std::string key;
  std::string about;
};

// The keys of the first object a text writes out, `{"a": ..., "b" (...)}`:
// the quoted words directly inside its braces, outside any parentheses.
std::vector<Named> KeysNamed(const std::string& text) {
  std::vector<Named> keys;
  const size_t open = text.find('{');
  if (open == std::string::npos) return keys;
  // The end of what stands at this level from `from` on: the next "," or
  // "}" outside braces and parentheses opened after it.
  auto levelEnd = [&](size_t from, bool inParens) {
    int b = 0, p = 0;
    for (size_t i = from; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '{') ++b;
      if (c == '(') ++p;
      if (c == '}' && b-- == 0) return i;
      if (c == ')' && p-- == 0 && inParens) return i;
      if (c == ',' && b == 0 && p == 0 && !inParens) return i;
    }
    return text.size();
  };
  int braces = 0, parens = 0;
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{') ++braces;
    if (c == '}' && --braces == 0) break;
    if (c == '(') ++parens;
    if (c == ')') --parens;
    if (c != '"') continue;
    const size_t close = text.find('"', i + 1);
    if (close == std::string::npos) break;
    const std::string word = text.substr(i + 1, close - i - 1);
    const size_t next = text.find_first_not_of(' ', close + 1);
    const char after = next == std::string::npos ? '\0' : text[next];
    if (braces == 1 && parens == 0 && (after == ':' || after == ',' || after == '}' || after == '(')) {
      std::string about;
      if (after == ':' || after == '(') {
        const size_t from = next + 1;
        about = text.substr(from, levelEnd(from, after == '(') - from);
        while (!about.empty() && (about.front() == ' ' || about.front() == '`')) about.erase(0, 1);
      }
      keys.push_back({word, about});
    }
    i = close;
  }
  return keys;
}

// Whether a value is what a text says of it; none when the text says no
// type this test reads.
std::optional<bool> Fits(std::string about, const Json& v) {
  bool orNull = false;
  if (about.starts_with("null or ")) {
    orNull = true;
    about = about.substr(8);
  }
  if (about.find(" or null") != std::string::npos) orNull = true;
  if (orNull && v.is_null()) return true;
  auto starts = [&](std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(), [&](const char* w) { return about.starts_with(w); });
  };
  if (about == "null" || starts({"null ", "null`"})) return v.is_null();
  if (starts({"text", "a text", "RFC 3339"})) return v.is_string();
  if (starts({"bool"})) return v.is_boolean();
  if (starts({"integer"})) return v.is_number_integer();
  if (starts({"list", "a list"})) return v.is_array();
  if (starts({"coins"})) return v.is_number();
  if (starts({"{", "a coin record"}) || about.find("->") != std::string::npos) return v.is_object();
  return std::nullopt;
}

// The keys of a value's objects, at any depth, that are words (not the
// numbers a map is keyed by).
void KeysOf(const Json& v, std::set<std::string>& keys) {
  static const std::regex word("[A-Za-z_][A-Za-z0-9_]*");
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (std::regex_match(it.key(), word)) keys.insert(it.key());
      KeysOf(it.value(), keys);
    }
  } else if (v.is_array()) {
    for (const auto& e : v) KeysOf(e, keys);
  }
}

// Checks a success against the entry's text of it; the keys that stand
// nowhere on the page are gathered in `unwritten`.
void ExpectShape(const Entry& e, const std::string& text, const std::string& kind, const Json& value,
                 const Outcome& o, const std::string& around, std::map<std::string, std::string>& unwritten) {
  if (!IsKind(value, kind)) {
    ADD_FAILURE() << e.Key() << " answers " << Cut(value.dump()) << " where the page says: " << text << " ("
                  << Describe(o) << ")";
    return;
  }
  const Json* object = value.is_object() ? &value : nullptr;
  if (value.is_array() && !value.empty() && value[0].is_object()) object = &value[0];
  if (object) {
    // A wallet record is written out once, in its section; what the entry
    // says of a key counts over it.
    std::map<std::string, std::string> named;
    if (text.find("wallet record") != std::string::npos) {
      const auto at = e.section.find("The wallet record");
      if (at != std::string::npos) {
        for (const auto& n : KeysNamed(Collapse(e.section.substr(at)))) named[n.key] = n.about;
      }
    }
    for (const auto& n : KeysNamed(text)) named[n.key] = n.about;
    for (const auto& [key, about] : named) {
      if (!object->contains(key)) {
        ADD_FAILURE() << e.Key() << ": the page names \"" << key << "\", the answer has none: " << Describe(o);
      } else if (Fits(about, (*object)[key]) == false) {
        ADD_FAILURE() << e.Key() << ": the page says \"" << key << "\" is " << about << ", the answer has "
                      << Cut((*object)[key].dump()) << " (" << Describe(o) << ")";
      }
    }
  }
  std::set<std::string> keys;
  // The task route's record holds the data of whichever task it names.
  Json shown = value;
  if (e.Key() == "GET /api/v1/tasks/{id}" && shown.is_object()) shown.erase("data");
  KeysOf(shown, keys);
  for (const auto& key : keys) {
    if (around.find('"' + key + '"') == std::string::npos) unwritten.emplace(key, Describe(o));
  }
}

// The entries whose success, or an error, this test cannot see: the
// picker needs a display and a user, whom tests/dlgs/filepicker_route_test.cpp
// has.
const std::set<std::string> kSuccessElsewhere = {"GET /api/v1/filepicker"};
const std::set<std::pair<std::string, int>> kErrorElsewhere = {{"GET /api/v1/filepicker", 4201}};

void ApiPage::CheckPage(const std::vector<Outcome>& outcomes) {
  const Doc doc = apidoc::LoadDoc();
  ASSERT_FALSE(doc.entries.empty());
  std::map<std::string, std::vector<const Outcome*>> byKey;
  for (const auto& o : outcomes) byKey[o.key].push_back(&o);
  for (const auto& [key, got] : byKey) {
    if (!doc.keys.contains(key)) ADD_FAILURE() << key << " was called, and the page has no entry of it";
  }

  std::set<int> everywhere;  // the codes any route answered
  std::map<std::string, std::set<int>> bySection;
  for (const auto& e : doc.entries) {
    for (const auto* o : byKey[e.Key()]) {
      everywhere.insert(o->code);
      bySection[e.section].insert(o->code);
    }
  }

  for (const auto& e : doc.entries) {
    const std::string key = e.Key();
    const auto& got = byKey[key];
    const std::string around = e.text + e.section + doc.common;
    for (const char* edition : {"coin", "chat"}) {
      if (std::none_of(got.begin(), got.end(), [&](const Outcome* o) { return o->edition == edition; })) {
        ADD_FAILURE() << key << " was not called in the " << edition << " edition";
      }
    }
    std::set<int> codes;
    for (const auto* o : got) codes.insert(o->code);
    codes.erase(0);

    // Its success.
    const auto answer = AnswerOf(e);
    if (!answer) {
      ADD_FAILURE() << key << ": the entry has no paragraph \"Answer: ...\"";
      continue;
    }
    const std::string kind = KindOf(answer->answer);
    const std::string dataKind = answer->data.empty() ? "" : KindOf(answer->data);
    if (kind.empty() || (kind == "task" && dataKind.empty())) {
      ADD_FAILURE() << key << ": this test cannot read the entry's answer: " << answer->answer << answer->data;
      continue;
    }
    bool succeeded = false;
    std::map<std::string, std::string> unwritten;  // a key of an answer -> an answer that has it
    for (const auto* o : got) {
      if (!o->success) continue;
      succeeded = true;
      if (o->task != (kind == "task")) {
        ADD_FAILURE() << key << (o->task ? " answers a task" : " answers no task") << " where the page says: "
                      << answer->answer << " (" << Describe(*o) << ")";
        continue;
      }
      if (kind == "task") {
        ExpectShape(e, answer->data, dataKind, o->value, *o, around, unwritten);
      } else {
        ExpectShape(e, answer->answer, kind, o->value, *o, around, unwritten);
      }
    }
    for (const auto& [k, where] : unwritten) {
      ADD_FAILURE() << key << ": the answer's \"" << k << "\" stands nowhere on the page: " << where;
    }
    if (!succeeded && !kSuccessElsewhere.contains(key)) {
      std::string seen;
      for (const auto* o : got) seen += "\n  " + Describe(*o);
      ADD_FAILURE() << key << " answered no success in either edition:" << seen;
    }

    // Its errors: those its entry names, and the entry names those it
    // answers.
    for (int code : CodesIn(e.text)) {
      if (kErrorElsewhere.contains({key, code})) continue;
      if (!codes.contains(code)) ADD_FAILURE() << key << ": the entry names " << code << ", no call answered it";
    }
    for (const auto& [code, text] : QuotedCodes(e.text)) {
      if (kErrorElsewhere.contains({key, code})) continue;
      const bool said = std::any_of(got.begin(), got.end(), [&](const Outcome* o) {
        return o->code == code && o->message.starts_with(text);
      });
      if (!said) ADD_FAILURE() << key << ": no call answered " << code << " \"" << text << "...\"";
    }
    const std::set<int> named = [&] {
      std::set<int> n = CodesIn(e.text);
      n.merge(CodesIn(e.section));
      n.merge(CodesIn(doc.common));
      return n;
    }();
    for (const auto* o : got) {
      if (o->code > 0 && !named.contains(o->code)) {
        ADD_FAILURE() << key << " answers " << o->code << ", which neither its entry, its section nor the page's "
                      << "introduction names: " << Describe(*o);
      }
    }

    // In the edition where it does not answer: one coded error, whose text
    // the page gives.
    std::set<std::pair<int, std::string>> coinErrors;
    bool coinSuccess = false;
    for (const auto* o : got) {
      if (o->edition != "coin") continue;
      if (o->success) coinSuccess = true;
      else coinErrors.insert({o->code, o->message});
    }
    if (!coinSuccess && coinErrors.size() == 1) {
      const std::string message = Collapse(coinErrors.begin()->second);
      if (Collapse(around).find(message) == std::string::npos) {
        ADD_FAILURE() << key << " answers only " << coinErrors.begin()->first << " \"" << message
                      << "\" in a coin edition, and the page does not give that text";
      }
    }
  }

  // The codes of the sections' and the page's introductions.
  std::set<std::string> sections;
  for (const auto& e : doc.entries) sections.insert(e.section);
  for (const auto& section : sections) {
    for (int code : CodesIn(section)) {
      if (!bySection[section].contains(code)) {
        ADD_FAILURE() << "the section that begins \"" << section.substr(0, 60) << "\" names " << code
                      << ", and none of its routes answered it";
      }
    }
    for (const auto& [code, text] : QuotedCodes(section)) {
      bool said = false;
      for (const auto& o : outcomes) {
        for (const auto& e : doc.entries) {
          if (e.Key() == o.key && e.section == section && o.code == code && o.message.starts_with(text)) said = true;
        }
      }
      if (!said) ADD_FAILURE() << "no route of a section answered " << code << " \"" << text << "...\"";
    }
  }
  for (int code : CodesIn(doc.common)) {
    if (!everywhere.contains(code)) {
      ADD_FAILURE() << "the page's introduction names " << code << ", and no route answered it";
    }
  }
}

TEST_F(ApiPage, EveryRouteAnswersAsItsEntrySaysInACoinEditionAndInAChatEdition) {
  Api api;
  // A chat edition: two installations with their identity coins and
  // histories.
  config::IS_CHAT = true;
  api.edition = "chat";
  api.roots = root_.string();
  const Installation alice = Install("alice", 30001);
  const Installation bob = Install("bob", 30002);
  const Installation carol = Install("carol", 30004);
  ChatRoutes(api, alice, bob, carol);
  if (HasFatalFailure()) return;
  Use(alice);
  CoinRoutes(api, 100);
  if (HasFatalFailure()) return;

  // A coin edition: root folders without an identity coin or a history.
  config::IS_CHAT = false;
  api.edition = "coin";
  const Installation coin{root_ / "coin", 30005};
  const Installation other{root_ / "other", 30006};
  const Installation third{root_ / "third", 30007};
  for (const auto* in : {&coin, &other, &third}) fs::create_directories(in->root);
  ChatRoutes(api, coin, other, third);
  if (HasFatalFailure()) return;
  Use(coin);
  CoinRoutes(api, 200);
  if (HasFatalFailure()) return;

  CheckPage(api.outcomes);
}

}  // namespace
}  // namespace bd::app::apipage
