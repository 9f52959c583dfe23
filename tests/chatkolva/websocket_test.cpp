#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "internal/chatkolva/commands.h"
#include "internal/chatkolva/detect.h"
#include "internal/chatkolva/kolva.h"
#include "tests/chatkolva/chat_fixture.h"
#include "tests/support/chat_fixtures.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/log_capture.h"

// Detect over WebSocket with TLS against the local chat network, and the
// transport's own rules.
namespace bd::chatkolva::testing {
namespace {

namespace fx = testnet::chat::fixtures;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

class WebSocketTest : public ChatNetTest {
 protected:
  perror::Result<DetectOutput> DetectCoins(std::vector<chat::chatcoin::Brisel>& coins) {
    Detect d(NewServant(nullptr));
    return d.Run(kCtx, coins);
  }

  // Every request to server 7 over WebSocket (a message-like command that
  // answers 250 and its index).
  Result AskServer7(chatnet::Faults f) {
    net_->Register(COMMAND_AI_GET_MESSAGE, [](chatnet::ServerView s, const chatnet::Request&) {
      return chatnet::Answer{250, {static_cast<uint8_t>(s.index)}};
    });
    Fault(7, std::move(f));
    Requests rs;
    rs[7] = ChatRequest(COMMAND_AI_GET_MESSAGE, 7, {});
    KOLVA k = New(nullptr);
    return k.SendRequestToSpecificKS(kCtx, rs, 0, {7}, true)[7];
  }
};

TEST_F(WebSocketTest, DetectsACoinThatEveryServerHolds) {
  std::vector<chat::chatcoin::Brisel> coins{Coin(0x123456)};
  coins[0].Ans[7] = fx::kCoinAn;
  ASSERT_TRUE(net_->Seed(coins[0].Sn, coins[0].Ans));
  auto out = DetectCoins(coins);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->TotalCoins, 1);
  EXPECT_EQ(out->TotalAuthentic, 1);
  ASSERT_EQ(out->Coins.size(), 1u);
  EXPECT_EQ(out->Coins[0].Sn, 0x123456u);
  EXPECT_EQ(out->Coins[0].PownString, std::string(25, 'p'));
  EXPECT_EQ(out->Coins[0].Result, "Authentic");
  EXPECT_EQ(coins[0].gradeStatus, config::COIN_STATUS_AUTHENTIC);
  // What went over the wire, and what the server made of it.
  const Bytes wire = net_->LastRequest(7);
  EXPECT_EQ(wire, Bytes(fx::kDetectToServer7.begin(), fx::kDetectToServer7.end()));
  EXPECT_EQ(net_->AnswerTo(7, wire, true), Bytes(fx::kAllPassOfServer7.begin(), fx::kAllPassOfServer7.end()));
  EXPECT_EQ(out->Json()["coins"][0]["result"], "Authentic");
}

// A server that gives no verdict refuses the connection: the grade counts
// the verdicts only, and no server's answer races a time-out (a silent one
// is the transport's own case below).
TEST_F(WebSocketTest, GradesByTheServersVerdicts) {
  struct Case {
    const char* what;
    int pass, fail, none;
    config::Grade grade;
  };
  const Case cases[] = {
      {"13 pass 12 fail", 13, 12, 0, config::COIN_STATUS_COUNTERFEIT},
      {"13 pass 11 fail 1 without verdict", 13, 11, 1, config::COIN_STATUS_LIMBO},
      {"14 pass 5 fail 6 without verdict", 14, 5, 6, config::COIN_STATUS_FRACKED},
      {"14 pass 11 without verdict", 14, 0, 11, config::COIN_STATUS_AUTHENTIC},
  };
  uint32_t sn = 500;
  for (const auto& c : cases) {
    net_->ClearFaults();
    std::vector<chat::chatcoin::Brisel> coins{Coin(++sn)};
    for (int i = 0; i < kServers; ++i) {
      if (i >= c.pass && i < c.pass + c.fail) net_->LedgerOf(i).Set(sn, testnet::Number{});  // another number
      if (i >= c.pass + c.fail) Fault(i, chatnet::Faults{.down = true});
    }
    auto out = DetectCoins(coins);
    ASSERT_TRUE(out) << c.what << ": " << out.error().Text();
    EXPECT_EQ(coins[0].gradeStatus, c.grade) << c.what << " " << coins[0].GetPownString();
    EXPECT_EQ(coins[0].passed, c.pass) << c.what;
    EXPECT_EQ(coins[0].failed, c.fail) << c.what;
    EXPECT_EQ(coins[0].GetPownString().substr(0, c.pass + c.fail),
              std::string(c.pass, 'p') + std::string(c.fail, 'f'))
        << c.what;
  }
}

TEST_F(WebSocketTest, MixedAnswersOverWebSocket) {
  std::vector<chat::chatcoin::Brisel> coins;
  for (uint32_t sn = 1; sn <= 9; ++sn) coins.push_back(Coin(sn));
  for (uint32_t sn : {2u, 4u, 5u, 6u, 7u, 8u}) net_->LedgerOf(7).Set(sn, testnet::Number{});
  auto out = DetectCoins(coins);
  ASSERT_TRUE(out) << out.error().Text();
  std::string at7;
  for (const auto& c : coins) at7.push_back(c.GetPownString()[7]);
  EXPECT_EQ(at7, "pfpfffffp");
  EXPECT_EQ(out->TotalAuthentic, 3);
  EXPECT_EQ(out->TotalFracked, 6);
}

TEST_F(WebSocketTest, TooFewValidAnswersIsAQuorumError) {
  std::vector<chat::chatcoin::Brisel> coins{Coin(77)};
  chatnet::Faults bad;
  bad.status = RESPONSE_STATUS_FAIL;
  for (int i = 12; i < kServers; ++i) Fault(i, bad);
  auto out = DetectCoins(coins);
  ASSERT_FALSE(out);
  const auto* e = out.error().AsProgramError();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code, perror::ERROR_KOLVA_QUORUM);
  EXPECT_EQ(e->Message, "Not enough valid responses from the KOLVA servers");
  ASSERT_TRUE(e->Details);
  ASSERT_EQ(e->Details->size(), 25u);
  EXPECT_EQ((*e->Details)[0], "KolvaCode#241");
  EXPECT_EQ((*e->Details)[12], "KolvaCode#251");
  // The coin keeps what the servers said.
  EXPECT_EQ(coins[0].GetPownString(), std::string(12, 'p') + std::string(13, 'e'));
}

