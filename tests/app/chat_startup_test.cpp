// The chat editions' start-up steps, with the calls they make counted, and
// the coin editions', where none of them happens.
#include "app/chat_startup.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/chat/chatcoin/chatcoin.h"
#include "internal/chat/tarnelvaults/tarnelvaults.h"
#include "internal/chatkolva/message_commands.h"
#include "internal/chatkolva/reachable.h"
#include "internal/chatkolva/server_lists.h"
#include "internal/config/config.h"
#include "tests/support/log_capture.h"
#include "tests/support/log_context.h"
#include "tests/support/temp_root.h"

namespace bd::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using ::bd::testlog::kCtx;

// The steps' calls in the order they came.
struct Calls {
  // Guards seen, since the start-up thread adds to it while the test's own thread may read it. The
  // lookup count is atomic instead and is kept out of seen, so seed lookups never disturb the
  // compared order of steps.
  std::mutex mu;
  std::vector<std::string> seen;
  std::atomic<int> lookups{0};

  void Add(std::string what) {
    std::lock_guard lock(mu);
    seen.push_back(std::move(what));
  }
  // Returns a copy made under the lock, so a test can compare it without holding mu.
  std::vector<std::string> Seen() {
    std::lock_guard lock(mu);
    return seen;
  }
};

// Replaces each outside step with a recorder before every test. A test sets the edition flags and
// checkResult_, runs a start-up function with steps_, then reads calls_ and the chat lists.
class ChatStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starting from full lists makes both outcomes visible: lists found empty later were cleared
    // by the step, and lists still full were not touched.
    chatkolva::ChatLists.SetPrimary(Filled());
    steps_.seeds.timeout = 200ms;
    // Every lookup fails, so discovery can never succeed here; the short timeout above keeps that
    // failure brief.
    steps_.seeds.lookup = [this](const std::string& name, chatkolva::Deadline) -> perror::Result<std::vector<std::string>> {
      ++calls_.lookups;
      return perror::FailPlain("TXT " + name + ": Domain name not found");
    };
    steps_.echoPass = [this](const logger::Context&) { calls_.Add("echo"); };
    steps_.checkIDCoin = [this](const logger::Context&) -> perror::Result<> {
      calls_.Add("check");
      // Read when the step runs, not when the lambda is made, so a test can still change the
      // result after SetUp.
      return checkResult_;
    };
    steps_.updateBilling = [this](const logger::Context&) -> perror::Result<> {
      calls_.Add("billing");
      // Fails every time, so a later "monitor" entry proves that the failure was passed over.
      return perror::FailPlain("no wallet");
    };
    steps_.runChatMonitor = [this] { calls_.Add("monitor"); };
  }
  // The flags and the lists are global to the process, and values left behind would leak into the
  // next test.
  void TearDown() override {
    config::IS_CHAT = false;
    config::USE_LOCAL_KOLVAS = false;
    chatkolva::ChatLists.Clear();
  }

  // A list whose every entry has an address, as no start-up step leaves it.
  static chatkolva::ChatServers Filled() {
    chatkolva::ChatServers s;
    for (int i = 0; i < chatkolva::kChatServers; ++i) {
      s.addresses[i] = "127.0.0.1:" + std::to_string(41000 + i);
      s.ws_ports[i] = 41100 + i;
    }
    return s;
  }
  static bool AllEmpty() {
    for (int i = 0; i < chatkolva::kChatServers; ++i) {
      if (!chatkolva::ChatLists.PrimaryAddress(i).empty() || chatkolva::ChatLists.WSPort(i) != 0 ||
          !chatkolva::ChatLists.ActiveAddress(i).empty()) {
        return false;
      }
    }
    return true;
  }

  testnet::TempRoot root_;
  Calls calls_;
  ChatStartup steps_;
  perror::Result<> checkResult_;
};

TEST_F(ChatStartupTest, ACoinEditionMakesNoFolderAsksNoSeedAndRunsNoChatMonitor) {
  config::IS_CHAT = false;
  EXPECT_TRUE(InitChatServers(kCtx, steps_));
  std::thread started = StartChatStartupThread(kCtx, steps_);
  // An unjoinable thread means none was started. A joinable one would end the program when
  // destroyed without a join.
  EXPECT_FALSE(started.joinable());
  StartChatServices(kCtx, steps_);
  EXPECT_EQ(calls_.lookups.load(), 0);
  EXPECT_TRUE(calls_.Seen().empty());
  EXPECT_FALSE(fs::exists(root_.path() / "db"));
  EXPECT_EQ(chatkolva::ChatLists.PrimaryAddress(0), "127.0.0.1:41000") << "the chat lists are left alone";
}

