// POST /api/v1/convert: validation, the task's errors before any server is
// asked, and a conversion from a coin file to the wallet.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "internal/api/convert.h"
#include "internal/api/handlers.h"
#include "internal/api/wallet_routes.h"
#include "internal/brisel/brisel.h"
#include "internal/tasks/tasks.h"
#include "internal/wallets/lock.h"
#include "internal/wallets/wallet.h"
#include "tests/api/poll.h"
#include "tests/kolva/sn/issuer_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/unpacker/coin_fixtures.h"

namespace bd::api {
namespace {

namespace fs = std::filesystem;
using kolva::testing::kCtx;

// Serial numbers whose legacy values are 5 and 25.
constexpr uint32_t kSnOf5 = 3000000;
// LegacyFile derives the face value from the serial number alone, so choosing one of these two
// constants chooses what the coin is worth.
constexpr uint32_t kSnOf25 = 5000000;

// Calls the route handlers directly, without an HTTP server. A request built by Body goes to
// Answer, which starts a task and returns at once; Await then polls TaskReq until the task ends.
// IssuerTest supplies the servers and the request count, and each test gets a newly created wallet
// W.
class ConvertRoute : public kolva::testing::IssuerTest {
 protected:
  void SetUp() override {
    IssuerTest::SetUp();
    tasks::InitTasks();
    ASSERT_TRUE(wallets::Init(kCtx));
    ASSERT_TRUE(wallets::CreateWallet(kCtx, "W", "", ""));
  }