TEST_F(WebSocketTest, NoCoinsIsRefusedBeforeAnythingIsSent) {
  std::vector<chat::chatcoin::Brisel> none;
  auto out = DetectCoins(none);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().CodeOr(0), perror::ERROR_NO_COINS);
  for (int i = 0; i < kServers; ++i) EXPECT_EQ(net_->Requests(i), 0);
}

TEST_F(WebSocketTest, TheTransportsOwnRules) {
  {
    const Result r = AskServer7({});
    EXPECT_EQ(r.ErrCode, config::REMOTE_RESULT_ERROR_NONE);
    EXPECT_EQ(r.Data, (Bytes{7, 0, 250, 0, 0, 0, 0xC7, 0, 0, 0, 0, 13, 7}));
    EXPECT_GE(r.RequestTime, 0);
  }
  {
    chatnet::Faults f;
    f.wrongIndex = true;  // not compared over WebSocket
    f.wrongEcho = true;
    EXPECT_EQ(AskServer7(f).ErrCode, config::REMOTE_RESULT_ERROR_NONE);
  }
  {
    chatnet::Faults f;
    f.shortAnswer = 5;
    const Result r = AskServer7(f);
    EXPECT_EQ(r.ErrCode, config::REMOTE_RESULT_ERROR_COMMON);
    EXPECT_TRUE(r.Data.empty());
  }
  {
    chatnet::Faults f;
    f.shortAnswer = 0;
    EXPECT_EQ(AskServer7(f).ErrCode, config::REMOTE_RESULT_ERROR_COMMON);
  }
  {
    chatnet::Faults f;
    f.silent = true;
    const auto patient = config::DEFAULT_TIMEOUT_MULT.load();
    config::DEFAULT_TIMEOUT_MULT = 20;  // given up after 2 s: it never answers
    EXPECT_EQ(AskServer7(f).ErrCode, config::REMOTE_RESULT_ERROR_TIMEOUT);
    config::DEFAULT_TIMEOUT_MULT = patient;
  }
  {
    chatnet::Faults f;
    f.down = true;
    EXPECT_EQ(AskServer7(f).ErrCode, config::REMOTE_RESULT_ERROR_COMMON);
  }
  // Excluded since the set was made: read again when connecting.
  net_->ClearFaults();
  ChatLists.SetActive(7, false);
  EXPECT_EQ(AskServer7({}).ErrCode, config::REMOTE_RESULT_ERROR_SKIPPED);
  EXPECT_EQ(net_->Requests(7), 5);  // neither the down nor the excluded server was reached
}

