/*
 * Exercises loading and saving of settings against the process-wide config values and a
 * config.toml in a folder made for each test. A save is checked on both sides where it matters:
 * the value in memory and the text in the file. Since the config values outlive a test, the
 * fixture puts those it relies on back before each one and points the root path at the new folder.
 * The last test needs none of this, as it covers just the reading and writing of JSON.
 */
#include "internal/settings/settings.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/config/config.h"

namespace bd::settings {
namespace {

namespace fs = std::filesystem;

// A file that is missing gives an empty string, so a search in it simply fails.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> Servers(int n) {
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i) v.push_back("127.0.0.1:" + std::to_string(20000 + i));
  return v;
}

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::MAX_NOTES_TO_SEND = 1000;
    config::DEFAULT_TIMEOUT_MULT = 100;
    config::ECHO_TIMEOUT_MULT = 100;
    config::USE_LOCAL_KOLVAS = false;
    config::LocalKolvas.set({});
    // The process id and test name keep tests that run at the same time apart; a folder left under
    // the same name is cleared first.
    root_ = fs::temp_directory_path() /
            ("bd-settings-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    config::ROOT_PATH.set(root_.string());
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string File() const { return Slurp(root_ / "config.toml"); }
  fs::path root_;
  SettingsManager m_;
};

TEST_F(SettingsTest, LoadShowsTheValuesInForce) {
  auto s = m_.Load({});
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->MaxNotes, 1000);
  EXPECT_EQ(s->DefaultTimeoutMult, 100);
  // An empty list and an absent one are different values: the first is written as [], the second
  // as null.
  ASSERT_TRUE(s->LocalKolvas);
  EXPECT_TRUE(s->LocalKolvas->empty());
  // The whole text is compared, so the order of the keys counts too.
  EXPECT_EQ(perror::DumpCompact(s->Json()),
            R"({"default_timeout_mult":100,"echo_timeout_mult":100,"max_notes":1000,)"
            R"("change_server_sn":2,"use_local_kolvas":false,"local_kolvas":[]})");
}

TEST_F(SettingsTest, ZeroKeepsTheValueAndANumberReplacesIt) {
  Settings s;
  s.MaxNotes = 500;
  ASSERT_TRUE(m_.Save({}, s));
  EXPECT_EQ(config::MAX_NOTES_TO_SEND.load(), 500);
  EXPECT_NE(File().find("  max_notes_to_send = 500\n"), std::string::npos);
  // Zero stands for "not given": the 500 saved above must survive in memory, in the file and in a
  // later load.
  s.MaxNotes = 0;
  ASSERT_TRUE(m_.Save({}, s));
  EXPECT_EQ(config::MAX_NOTES_TO_SEND.load(), 500);
  EXPECT_NE(File().find("  max_notes_to_send = 500\n"), std::string::npos);
  auto loaded = m_.Load({});
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->MaxNotes, 500);
}

TEST_F(SettingsTest, LocalListRules) {
  Settings s;
  s.UseLocalKolvas = true;  // no list in the request
  auto r = m_.Save({}, s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "Invalid number of LocalKolva servers. Must be equal to 25");

  // One short of the required 25. The refusal must come before any value is changed, which the
  // flag below shows.
  s.LocalKolvas = Servers(24);
  EXPECT_FALSE(m_.Save({}, s));
  EXPECT_FALSE(config::USE_LOCAL_KOLVAS.load()) << "nothing saved";

  // With local servers switched off the count is not enforced, so a list of three is stored.
  s.UseLocalKolvas = false;
  s.LocalKolvas = Servers(3);
  ASSERT_TRUE(m_.Save({}, s));
  EXPECT_EQ(config::LocalKolvas.get(), Servers(3));

  s.UseLocalKolvas = true;
  s.LocalKolvas = Servers(25);
  ASSERT_TRUE(m_.Save({}, s));
  EXPECT_TRUE(config::USE_LOCAL_KOLVAS.load());
  EXPECT_EQ(config::LocalKolvas.get().size(), 25u);
}

TEST_F(SettingsTest, MalformedEntriesAndNegativeValuesAreRefused) {
  // In turn: no port, port zero, one above the highest port, no host, a letter after the digits,
  // and a space in the host.
  const char* bad[] = {"127.0.0.1", "127.0.0.1:0", "127.0.0.1:65536", ":80", "host:8x", "a b:1"};
  for (const char* entry : bad) {
    SCOPED_TRACE(entry);
    Settings s;
    s.LocalKolvas = std::vector<std::string>{entry};
    EXPECT_FALSE(m_.Save({}, s));
  }
  // 65535 is the highest port, and the colons inside an IPv6 address's brackets must not be taken
  // for the one before the port.
  EXPECT_TRUE(IsHostPort("kolva1.example.invalid:65535"));
  EXPECT_TRUE(IsHostPort("[::1]:443"));
  Settings neg;
  neg.MaxNotes = -1;
  EXPECT_FALSE(m_.Save({}, neg));
  // Back to "not given", so that the negative timeout alone can cause the next refusal.
  neg.MaxNotes = 0;
  neg.EchoTimeoutMult = -5;
  EXPECT_FALSE(m_.Save({}, neg));
  EXPECT_EQ(config::ECHO_TIMEOUT_MULT.load(), 100);
}

TEST(SettingsJson, MissingKeysAreZeroAndAnAbsentList) {
  auto s = Settings::FromJson(nlohmann::json::parse(R"({"max_notes":5})"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->MaxNotes, 5);
  EXPECT_EQ(s->DefaultTimeoutMult, 0);
  EXPECT_FALSE(s->LocalKolvas);
  EXPECT_EQ(s->Json()["local_kolvas"], nullptr);
  // A number in quotes, or a number where a text belongs, is an error and is not converted.
  EXPECT_FALSE(Settings::FromJson(nlohmann::json::parse(R"({"max_notes":"5"})")));
  EXPECT_FALSE(Settings::FromJson(nlohmann::json::parse(R"({"local_kolvas":[1]})")));
}

}  // namespace
}  // namespace bd::settings
