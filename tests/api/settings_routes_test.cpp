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
  nlohmann::json Post(const std::string& body) {
    Request r;
    r.body = body;
    Writer w;
    PostSettingsReq(w, r);
    return nlohmann::json::parse(w.body);
  }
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

  EXPECT_EQ(Post(R"({"echo_timeout_mult": 200, "max_notes": 0})").dump(), R"({"payload":{},"status":"success"})");
  EXPECT_NE(File().find("echo_timeout_mult = 200"), std::string::npos);
  EXPECT_EQ(Get()["payload"]["echo_timeout_mult"], 200);
  // 0 keeps the batch size in force.
  EXPECT_EQ(Get()["payload"]["max_notes"], config::MAX_NOTES_TO_SEND.load());
  EXPECT_GT(config::MAX_NOTES_TO_SEND.load(), 0);
}

TEST_F(SettingsRoutes, PrivateListOfOtherThan25IsRefusedAndNothingWritten) {
  Get();  // writes the default file
  const std::string before = File();
  auto j = Post(R"({"use_local_kolvas": true, "local_kolvas": []})");
  EXPECT_EQ(j["status"], "error");
  EXPECT_EQ(j["payload"]["code"], 4183);
  EXPECT_EQ(j["payload"]["message"],
            "Failed to save settings: Invalid number of LocalKolva servers. Must be equal to 25");
  EXPECT_EQ(File(), before);
}

TEST_F(SettingsRoutes, BodyThatIsNoJSON) {
  auto j = Post("echo_timeout_mult=200");
  EXPECT_EQ(j["payload"]["code"], 4110);
  EXPECT_EQ(j["payload"]["message"], "Failed to parse Input JSON");
}

TEST_F(SettingsRoutes, UnreadableFileIs4184) {
  std::ofstream(root_ / "config.toml") << "[main\nbroken = ";
  auto j = Get();
  EXPECT_EQ(j["status"], "error");
  EXPECT_EQ(j["payload"]["code"], 4184);
  EXPECT_EQ(j["payload"]["message"].get<std::string>().rfind("Failed to load settings: ProgramError: 4103", 0), 0u)
      << j.dump();
}

}  // namespace
}  // namespace bd::api