TEST_F(WebSocketTest, ACertificateFromAnotherAuthorityIsRefused) {
  const fs::path other = root_ / "other";
  fs::create_directories(other);
  auto stranger = testnet::MakeTestCA(other);
  ASSERT_TRUE(stranger);
  netio::TRUST_STORE_FILE.set(stranger->caFile);
  const Result r = AskServer7({});
  EXPECT_EQ(r.ErrCode, config::REMOTE_RESULT_ERROR_COMMON);
  EXPECT_EQ(net_->Requests(7), 0);
}

TEST_F(WebSocketTest, TheOpeningHandshakeHasALimit) {
  // A port that accepts connections and never speaks TLS.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 8), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n), 0);
  ChatServers servers = ChatLists.Primary();
  servers.ws_ports[7] = ntohs(a.sin_port);
  ChatLists.SetPrimary(servers);
  ChatLists.SetActive(7, true);
  // The handshake's limit ends the request with an error of its own; the
  // exchange's time-out (100 s) and the fan-out's first wait (8 s) would
  // each end it as a time-out.
  WS_HANDSHAKE_TIMEOUT_MS = 400;
  config::DEFAULT_TIMEOUT_MULT = 1000;
  const auto started = Clock::now();
  const Result r = AskServer7({});
  const auto took = Clock::now() - started;
  ::close(fd);
  EXPECT_EQ(r.ErrCode, config::REMOTE_RESULT_ERROR_COMMON);
  EXPECT_GE(took, milliseconds(400));
}

TEST_F(WebSocketTest, ThroughTheProxyTheEnvironmentNames) {
  auto proxy = testnet::ConnectProxy::Start();
  ASSERT_TRUE(proxy) << proxy.error().Text();
  PROXY_OVERRIDE.set(ProxyEnvironment{(*proxy)->Url(), ""});
  std::vector<chat::chatcoin::Brisel> coins{Coin(31)};
  auto out = DetectCoins(coins);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->TotalAuthentic, 1);
  EXPECT_EQ((*proxy)->Tunnels(), 25);
  const auto ports = net_->WebSocketPorts();
  const auto targets = (*proxy)->Targets();
  EXPECT_NE(std::find(targets.begin(), targets.end(), "127.0.0.1:" + std::to_string(ports[3])), targets.end());

  // Hosts the exclusion list names go direct.
  PROXY_OVERRIDE.set(ProxyEnvironment{(*proxy)->Url(), "localhost, 127.0.0.1"});
  out = DetectCoins(coins);
  ASSERT_TRUE(out);
  EXPECT_EQ((*proxy)->Tunnels(), 25);
}