  // A JSON stack of legacy coins that every server knows.
  std::string LegacyFile(const std::string& name, std::vector<uint32_t> sns) {
    std::vector<fixtures::FixtureCoin> coins;
    for (uint32_t sn : sns) {
      // The issuer is seeded with the same numbers the file carries, so the servers recognise the
      // coins. EXPECT is used because ASSERT can only return from void functions.
      coins.push_back(fixtures::Coin(sn, 1, 1));
      EXPECT_TRUE(
          issuer_->SeedLegacy(1, static_cast<uint8_t>(brisel::GetLegacyDenomination(sn)), sn, coins.back().ans));
    }
    return Write(name, fixtures::ToBytes(fixtures::JsonStackText(coins)));
  }
  // A file of the user's, outside the root folder.
  std::string Write(const std::string& name, const fixtures::Bytes& bytes) {
    const fs::path p = user_.path() / name;
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // path is handed out.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }

  testnet::TempDir user_;

  static std::string Body(const std::vector<std::string>& paths, const std::string& wallet) {
    // json::array() keeps an empty list as [] rather than null, so the no-items case tests the
    // list's length and not its type.
    nlohmann::json items = nlohmann::json::array();
    for (const auto& p : paths) items.push_back({{"data", p}});
    return nlohmann::json{{"fix", false}, {"items", items}, {"name", wallet}}.dump();
  }

  // Expects the answer of a successful start, whose payload holds the task's id; returns the
  // task's status, message, progress and data.
  static nlohmann::json Poll(const nlohmann::json& started) {
    Request r;
    r.vars["id"] = started["payload"]["id"];
    Writer w;
    TaskReq(w, r);
    return nlohmann::json::parse(w.body)["payload"];
  }

  static nlohmann::json Answer(const std::string& body) {
    Request r;
    r.body = body;
    Writer w;
    ConvertReq(w, r);
    return nlohmann::json::parse(w.body);
  }

  // Starts the task and polls it, as the page does, to its end. Unpacking
  // 8001 coins takes a while under the sanitizers on a loaded machine.
  static nlohmann::json RunTask(const std::string& body) {
    auto started = Answer(body);
    EXPECT_EQ(started["status"], "success") << started.dump();
    return Await(started);
  }
  // Polls a started task to its end.
  static nlohmann::json Await(const nlohmann::json& started) {
    // When the time runs out, the last state, still "running", is returned, so the caller's status
    // check fails with that state instead of the test hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    nlohmann::json task;
    do {
      task = Poll(started);
      if (task["status"] != "running") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return task;
  }

  static fs::path Folder(const char* name, const char* wallet = "W") { return wallets::StoreRoot() / wallet / name; }
  // Counts regular files directly in the folder; a missing folder throws.
  static size_t Files(const fs::path& folder) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder)) n += e.is_regular_file();
    return n;
  }
};

TEST_F(ConvertRoute, InvalidRequestsAreAnsweredAtOnceWithoutATask) {
  struct Case {
    const char* name;
    std::string body;
    int64_t code;
  };
  // A good file, so that in the wallet-name cases the name is the only fault.
  const std::string file = LegacyFile("ok.json", {kSnOf5});
  const Case cases[] = {
      {"not JSON", "{", perror::ERROR_DECODE_INPUT_JSON},
      {"items of the wrong kind", R"({"items": "x", "name": "W"})", perror::ERROR_DECODE_INPUT_JSON},
      {"no items", Body({}, "W"), perror::ERROR_VALIDATE},
      {"a path of two bytes", Body({"ab"}, "W"), perror::ERROR_VALIDATE},
      {"a path longer than 256 bytes", Body({std::string(257, 'a')}, "W"), perror::ERROR_VALIDATE},
      {"an empty path", Body({""}, "W"), perror::ERROR_VALIDATE},
      {"no wallet name", Body({file}, ""), perror::ERROR_VALIDATE},
      {"a wallet name with a slash", Body({file}, "a/b"), perror::ERROR_VALIDATE},
      {"a wallet name of dots", Body({file}, ".."), perror::ERROR_VALIDATE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto j = Answer(c.body);
    EXPECT_EQ(j["status"], "error");
    EXPECT_EQ(j["payload"]["code"], c.code);
    if (c.code == perror::ERROR_VALIDATE) {
      EXPECT_EQ(j["payload"]["message"].get<std::string>().rfind("Validation error. ", 0), 0u) << j.dump();
    } else {
      EXPECT_EQ(j["payload"]["message"], "Failed to parse Input JSON");
    }
  }
  EXPECT_EQ(TotalRequests(), 0);
}

TEST_F(ConvertRoute, TaskErrorsBeforeAnyServerIsAsked) {
  struct Case {
    const char* name;
    std::string body;
    int64_t code;
    std::string message;  // the whole message, or its beginning when it ends with ": "
  };
  const std::string legacy = LegacyFile("legacy.json", {kSnOf5});
  const std::string current = Write("current.bin", fixtures::CurrentFile(6, {fixtures::Coin(77, 1, 3)}));
  // A binary stack keeps the coins' split number: 1, a legacy shard. The
  // records are laid out here directly (split, stripe, denomination, serial
  // number, 25 zero numbers), which is quicker than the fixture's writer.
  fixtures::Bytes many = fixtures::CurrentHeader(6, 8001);
  // One coin above the limit of 8000. Each record takes 3 + 4 + 25 * 16 = 407 bytes, and the
  // serial numbers run from 100 to 8100 without a duplicate.
  for (uint32_t k = 0; k < 8001; ++k) {
    many.insert(many.end(), {1, 0, 1});
    fixtures::PutBE(many, 100 + k, 4);
    many.insert(many.end(), 25 * 16, 0);
  }
  const std::string tooMany = Write("many.bin", many);
  const Case cases[] = {
      {"a missing file", Body({(user_.path() / "none.json").string()}, "W"), perror::ERROR_FILESYSTEM,
       "Failed to read file: "},
      {"a file no reader knows", Body({Write("junk.txt", fixtures::ToBytes("hello, world"))}, "W"),
       perror::ERROR_UNPACK, "Failed to unpack coin: "},
      {"an archive without members", Body({Write("empty.zip", fixtures::Zip({}))}, "W"), perror::ERROR_NO_COINS,
       "No coins requested for conversion"},
      {"a wallet that does not exist", Body({legacy}, "Nope"), perror::ERROR_WALLET_NOT_FOUND, "Wallet not found"},
      {"8001 legacy coins", Body({tooMany}, "W"), perror::ERROR_TOO_MANY_COINS,
       "Too many coins. We can only convert 8000 notes at a time"},
      {"a legacy and a current file", Body({legacy, current}, "W"), perror::ERROR_NO_COINS,
       "All coins must have the same shard ID"},
      {"current coins only", Body({current}, "W"), perror::ERROR_CONVERT,
       "Only coins of a legacy shard can be converted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // RunTask expects the start to succeed: these bodies pass the request's own checks, even with
    // the unknown wallet "Nope", and the fault shows up in the task.
    const auto task = RunTask(c.body);
    ASSERT_EQ(task["status"], "error") << task.dump();
    // The spelling is what the task reports; the cause is in data.
    EXPECT_EQ(task["message"], "Error Occured");
    EXPECT_EQ(task["data"]["code"], c.code);
    const std::string message = task["data"]["message"];
    if (c.message.ends_with(": ")) {
      EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    } else {
      EXPECT_EQ(message, c.message);
    }
  }
  EXPECT_EQ(TotalRequests(), 0);
}

TEST_F(ConvertRoute, LegacyCoinsOfAFileBecomeNewCoinsInTheWallet) {
  const std::string file = LegacyFile("stack.json", {kSnOf5, kSnOf25});
  const auto before = fs::file_size(file);
  const auto task = RunTask(Body({file}, "W"));
  ASSERT_EQ(task["status"], "completed") << task.dump();
  EXPECT_EQ(task["message"], "Command Completed");
  EXPECT_EQ(task["progress"], 100);

  // 5 + 25 = 30: three coins of 10.
  const auto& data = task["data"];
  ASSERT_EQ(data.size(), 1u);
  ASSERT_EQ(data["result"].size(), 1u);
  const auto& coins = data["result"]["coins"];
  ASSERT_EQ(coins.size(), 3u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : coins[0].items()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"ans", "coin_id", "denomination", "pownstring", "sn"}));
  for (const auto& c : coins) {
    // A denomination is a power of ten here: 0 for coins of 1, 1 for coins of 10. The total 30 has
    // the decimal digits 3 and 0, hence three coins of 10 and none of 1.
    EXPECT_EQ(c["denomination"], 1);
    EXPECT_EQ(c["pownstring"], std::string(25, 'p'));
  }
  EXPECT_EQ(Files(Folder(wallets::kBank)), 3u);
  ASSERT_TRUE(fs::exists(file)) << "the source file stays where it is";
  EXPECT_EQ(fs::file_size(file), before);
  // The switch used up the legacy coin: the first server no longer knows it.
  EXPECT_FALSE(issuer_->KnowsLegacy(0, 1, 5, kSnOf5));
}

TEST_F(ConvertRoute, ANewCoinThatCannotBeSavedEndsTheTaskInError) {
  // The first new coin will have denomination 1 and serial number 1. A coin built with the same
  // data and 25 passes yields the file name it would take, and a file under that name blocks the
  // save.
  brisel::Brisel first = brisel::NewFromData(6, 1, 1, "");
  for (int i = 0; i < 25; ++i) first.SetDetectStatus(i, config::KOLVA_STATUS_PASS);
  std::ofstream(Folder(wallets::kBank) / first.GetIntName()) << "taken";

  const auto task = RunTask(Body({LegacyFile("stack.json", {kSnOf5, kSnOf25})}, "W"));
  ASSERT_EQ(task["status"], "error") << task.dump();
  EXPECT_EQ(task["data"]["code"], perror::ERROR_SAVE_COIN);
  EXPECT_TRUE(task["data"]["message"].get<std::string>().starts_with("The conversion awaits limbo recovery"))
      << task.dump();
  // Names the coin that could not be saved: denomination 1, serial number 1.
  EXPECT_EQ(task["data"]["details"], nlohmann::json::array({"1:1"}));
  // The two others are filed; the first waits in "Limbo" for the recovery.
  EXPECT_EQ(Files(Folder(wallets::kBank)), 3u);
}

TEST_F(ConvertRoute, AConversionWaitingBehindAnotherOperationDoesNotTimeOut) {
  const std::string file = LegacyFile("stack.json", {kSnOf5, kSnOf25});
  using namespace std::chrono_literals;
  // Short enough that the wait outlasts it twice, long enough for the rest
  // of the conversion on a busy machine.
  const testing::ShortTaskTimeout timeout(10s);
  std::promise<void> locked;
  // Starts at -1, so that a thread that never counted cannot pass as 0.
  int askedMeanwhile = -1;
  // The lock belongs to the thread that takes it, so a second thread plays the other operation. It
  // holds W for 20 s, twice the 10 s time-out, and counts the requests before held goes out of
  // scope and releases the lock.
  std::thread other([&] {
    auto held = wallets::LockWallet("W");
    locked.set_value();
    std::this_thread::sleep_for(20s);
    askedMeanwhile = TotalRequests();
  });
  // Without this wait the conversion could take the lock first and nothing would be tested.
  locked.get_future().wait();
  const auto task = RunTask(Body({file}, "W"));
  other.join();
  EXPECT_EQ(askedMeanwhile, 0) << "no server is asked while another operation holds the wallet";
  ASSERT_EQ(task["status"], "completed") << task.dump();
  EXPECT_EQ(Files(Folder(wallets::kBank)), 3u);
}

TEST_F(ConvertRoute, ARenameOfTheWalletIsRefusedWhileTheConversionRuns) {
  // Every answer comes late (5 s, a third of the servers' time-out here),
  // so that the rename arrives while the servers are still at work on the
  // conversion, however late a busy machine brings it.
  config::DEFAULT_TIMEOUT_MULT = 300;
  testnet::Faults slow;
  slow.delay = std::chrono::milliseconds(5000);
  for (int i = 0; i < testnet::kServers; ++i) net_->SetFaults(i, slow);
  // Answer instead of RunTask: the rename has to come while the task is still running.
  const auto started = Answer(Body({LegacyFile("stack.json", {kSnOf5, kSnOf25})}, "W"));
  ASSERT_EQ(started["status"], "success") << started.dump();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The first request shows that the conversion is past its own checks and at work with the
  // servers. The 60 s bound ends the loop if none comes, and the assertion below reports that.
  while (TotalRequests() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GT(TotalRequests(), 0);

  Request r;
  r.vars["name"] = "W";
  r.body = R"({"new_name": "V"})";
  Writer w;
  UpdateWalletReq(w, r);
  const auto renamed = nlohmann::json::parse(w.body);
  // The rename is turned down rather than queued until the wallet is free.
  EXPECT_EQ(renamed["status"], "error") << w.body;
  EXPECT_EQ(renamed["payload"]["code"], perror::ERROR_INVALID_OPERATION) << w.body;
  // The conversion files its coins into the wallet it was started on.
  const auto task = Await(started);
  ASSERT_EQ(task["status"], "completed") << task.dump();
  EXPECT_EQ(task["data"]["result"]["coins"].size(), 3u);
  EXPECT_EQ(Files(Folder(wallets::kBank, "W")), 3u);
  // Neither the refused rename nor the conversion may leave a folder under the new name.
  EXPECT_FALSE(fs::exists(wallets::StoreRoot() / "V"));
}

}  // namespace
}  // namespace bd::api
