// POST /api/v1/detect and POST /api/v1/unpack against the local test
// network: coins are looked at, never taken in.
#include "internal/api/detect.h"
#include "tests/api/coin_route_fixture.h"

namespace bd::api {
namespace {

namespace fs = std::filesystem;
using kolva::testing::kCtx;

using testing::Base64;

std::string DetectBody(const std::vector<std::string>& paths, bool fix = false) {
  nlohmann::json items = nlohmann::json::array();
  for (const auto& p : paths) items.push_back({{"data", p}});
  return nlohmann::json{{"fix", fix}, {"items", items}}.dump();
}

std::string UnpackBody(const std::string& data) { return nlohmann::json{{"data", data}}.dump(); }

class DetectRoute : public testing::CoinRouteTest {};

TEST_F(DetectRoute, ChecksTheCoinsOfEveryFileAndChangesNothing) {
  config::MAX_NOTES_TO_SEND = 2;
  auto coins = Seeded(10, 3, 0);
  auto fake = fixtures::Coin(99, 0, 3);  // no server holds it
  const std::string one = Write("one.bin", fixtures::CurrentFile(6, {coins[0], coins[1]}));
  const std::string two =
      Write("two.zip", fixtures::Zip({fixtures::Member{"c.bin", fixtures::CurrentFile(6, {coins[2], fake}), true}}));
  const auto before = fs::file_size(one);

  for (bool fix : {false, true}) {
    SCOPED_TRACE(fix);
    const auto task = RunTask(DetectReq, DetectBody({one, two}, fix));
    ASSERT_EQ(task["status"], "completed") << task.dump();
    const auto& result = task["data"]["result"];
    EXPECT_EQ(result["total"], 400000000) << "values in units: four coins of one";
    EXPECT_EQ(result["authentic"], 300000000);
    EXPECT_EQ(result["counterfeit"], 100000000);
    ASSERT_EQ(result["coins"].size(), 4u);
    EXPECT_EQ(result["coins"][3]["sn"], 99);
    EXPECT_EQ(result["coins"][3]["pownstring"], std::string(25, 'f'));
  }
  EXPECT_EQ(fs::file_size(one), before);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(Held(i, 0, 10), coins[0].ans[i]) << "numbers unchanged";
  for (const char* folder : {wallets::kBank, wallets::kSuspect, wallets::kImported}) {
    EXPECT_TRUE(Names(folder).empty()) << folder;
  }
}

TEST_F(DetectRoute, ACoinOfTheWalletsBankStaysWhereItIs) {
  auto coins = Seeded(20, 1, 0);
  brisel::Brisel c = brisel::NewFromData(6, 0, 20, "");
  for (int i = 0; i < 25; ++i) c.SetAn(i, brisel::NumberFromHex(coins[0].ans[i]).value());
  ASSERT_TRUE(wallets::Load(kCtx, "W", false)->SaveCoin(kCtx, c, wallets::kBank));
  const fs::path file = Folder(wallets::kBank) / c.GetIntName();
  const auto task = RunTask(DetectReq, DetectBody({file.string()}));
  ASSERT_EQ(task["status"], "completed") << task.dump();
  EXPECT_EQ(task["data"]["result"]["authentic"], 100000000);
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(DetectRoute, Errors) {
  const std::string coin = Write("c.bin", fixtures::CurrentFile(6, Seeded(30, 1)));
  const std::string empty = Write("empty.zip", fixtures::Zip({}));
  const std::string missing = (root_ / "gone.bin").string();
  net_->ResetCounters();
  struct Case {
    const char* name;
    std::string body;
    int64_t code;
    std::string message;
  };
  const Case cases[] = {
      {"an archive without members", DetectBody({empty}), perror::ERROR_NO_COINS, "No coins to detect"},
      {"the second file unreadable", DetectBody({coin, missing}), perror::ERROR_FILESYSTEM,
       "Failed to read file: open " + missing + ": No such file or directory"},
      {"a file no reader takes", DetectBody({Write("junk", fixtures::ToBytes("junk data"))}), perror::ERROR_UNPACK,
       "Failed to unpack coin: ProgramError: 4123, Failed to find the Unpacker to decode this data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto task = RunTask(DetectReq, c.body);
    EXPECT_EQ(task["status"], "error");
    EXPECT_EQ(task["data"]["code"], c.code);
    EXPECT_EQ(task["data"]["message"], c.message);
  }
  EXPECT_EQ(TotalRequests(), 0) << "no server is asked before every file is read";

  const auto none = Answer(DetectReq, DetectBody({}));
  EXPECT_EQ(none["payload"]["message"], "Validation error. items: cannot be blank.");
  const auto shortPath = Answer(DetectReq, DetectBody({"ab"}));
  EXPECT_EQ(shortPath["payload"]["message"],
            "Validation error. items: (0: (data: the length must be between 3 and 256.).).");
  EXPECT_EQ(Answer(DetectReq, R"({"fix":"yes","items":[]})")["payload"]["code"], perror::ERROR_DECODE_INPUT_JSON);
}

TEST_F(DetectRoute, UnpackAnswersTheCoinsOfTheData) {
  auto coin = fixtures::Coin(40, 2, 3);
  const auto j = Answer(
      UnpackReq, UnpackBody(Base64(fixtures::Zip({fixtures::Member{"a", fixtures::CurrentFile(6, {coin}), true}}))));
  ASSERT_EQ(j["status"], "success") << j.dump();
  ASSERT_EQ(j["payload"].size(), 1u);
  const auto& c = j["payload"][0];
  EXPECT_EQ(c["coin_id"], 6);
  EXPECT_EQ(c["denomination"], 2);
  EXPECT_EQ(c["sn"], 40);
  EXPECT_EQ(c["ans"][24], coin.ans[24]);
  EXPECT_EQ(TotalRequests(), 0);
}

TEST_F(DetectRoute, UnpackErrors) {
  struct Case {
    const char* name;
    std::string body;
    int64_t code;
    std::string message;
  };
  const Case cases[] = {
      {"not JSON", "data", perror::ERROR_DECODE_INPUT_JSON, "Failed to parse Input JSON"},
      {"empty data", UnpackBody(""), perror::ERROR_VALIDATE, "Validation error. data: cannot be blank."},
      {"not base64", UnpackBody("a b="), perror::ERROR_VALIDATE, "Validation error. data: must be encoded in Base64."},
      {"bytes no reader takes", UnpackBody(Base64({1, 2, 3, 4, 5, 6})), perror::ERROR_UNPACK,
       "Failed to unpack: ProgramError: 4123, Failed to find the Unpacker to decode this data"},
      {"an empty stack", UnpackBody(Base64(fixtures::ToBytes(R"({"brisel":[]})"))), perror::ERROR_UNPACK,
       "Failed to unpack: ProgramError: 4125, Empty Stack"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto j = Answer(UnpackReq, c.body);
    EXPECT_EQ(j["status"], "error");
    EXPECT_EQ(j["payload"]["code"], c.code);
    EXPECT_EQ(j["payload"]["message"], c.message);
  }
}

}  // namespace
}  // namespace bd::api