TEST(ProxyRuleTest, WhichProxyForWhichHost) {
  struct Case {
    ProxyEnvironment env;
    const char* host;
    bool proxied;
    const char* proxyHost;
    uint16_t port;
    const char* authorization;
  };
  const Case cases[] = {
      {{"", ""}, "10.1.2.3", false, "", 0, ""},
      {{"http://proxy.example:3128", ""}, "10.1.2.3", true, "proxy.example", 3128, ""},
      {{"proxy.example:8080/", ""}, "10.1.2.3", true, "proxy.example", 8080, ""},
      {{"http://user:secret@proxy.example", ""}, "10.1.2.3", true, "proxy.example", 80,
       "Basic dXNlcjpzZWNyZXQ="},
      // The user name and password run to the last "@", each percent-decoded.
      {{"http://user:pass/word@proxy.example:3128", ""}, "10.1.2.3", true, "proxy.example", 3128,
       "Basic dXNlcjpwYXNzL3dvcmQ="},  // user:pass/word
      {{"user:pa@ss@proxy.example:3128/", ""}, "10.1.2.3", true, "proxy.example", 3128,
       "Basic dXNlcjpwYUBzcw=="},  // user:pa@ss
      {{"http://us%40er:p%3Ass%2fw@proxy.example:8080/", ""}, "10.1.2.3", true, "proxy.example", 8080,
       "Basic dXNAZXI6cDpzcy93"},  // us@er:p:ss/w
      {{"http://a%zz:b%2@proxy.example", ""}, "10.1.2.3", true, "proxy.example", 80,
       "Basic YSV6ejpiJTI="},  // a%zz:b%2, no escapes to decode
      {{"http://user@proxy.example:3128", ""}, "10.1.2.3", true, "proxy.example", 3128, "Basic dXNlcjo="},  // user:
      {{"http://proxy.example:3128", "*"}, "10.1.2.3", false, "", 0, ""},
      {{"http://proxy.example:3128", "example.org,.brisel.test"}, "chat1.brisel.test", false, "", 0, ""},
      {{"http://proxy.example:3128", "brisel.test"}, "chat1.brisel.test", false, "", 0, ""},
      {{"http://proxy.example:3128", "brisel.test"}, "notbrisel.test", true, "proxy.example", 3128, ""},
  };
  for (const auto& c : cases) {
    auto p = ProxyFor(c.env, c.host);
    ASSERT_TRUE(p) << c.env.proxy;
    ASSERT_EQ(p->has_value(), c.proxied) << c.env.proxy << " " << c.host;
    if (!c.proxied) continue;
    EXPECT_EQ((*p)->host, c.proxyHost);
    EXPECT_EQ((*p)->port, c.port);
    EXPECT_EQ((*p)->authorization, c.authorization);
  }
  EXPECT_FALSE(ProxyFor({"socks5://proxy.example:1080", ""}, "10.1.2.3"));
  EXPECT_FALSE(ProxyFor({"http://proxy.example:0", ""}, "10.1.2.3"));
}

// A proxy URL that cannot be used is named in the error without its
// credentials.
TEST(ProxyRuleTest, TheErrorNamesTheProxyWithoutItsCredentials) {
  struct Case {
    const char* url;
    const char* text;  // the error's text
  };
  const Case cases[] = {
      {"socks5://user:password@proxy.example:1080", "unsupported proxy scheme in socks5://proxy.example:1080"},
      {" HTTPS://user:password@proxy.example:3128 ", "unsupported proxy scheme in HTTPS://proxy.example:3128"},
      {"http://user:password@proxy.example:port", "invalid proxy http://proxy.example:port"},
      {"user:password@proxy.example:0", "invalid proxy proxy.example:0"},
      // A password with "/" or "@" in it, or encoded.
      {"http://user:pass/word@proxy.example:port", "invalid proxy http://proxy.example:port"},
      {"socks5://user:pass@word@proxy.example:1080", "unsupported proxy scheme in socks5://proxy.example:1080"},
      {"http://us%3Aer:pa%40ss@proxy.example:0", "invalid proxy http://proxy.example:0"},
      {"http://proxy.example:99999", "invalid proxy http://proxy.example:99999"},
  };
  for (const auto& c : cases) {
    auto p = ProxyFor({c.url, ""}, "10.1.2.3");
    ASSERT_FALSE(p) << c.url;
    EXPECT_EQ(p.error().Text(), c.text) << c.url;
  }
  EXPECT_EQ(ProxyForDisplay("http://proxy.example:3128/"), "http://proxy.example:3128/");
  EXPECT_EQ(ProxyForDisplay("user:pass://word@proxy.example:3128"), "proxy.example:3128");
}

// Every chat server's agent logs the proxy's error: no line holds the
// credentials.
TEST_F(WebSocketTest, TheLogHoldsNoProxyCredentials) {
  testnet::LogCapture log;
  for (const char* url : {"socks5://user:password@proxy.example:1080", "http://user:password@proxy.example:x"}) {
    SCOPED_TRACE(url);
    PROXY_OVERRIDE.set(ProxyEnvironment{url, ""});
    std::vector<chat::chatcoin::Brisel> coins{Coin(31)};
    EXPECT_FALSE(DetectCoins(coins));
  }
  const std::string text = log.Text();
  EXPECT_NE(text.find("unsupported proxy scheme in socks5://proxy.example:1080"), std::string::npos) << text;
  EXPECT_NE(text.find("invalid proxy http://proxy.example:x"), std::string::npos) << text;
  EXPECT_EQ(text.find("password"), std::string::npos) << text;
  EXPECT_EQ(text.find("user:"), std::string::npos) << text;
}

}  // namespace
}  // namespace bd::chatkolva::testing