TEST_F(ChatStartupTest, PrivateListAsksNoSeedAndEveryChatRequestFailsAtOnce) {
  config::IS_CHAT = true;
  config::USE_LOCAL_KOLVAS = true;
  ASSERT_TRUE(InitChatServers(kCtx, steps_));
  EXPECT_EQ(calls_.lookups.load(), 0);
  EXPECT_TRUE(AllEmpty());

  // A message poll and the identity coin's own start-up check: neither
  // has a server to wait on, both say why.
  chat::chatcoin::Brisel coin;
  coin.Sn = 27001;
  coin.Ans.fill(std::string(32, 'a'));
  auto polled = chatkolva::Poll(kCtx, coin);
  ASSERT_FALSE(polled);
  EXPECT_EQ(polled.error().CodeOr(0), perror::ERROR_KOLVA_UNAVAILABLE);
  EXPECT_EQ(polled.error().AsCoded().Message, chatkolva::kNoChatServersText);

  chat::tarnelvaults::ResetForTest();
  auto checked = chat::tarnelvaults::CheckIDCoin(kCtx);
  // The background work has to end before the error state and the coin file are looked at.
  chat::tarnelvaults::JoinBackground();
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().Text().find(chatkolva::kNoChatServersText), std::string::npos) << checked.error().Text();
  EXPECT_TRUE(chat::tarnelvaults::IsError());
  EXPECT_FALSE(fs::exists(root_.path() / chat::chatcoin::kIDCoinFileName));
  chat::tarnelvaults::ResetForTest();
}

TEST_F(ChatStartupTest, SeedsAreAskedOutsideThePrivateListAndTheirFailureIsReturned) {
  config::IS_CHAT = true;
  auto lists = InitChatServers(kCtx, steps_);
  ASSERT_FALSE(lists);
  EXPECT_EQ(lists.error().CodeOr(0), perror::ERROR_GUARDIANS) << lists.error().Text();
  // Only a lower bound, so the test does not depend on how many seeds or retries there are.
  EXPECT_GE(calls_.lookups.load(), 1);
  EXPECT_TRUE(AllEmpty()) << "a failed discovery leaves no address of before";
}

TEST_F(ChatStartupTest, TheStartUpThreadEchoesThenChecksAndOnlyWarnsOfAFailedCheck) {
  config::IS_CHAT = true;
  {
    testnet::LogCapture log;
    checkResult_ = perror::Fail(perror::ERROR_KOLVA_QUORUM, "Not enough valid responses");
    std::thread started = StartChatStartupThread(kCtx, steps_);
    ASSERT_TRUE(started.joinable());
    // The join comes before the calls and the log are read, so both are complete.
    started.join();
    EXPECT_EQ(calls_.Seen(), (std::vector<std::string>{"echo", "check"}));
    const std::string text = log.Text();
    EXPECT_NE(text.find("Checking Chat ID coin"), std::string::npos);
    const size_t warned = text.find("Failed (non-critical error) to handle ID coin: ProgramError: 4104, Not enough valid responses");
    ASSERT_NE(warned, std::string::npos) << text;
    // Cuts out the whole line around the warning to check its level. With newlines at 10 and 50,
    // it takes 39 characters from position 11; on the first line, where no newline precedes, it
    // starts at 0.
    const size_t begin = text.rfind('\n', warned);
    const std::string line = text.substr(begin == std::string::npos ? 0 : begin + 1,
                                         text.find('\n', warned) - (begin == std::string::npos ? 0 : begin + 1));
    EXPECT_NE(line.find("WARN"), std::string::npos) << line;
  }
  // A check that succeeds leaves no warning.
  checkResult_ = {};
  testnet::LogCapture quiet;
  RunChatStartupPass(steps_);
  // The recorder is not emptied between passes: two calls from the thread and two from this direct
  // pass.
  EXPECT_EQ(calls_.Seen().size(), 4u);
  EXPECT_EQ(quiet.Text().find("Failed (non-critical error)"), std::string::npos);
}

TEST_F(ChatStartupTest, AfterTheCoinMonitorTheHistoryFolderTheCountersAndTheChatMonitor) {
  config::IS_CHAT = true;
  StartChatServices(kCtx, steps_);
  EXPECT_EQ(calls_.Seen(), (std::vector<std::string>{"billing", "monitor"})) << "the counters' failure stops nothing";
  struct stat st{};
  ASSERT_EQ(::stat((root_.path() / "db").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the history is the user's alone";

  // An existing folder, or one that cannot be made, stops nothing either.
  StartChatServices(kCtx, steps_);
  // A plain file takes the folder's name, so the folder cannot be created.
  fs::remove(root_.path() / "db");
  std::ofstream(root_.path() / "db") << "a file in the way";
  StartChatServices(kCtx, steps_);
  // Three runs with two calls each: both steps ran every time, whatever became of the folder.
  EXPECT_EQ(calls_.Seen().size(), 6u);
}

}  // namespace
}  // namespace bd::app
