// The start-up of the editions through the real executable, inside the
// namespace of tests/support/chat_netns.sh (run with --servers
// chat_startup_e2e.servers, so that the seeds publish the local chat
// network that the tests start on its fixed ports): the chat edition up to
// a serving API with its identity coin fetched and checked, the private-list
// mode that knows no chat server, a coin edition without any chat step, and
// a chat edition's window loading its page from the loopback file server.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "internal/chat/chatcoin/chatcoin.h"
#include "internal/chatkolva/reachable.h"
#include "tests/app/chat_world.h"
#include "tests/ui/display.h"

namespace bd::app::testing {

namespace {

using namespace std::chrono_literals;

// The detect's line of an authentic coin (some servers may have been left
// out by the chat monitor as too slow: the coin is authentic all the same).
std::string AuthenticLine(uint32_t sn) { return "Coin #" + std::to_string(sn) + ": Authentic ("; }

class ChatStartup : public ChatWorld {
 protected:
  int ChatRequests() const {
    int n = 0;
    for (int i = 0; i < 25; ++i) n += chat_->Requests(i);
    return n;
  }

  static unsigned Mode(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 01000;
  }
};

TEST_F(ChatStartup, TheChatEditionServesWithItsIdentityCoinFetchedAndChecked) {
  ASSERT_NO_FATAL_FAILURE(StartChatNetwork());
  auto wallet = Start({});
  ASSERT_TRUE(Serves(*wallet)) << wallet->Err() << Log();
  EXPECT_TRUE(LogShows("Monitor Chat Task Launched")) << "the chat monitor runs before the API serves";

  // The free coin is fetched and then checked in the background: every
  // server passes it.
  ASSERT_TRUE(LogShows("Health Check on ")) << Log();

  const fs::path idFile = root_ / chat::chatcoin::kIDCoinFileName;
  const std::string bytes = ReadFile(idFile);
  ASSERT_EQ(bytes.size(), chat::chatcoin::kFileSize);
  EXPECT_EQ(Mode(idFile), 0600u);
  auto coin = chat::chatcoin::NewFromFile({}, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(coin) << coin.error().Text();
  EXPECT_GE(coin->Sn, 27000u);
  EXPECT_LT(coin->Sn, 100000u);
  for (int i = 0; i < 25; ++i) {
    auto an = chat_->LedgerOf(i).Get(coin->Sn);
    ASSERT_TRUE(an) << "server " << i << " issued no coin " << coin->Sn;
    EXPECT_EQ(coin->Ans[i], testnet::NumberToHex(*an)) << "server " << i;
  }
  ASSERT_TRUE(LogShows(AuthenticLine(coin->Sn))) << Log();
  EXPECT_FALSE(Has(Log(), "Health check failed")) << Log();
  EXPECT_FALSE(Has(Log(), "Failed (non-critical error)")) << Log();
  // The message history's folder, the user's alone.
  EXPECT_EQ(Mode(root_ / "db"), 0700u);

  // The next start checks the coin it has instead of asking for another.
  wallet->Kill();
  const size_t before = Log().size();
  auto again = Start({});
  ASSERT_TRUE(Serves(*again)) << again->Err() << Log();
  ASSERT_TRUE(LogShows("Health Check on " + std::to_string(coin->Sn), 30s, before)) << Log();
  ASSERT_TRUE(LogShows(AuthenticLine(coin->Sn), 30s, before)) << Log();
  EXPECT_FALSE(Has(Log().substr(before), "No ID coin found")) << Log();
  EXPECT_FALSE(Has(Log().substr(before), "Health check failed")) << Log();
  EXPECT_EQ(ReadFile(idFile), bytes);
}

TEST_F(ChatStartup, ThePrivateListAsksNoSeedAndItsChatRequestsFailAtOnce) {
  ASSERT_NO_FATAL_FAILURE(StartChatNetwork());
  UseRoot("pelko_anonymous");
  WritePrivateList(root_, net_->Addresses());
  // An identity coin from an earlier run with the seeds.
  chat::chatcoin::Brisel id = chat::chatcoin::NewFromData(30001);
  chat::chatcoin::Numbers ans;
  ans.fill(std::string(32, 'b'));
  id.SetAns(ans);
  auto data = id.GetData();
  ASSERT_TRUE(data);
  std::ofstream(root_ / chat::chatcoin::kIDCoinFileName, std::ios::binary)
      .write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));

