/*
 * Drives the settings routes and checks three things against each other: the JSON answer, the text
 * of config.toml and the configuration values in memory. Each test points the root path at a
 * folder of its own before the first request. Reading the settings also writes the default file,
 * so tests that compare the file before and after a refused post read first. The values in memory
 * are global and are not reset by the fixture, so expectations use the value in force where an
 * earlier test may have changed it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/api/handlers.h"
#include "internal/config/config.h"

namespace bd::api {
namespace {

namespace fs = std::filesystem;

class SettingsRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs apart. A folder left by an earlier
    // process with the same id is removed before use.
    root_ = fs::temp_directory_path() / ("api_settings_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    config::ROOT_PATH.set(root_.string());
  }
  void TearDown() override { fs::remove_all(root_); }

  nlohmann::json Get() {
    Request r;
    Writer w;
    GetSettingsReq(w, r);
    return nlohmann::json::parse(w.body);
  }
  // The body is passed on as raw text, so a test can also send something that is not JSON.
  nlohmann::json Post(const std::string& body) {
    Request r;
    r.body = body;
    Writer w;
    PostSettingsReq(w, r);
    return nlohmann::json::parse(w.body);
  }
  // Reads the file afresh on each call; a missing file gives "".
  std::string File() const {
    std::ifstream in(root_ / "config.toml");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path root_;
};

TEST_F(SettingsRoutes, RoundTripThroughTheConfigurationFile) {
  auto first = Get();
  ASSERT_EQ(first["status"], "success");
  EXPECT_EQ(first["payload"]["echo_timeout_mult"], config::ECHO_TIMEOUT_MULT.load());

  // The answer is compared as text, which works because the JSON library writes object keys in
  // sorted order.
  EXPECT_EQ(Post(R"({"echo_timeout_mult": 200, "max_notes": 0})").dump(), R"({"payload":{},"status":"success"})");
  EXPECT_NE(File().find("echo_timeout_mult = 200"), std::string::npos);
  EXPECT_EQ(Get()["payload"]["echo_timeout_mult"], 200);
  // 0 keeps the batch size in force.
  EXPECT_EQ(Get()["payload"]["max_notes"], config::MAX_NOTES_TO_SEND.load());
  // Without this, the comparison above would also hold if the posted 0 had been stored.
  EXPECT_GT(config::MAX_NOTES_TO_SEND.load(), 0);
}

TEST_F(SettingsRoutes, PrivateListOfOtherThan25IsRefusedAndNothingWritten) {
  Get();  // writes the default file
  const std::string before = File();
  // The switch is on but the list has no entries, so the count is 0 instead of 25.
  auto j = Post(R"({"use_local_kolvas": true, "local_kolvas": []})");
  EXPECT_EQ(j["status"], "error");
  EXPECT_EQ(j["payload"]["code"], 4183);
  EXPECT_EQ(j["payload"]["message"],
            "Failed to save settings: Invalid number of LocalKolva servers. Must be equal to 25");
  EXPECT_EQ(File(), before);
}

TEST_F(SettingsRoutes, NumbersBeyondTheirUseAreRefusedAndNothingWritten) {
  Get();  // writes the default file
  const std::string before = File();
  // Kept to prove that the refused posts change nothing in memory, and to restore the value at the
  // end.
  const int64_t notes = config::MAX_NOTES_TO_SEND.load();
  // Most rows lie just outside a bound, such as 13104 against 13103, or 4294967296 = 2^32 against
  // the largest 32-bit number. The first is too large for 32 bits, and its message must still show
  // it in full, so the check has to come before any narrowing.
  const struct {
    const char* body;
    const char* message;
  } cases[] = {
      {R"({"max_notes": 99999999999999})",
       "max_notes must be from 1 to 13103 (0 keeps the value in force), not 99999999999999"},
      {R"({"max_notes": 13104})", "max_notes must be from 1 to 13103 (0 keeps the value in force), not 13104"},
      {R"({"max_notes": -1})", "max_notes must be from 1 to 13103 (0 keeps the value in force), not -1"},
      {R"({"default_timeout_mult": 21474801})",
       "default_timeout_mult must be from 1 to 21474800 (0 keeps the value in force), not 21474801"},
      {R"({"echo_timeout_mult": -5})",
       "echo_timeout_mult must be from 1 to 21474800 (0 keeps the value in force), not -5"},
      {R"({"change_server_sn": 4294967296})",
       "change_server_sn must be from 1 to 4294967295 (0 keeps the value in force), not 4294967296"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto j = Post(c.body);
    EXPECT_EQ(j["status"], "error");
    EXPECT_EQ(j["payload"]["code"], 4183);
    EXPECT_EQ(j["payload"]["message"], std::string("Failed to save settings: ") + c.message);
  }
  // Checked once after all the rows: a single refused post that wrote the file would show here.
  EXPECT_EQ(File(), before);
  EXPECT_EQ(config::MAX_NOTES_TO_SEND.load(), notes);
  // The largest values are taken.
  EXPECT_EQ(Post(R"({"max_notes": 13103, "change_server_sn": 4294967295})")["status"], "success");
  EXPECT_EQ(config::MAX_NOTES_TO_SEND.load(), 13103);
  // Puts the global value back, as the accepted post above left it at 13103.
  config::MAX_NOTES_TO_SEND = notes;
}

TEST_F(SettingsRoutes, AnAdminKeyEmptiedInTheFileIsNotWrittenBack) {
  const std::string key = "00112233445566778899aabbccddeeff";
  // The key must be in memory before the first read, so that the default file is written with it.
  config::ADMIN_KEY.set(key);
  Get();  // writes the default file, with the key
  std::string text = File();
  ASSERT_NE(text.find(key), std::string::npos);
  // Only the text between the quotes goes; the setting itself stays in the file with an empty
  // value.
  text.replace(text.find(key), key.size(), "");
  std::ofstream(root_ / "config.toml", std::ios::trunc) << text;
  // Changes an unrelated setting while memory still holds the old key. The file has to win over
  // memory here, or saving would bring the key back.
  EXPECT_EQ(Post(R"({"echo_timeout_mult": 150})")["status"], "success");
  EXPECT_EQ(config::ADMIN_KEY.get(), "");
  EXPECT_EQ(File().find(key), std::string::npos);
  // The line must remain with empty quotes, so the setting is kept and not dropped.
  EXPECT_NE(File().find("  admin_key = \"\"\n"), std::string::npos);
}

TEST_F(SettingsRoutes, BodyThatIsNoJSON) {
  auto j = Post("echo_timeout_mult=200");
  EXPECT_EQ(j["payload"]["code"], 4110);
  EXPECT_EQ(j["payload"]["message"], "Failed to parse Input JSON");
}

TEST_F(SettingsRoutes, UnreadableFileIs4184) {
  // The temporary stream is closed at the end of this statement, so the broken text is on disk
  // before the read.
  std::ofstream(root_ / "config.toml") << "[main\nbroken = ";
  auto j = Get();
  EXPECT_EQ(j["status"], "error");
  EXPECT_EQ(j["payload"]["code"], 4184);
  // rfind from position 0 finds only a prefix. What follows it is left open, and is printed when
  // the check fails.
  EXPECT_EQ(j["payload"]["message"].get<std::string>().rfind("Failed to load settings: ProgramError: 4103", 0), 0u)
      << j.dump();
}

}  // namespace
}  // namespace bd::api
