/*
 * Checks version parsing and ordering, the information route's JSON answer, and the HTTP fetch of
 * the announced version. The InfoRoute tests replace the fetcher through SetVersionFetcher, so the
 * host's answer is a plain value and no socket is opened. The VersionHost tests do the reverse:
 * they call FetchVersionHTTP directly against an httplib server on a loopback port. The fetcher
 * and core::FatalError are shared by the whole process, so InfoRoute resets both after each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <httplib.h>

#include "internal/api/handlers.h"
#include "internal/api/semver.h"
#include "internal/api/version_host.h"
#include "internal/core/core.h"

namespace bd::api {
namespace {

using namespace std::chrono_literals;

TEST(SemVer, ReadsLeadingZerosAndOrdersPreReleases) {
  auto v = ParseSemVer("24.01.23");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Major, 24u);
  EXPECT_EQ(v->Minor, 1u);
  EXPECT_EQ(v->Patch, 23u);
  // Three dotted numbers are required. A leading "v" or space, an empty identifier between dots,
  // or nothing after "-" or "+" makes the parse fail.
  for (const char* bad : {"", "24", "24.1", "24.1.x", "v24.1.2", "24.1.2-", "24.1.2-a..b", "24.1.2+", " 24.1.2"}) {
    EXPECT_FALSE(ParseSemVer(bad)) << bad;
  }
  // Numeric identifiers compare as numbers: beta.2 comes before beta.11, though as text "11" would
  // sort before "2". Build data after "+" does not count.
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"24.01.23", "24.02.01", -1}, {"24.01.23", "24.1.23", 0},       {"24.01.23", "23.12.30", 1},
      {"1.0.0-alpha", "1.0.0", -1}, {"1.0.0-alpha", "1.0.0-alpha.1", -1}, {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1}, {"1.0.0-rc.1", "1.0.0-beta", 1}, {"1.0.0+build.5", "1.0.0", 0},
  };
  for (const auto& c : cases) {
    const int got = CompareSemVer(*ParseSemVer(c.a), *ParseSemVer(c.b));
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
  }
}

// The information route with a version host that answers as told.
class InfoRoute : public ::testing::Test {
 protected:
  void TearDown() override {
    // When tests are shuffled or repeated, a start-up error left behind would break the empty
    // fatal_error that AnnouncedVersions expects.
    SetVersionFetcher(nullptr);
    core::FatalError.set(std::nullopt);
  }

  nlohmann::json Info(std::expected<std::string, FetchError> answer) {
    // The answer is captured by value because the fetcher stays installed after this call returns,
    // until the next Info or TearDown.
    SetVersionFetcher([answer](const std::string&, std::chrono::milliseconds) { return answer; });
    Request r;
    Writer w;
    InfoReq(w, r);
    auto j = nlohmann::json::parse(w.body);
    EXPECT_EQ(j["status"], "success");
    EXPECT_EQ(j["payload"]["version"], "24.01.23");
    return j["payload"];
  }
};

TEST_F(InfoRoute, AnnouncedVersions) {
  // The route trims white space that ParseSemVer itself refuses, so "  23.12.30 \r\n" is reported
  // as 23.12.30. An upgrade is offered only above the running 24.01.23; text that is no version
  // gives an empty latest_version.
  struct Case {
    std::string body;
    std::string latest;
    bool upgrade;
  } cases[] = {
      {"24.02.01", "24.02.01", true},
      {"24.01.23\n", "24.01.23", false},
      {"  23.12.30 \r\n", "23.12.30", false},
      {"banana", "", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    auto p = Info(c.body);
    EXPECT_EQ(p["latest_version"], c.latest) << c.body;
    EXPECT_EQ(p["upgrade_available"], c.upgrade) << c.body;
    EXPECT_EQ(p["fatal_error"], "");
  }
}

TEST_F(InfoRoute, UnreachableOrUnreadableHostIsNoError) {
  for (bool reading : {false, true}) {
    auto p = Info(std::unexpected(FetchError{reading, "connection refused"}));
    EXPECT_EQ(p["latest_version"], "");
    EXPECT_EQ(p["upgrade_available"], false);
  }
}

TEST_F(InfoRoute, ReportsTheStartUpError) {
  core::FatalError.set(perror::New(4165, "Too few Guardians initialized"));
  EXPECT_EQ(Info("24.01.23")["fatal_error"], "ProgramError: 4165, Too few Guardians initialized");
  core::FatalError.set(perror::Plain("Invalid number of LocalKOLVA servers in the config file"));
  EXPECT_EQ(Info("24.01.23")["fatal_error"], "Invalid number of LocalKOLVA servers in the config file");
}

// A version host on 127.0.0.1 whose answer the test chooses.
class VersionHost : public ::testing::Test {
 protected:
  void Serve(std::function<void(const httplib::Request&, httplib::Response&)> answer) {
    // The port is bound before the thread starts, so Host() is valid once Serve returns. If
    // binding fails, the assertion leaves Serve with no thread running, which is why TearDown asks
    // joinable().
    server_.Get("/", answer);
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  void TearDown() override {
    // Released before stop and join: a handler still waiting on released_ would otherwise hold up
    // the join.
    release_.set_value();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

  // Set once the test is over: a host that waits for it answers too late
  // for any limit of the test.
  std::promise<void> release_;
  // Shared, because the handler that captures it becomes a std::function and must be copyable. It
  // is declared after release_, which its initializer reads.
  std::shared_future<void> released_ = release_.get_future().share();
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(VersionHost, ReadsTheBodyWhateverTheStatus) {
  Serve([](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("24.02.01\n", "text/plain");
  });
  auto body = FetchVersionHTTP(Host(), 60s);
  ASSERT_TRUE(body) << body.error().text;
  // The line break is still there: trimming is the route's work, not the fetch's.
  EXPECT_EQ(*body, "24.02.01\n");
}

// The limit is longer than every time-out of the HTTP library itself (5 s
// for a read), so that it is seen to be the one that ends the fetch.
TEST_F(VersionHost, SlowHostIsGivenUpAtTheLimit) {
  Serve([released = released_](const httplib::Request&, httplib::Response& res) {
    released.wait_for(600s);
    res.set_content("24.02.01", "text/plain");
  });
  constexpr auto kLimit = 6s;
  const auto start = std::chrono::steady_clock::now();
  auto body = FetchVersionHTTP(Host(), kLimit);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(body);
  // At least 6 s shows that the 5 s read time-out did not end the fetch. Under 60 s shows that the
  // answer was not waited for, as it comes only after TearDown's release or 600 s.
  EXPECT_GE(took, kLimit);
  EXPECT_LT(took, 60s) << "the host's answer was waited for";
}

TEST_F(VersionHost, AnAnswerLongerThanAVersionIsUnreadable) {
  Serve([](const httplib::Request&, httplib::Response& res) { res.set_content(std::string(100000, '9'), "text/plain"); });
  auto body = FetchVersionHTTP(Host(), 60s);
  ASSERT_FALSE(body);
  // The flag tells a host that answered unusably from one that was not reached.
  EXPECT_TRUE(body.error().reading);
}

TEST(VersionHostAddress, InvalidNamesAreNeverLookedUp) {
  // A failed lookup would read "Get ...": this text is the refusal before
  // any lookup.
  auto body = FetchVersionHTTP("version.brisel.invalid", 3s);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().text, "lookup version.brisel.invalid: no such host");
  // 99999 is above 65535, the highest TCP port, so a good host does not save the address.
  EXPECT_FALSE(FetchVersionHTTP("127.0.0.1:99999", 3s));
}

}  // namespace
}  // namespace bd::api