  auto wallet = Start({});
  ASSERT_TRUE(Serves(*wallet)) << wallet->Err() << Log();
  ASSERT_TRUE(LogShows("Failed (non-critical error) to handle ID coin: ")) << Log();
  const std::string log = Log();
  EXPECT_TRUE(Has(log, chatkolva::kNoChatServersText)) << log;
  EXPECT_FALSE(Has(log, "Requesting TXT from"));

  // A chat request asks no server, and says why.
  httplib::Client api("127.0.0.1", port_);
  api.set_read_timeout(120s);
  auto poll = api.Get("/api/v1/chat/poll");
  ASSERT_TRUE(poll);
  EXPECT_TRUE(Has(poll->body, "\"code\":4167")) << poll->body;
  EXPECT_TRUE(Has(poll->body, chatkolva::kNoChatServersText)) << poll->body;
  EXPECT_EQ(ChatRequests(), 0) << "no chat server is known in this mode";
  auto info = api.Get("/api/v1/info");
  ASSERT_TRUE(info);
  EXPECT_TRUE(Has(info->body, "\"status\":\"success\"")) << info->body;
}

TEST_F(ChatStartup, ACoinEditionRunsNoneOfTheChatSteps) {
  ASSERT_NO_FATAL_FAILURE(StartChatNetwork());
  UseRoot("brisel_desktop");
  auto wallet = Start({});
  ASSERT_TRUE(Serves(*wallet)) << wallet->Err() << Log();
  ASSERT_TRUE(LogShows("Initializting Web Server"));
  const std::string log = Log();
  for (const char* chatStep : {"Initializing Chat Seeds", "Requesting TXT from", "Checking Chat ID coin",
                               "Monitor Chat Task Launched", "Health Check on"}) {
    EXPECT_FALSE(Has(log, chatStep)) << chatStep;
  }
  EXPECT_FALSE(fs::exists(root_ / "db"));
  EXPECT_EQ(ChatRequests(), 0);
}

// A page that calls the API from the window, and once it could read the
// answer (which only the window's own origin may), calls it again with
// the answer's status in the query: that second request in the log proves
// that the page ran from the loopback origin and was let in.
constexpr const char* kPage = R"(<!doctype html>
<html><body>chat
<script>
function call() {
  fetch('http://localhost:9898/api/v1/info')
    .then(function (r) { return r.json(); })
    .then(function (j) { return fetch('http://localhost:9898/api/v1/info?page=' + j.status); })
    .catch(function () { setTimeout(call, 200); });
}
call();
</script></body></html>
)";

TEST_F(ChatStartup, TheChatWindowLoadsItsPageFromTheLoopbackOrigin) {
  BD_REQUIRE_DISPLAY();
  // The page lies beside the executable: a link of it in a folder of the
  // test's own, with the page beside it.
  std::string pattern = (fs::path(BD_E2E_SCRATCH) / "chat-window-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  struct Remove {
    fs::path p;
    ~Remove() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } remove{dir};
  // The window module comes too: the program looks for it beside itself.
  const fs::path module = fs::path(BD_WALLET_EXE).parent_path() / "libbrisel_gui.so";
  for (const auto& [from, to] : {std::pair{fs::path(BD_WALLET_EXE), dir / "fenwy_chat"}, std::pair{module, dir / module.filename()}}) {
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (ec) fs::copy_file(from, to, ec);
    ASSERT_FALSE(ec) << from << ": " << ec.message();
  }
  std::ofstream(dir / "index.html") << kPage;

  Process window(Exe{dir / "fenwy_chat"}, {"-home", home_.path().string()}, {"SSL_CERT_FILE=" + ca_.caFile});
  const bool called = LogShows("API Request GET /api/v1/info?page=success", 90s);
  const std::string log = Log();
  EXPECT_TRUE(called) << window.Err() << log;
  EXPECT_TRUE(Has(log, "WebServer Port 3294")) << log;
  EXPECT_FALSE(Has(log, "Refused ")) << log;
  EXPECT_TRUE(window.Running()) << window.Err();
}

}  // namespace

}  // namespace bd::app::testing
