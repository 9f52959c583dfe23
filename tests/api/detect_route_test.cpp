// POST /api/v1/detect and POST /api/v1/unpack against the local test
// network: coins are looked at, never taken in.
#include "internal/api/coin_input.h"
#include "internal/api/detect.h"
#include "tests/api/coin_route_fixture.h"
#include "tests/support/temp_root.h"

namespace bd::api {
namespace {

namespace fs = std::filesystem;
using kolva::testing::kCtx;

using testing::Base64;

// The list starts as an empty array, so that no paths go out as [] and not as null. Each path
// becomes an object holding only "data".
std::string DetectBody(const std::vector<std::string>& paths, bool fix = false) {
  nlohmann::json items = nlohmann::json::array();
  for (const auto& p : paths) items.push_back({{"data", p}});
  return nlohmann::json{{"fix", fix}, {"items", items}}.dump();
}

std::string UnpackBody(const std::string& data) { return nlohmann::json{{"data", data}}.dump(); }

class DetectRoute : public testing::CoinRouteTest {};

TEST_F(DetectRoute, ChecksTheCoinsOfEveryFileAndChangesNothing) {
  // Four coins at two to a request need more than one round, so the answer has to be put together
  // from several batches.
  config::MAX_NOTES_TO_SEND = 2;
  auto coins = Seeded(10, 3, 0);
  auto fake = fixtures::Coin(99, 0, 3);  // no server holds it
  const std::string one = Write("one.bin", fixtures::CurrentFile(6, {coins[0], coins[1]}));
  // The second file wraps its coins in an archive. The fake goes last, which puts it at index 3 of
  // the result.
  const std::string two =
      Write("two.zip", fixtures::Zip({fixtures::Member{"c.bin", fixtures::CurrentFile(6, {coins[2], fake}), true}}));
  const auto before = fs::file_size(one);

  // Both runs use the same two files, first with the flag off, then on. The second finds three
  // authentic coins again only if the first left the numbers at the servers as they were.
  for (bool fix : {false, true}) {
    SCOPED_TRACE(fix);
    const auto task = RunTask(DetectReq, DetectBody({one, two}, fix));
    ASSERT_EQ(task["status"], "completed") << task.dump();
    const auto& result = task["data"]["result"];
    // A coin of one is worth 100,000,000 units: 4 coins give 400,000,000, of which 3 are authentic
    // and 1 is counterfeit.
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

// A path into the root folder is refused before any server is asked, as
// every route refuses it: the coin stays where it is, its numbers too.
TEST_F(DetectRoute, ACoinOfTheWalletsBankIsRefusedAndStaysWhereItIs) {
  auto coins = Seeded(20, 1, 0);
  brisel::Brisel c = brisel::NewFromData(6, 0, 20, "");
  // The coin gets the numbers the servers hold, so nothing but its place can be the ground for
  // refusing it.
  for (int i = 0; i < 25; ++i) c.SetAn(i, brisel::NumberFromHex(coins[0].ans[i]).value());
  ASSERT_TRUE(wallets::Load(kCtx, "W", false)->SaveCoin(kCtx, c, wallets::kBank));
  const fs::path file = Folder(wallets::kBank) / c.GetIntName();
  net_->ResetCounters();
  const auto answer = Answer(DetectReq, DetectBody({file.string()}));
  EXPECT_EQ(answer["payload"]["code"], 4121) << answer.dump();
  // The message names the root with its links resolved, so the expected text goes through
  // fs::canonical too; a temporary folder reached by a link would not match otherwise.
  EXPECT_EQ(answer["payload"]["message"], "Validation error. items: (0: (data: must lie outside the root folder " +
                                              fs::canonical(root_).string() +
                                              " (links resolved), which holds the wallets and their coins.).).");
  EXPECT_EQ(TotalRequests(), 0);
  EXPECT_TRUE(fs::exists(file));
}

// Errors come by two roads. What shows only when the files are read ends a task, with code and
// message under "data"; what is wrong with the request itself is answered at once, under
// "payload".
TEST_F(DetectRoute, Errors) {
  const std::string coin = Write("c.bin", fixtures::CurrentFile(6, Seeded(30, 1)));
  const std::string empty = Write("empty.zip", fixtures::Zip({}));
  const std::string missing = (user_.path() / "gone.bin").string();
  net_->ResetCounters();
  struct Case {
    const char* name;
    std::string body;
    int64_t code;
    std::string message;
  };
  // The good file stands before the missing one: one unreadable file ends the whole request, and
  // the coins already read are not sent. An empty archive is read without trouble and has an error
  // code of its own, unlike junk that no reader takes.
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
  // The body has two mistakes, a string for the flag and an empty list. The decoding error is the
  // answer, so types are checked before the rules on values.
  EXPECT_EQ(Answer(DetectReq, R"({"fix":"yes","items":[]})")["payload"]["code"], perror::ERROR_DECODE_INPUT_JSON);
}

TEST_F(DetectRoute, UnpackAnswersTheCoinsOfTheData) {
  // The coin is not seeded at a server: unpacking only reads the data, and the zero requests at
  // the end hold it to that.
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
  // The first three fail before a reader sees any bytes; the last two get to the readers. The JSON
  // stack is recognised and then found empty, hence 4125 in the text and not 4123, while the code
  // of the answer is ERROR_UNPACK for both.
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

// --- the reader of the coin inputs of the import, detect and convert routes:
// one request is held, over all its inputs, to what one input may hold ---

std::vector<fixtures::FixtureCoin> Unseeded(uint32_t firstSn, int n) {
  // Serial numbers run on from firstSn, so Unseeded(10, 2) gives coins 10 and 11. No server needs
  // to know them, since the reader only unpacks.
  std::vector<fixtures::FixtureCoin> coins;
  for (int k = 0; k < n; ++k) coins.push_back(fixtures::Coin(firstSn + static_cast<uint32_t>(k), 1, 3));
  return coins;
}

// Drives CoinInputs directly, without a network or a route. The order of the members matters: C++
// initialises them as declared, and inputs_ takes limits_ and a callback that counts in unpacked_,
// so both stand before it.
class CoinInputsTest : public ::testing::Test {
 protected:
  // The fixture files are of the test edition's coin id.
  void SetUp() override { config::COIN_ID = 6; }
  // COIN_ID is shared by the whole program, so the value from before goes back for the tests that
  // follow.
  void TearDown() override { config::COIN_ID = savedCoinID_; }
  std::string Write(const std::string& name, const fixtures::Bytes& bytes) {
    const fs::path p = root_.path() / name;
    // The stream is a temporary: it is closed at the end of this statement, so the bytes are in
    // the file before its path is returned.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }
  static std::string Message(const perror::Error& e) { return e.AsCoded().Message; }

  const uint16_t savedCoinID_ = config::COIN_ID.load();
  testnet::TempRoot root_;
  int unpacked_ = 0;
  unpacker::Limits limits_ = [] {
    unpacker::Limits l;
    l.maxCoins = 3;
    return l;
  }();
  CoinInputs inputs_{[this] { ++unpacked_; }, limits_};
};

TEST_F(CoinInputsTest, FilesAndDataAddUpInInputOrder) {
  auto first = inputs_.AddFile(kCtx, Write("a.bin", fixtures::CurrentFile(6, Unseeded(10, 2))));
  ASSERT_TRUE(first) << first.error().Text();
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ((*first)[1].Sn, 11u);
  const auto data = fixtures::CurrentFile(6, Unseeded(20, 1));
  auto second = inputs_.AddData(kCtx, data);
  ASSERT_TRUE(second) << second.error().Text();
  ASSERT_EQ(second->size(), 1u) << "only the coins of this input";
  EXPECT_EQ(second->front().Sn, 20u);
  EXPECT_EQ(unpacked_, 2) << "one sign of work before each input is unpacked";
  std::vector<uint32_t> sns;
  for (const auto& c : inputs_.Coins()) sns.push_back(c.Sn);
  EXPECT_EQ(sns, (std::vector<uint32_t>{10, 11, 20}));
}

TEST_F(CoinInputsTest, TheRequestAsAWholeIsHeldToTheCoinsOfOneInput) {
  ASSERT_TRUE(inputs_.AddData(kCtx, fixtures::CurrentFile(6, Unseeded(10, 2))));
  // Three coins fit one input, and two more after the first two do not.
  auto over = inputs_.AddFile(kCtx, Write("b.bin", fixtures::CurrentFile(6, Unseeded(20, 2))));
  // 2 + 2 = 4 is over the limit of 3, although the file alone would fit. The whole file is turned
  // away, not just the coin too many.
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().AsCoded().Code, perror::ERROR_UNPACK);
  EXPECT_EQ(Message(over.error()), "Failed to unpack coin: more than 3 coins in one request");
  EXPECT_EQ(inputs_.Coins().size(), 2u) << "a refused input adds nothing";
  // One more coin still fits.
  auto last = inputs_.AddData(kCtx, fixtures::CurrentFile(6, Unseeded(30, 1)));
  // 2 + 1 = 3: the limit itself is allowed, and a refusal does not spoil the reader for later
  // inputs.
  ASSERT_TRUE(last) << last.error().Text();
  EXPECT_EQ(inputs_.Coins().size(), 3u);
}

TEST_F(CoinInputsTest, InputsThatCannotBeReadOrUnpacked) {
  struct Case {
    const char* name;
    std::string path;
    int64_t code;
    std::string prefix;
  };
  fixtures::Bytes big = fixtures::CurrentFile(6, Unseeded(10, 1));
  unpacker::Limits small = limits_;
  // One byte less than the file, so the limit is passed by the least amount possible.
  small.maxInputBytes = big.size() - 1;
  CoinInputs bounded([] {}, small);
  const Case cases[] = {
      {"a missing file", (root_.path() / "none.bin").string(), perror::ERROR_FILESYSTEM, "Failed to read file: "},
      {"a folder", root_.path().string(), perror::ERROR_FILESYSTEM, "Failed to read file: "},
      {"data no reader knows", Write("junk.txt", fixtures::ToBytes("hello, world")), perror::ERROR_UNPACK,
       "Failed to unpack coin: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = inputs_.AddFile(kCtx, c.path);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().AsCoded().Code, c.code);
    // rfind with position 0 finds the prefix only at the very start; the text after it is left
    // open.
    EXPECT_EQ(Message(got.error()).rfind(c.prefix, 0), 0u) << Message(got.error());
  }
  // The missing file and the folder fail while being read, before the callback; the junk text is
  // read, counted and then refused.
  EXPECT_EQ(unpacked_, 1) << "only the file that was read was unpacked";
  auto tooLarge = bounded.AddFile(kCtx, Write("big.bin", big));
  ASSERT_FALSE(tooLarge);
  EXPECT_EQ(tooLarge.error().AsCoded().Code, perror::ERROR_FILESYSTEM);
  EXPECT_TRUE(inputs_.Coins().empty());
  EXPECT_TRUE(bounded.Coins().empty());
}

}  // namespace
}  // namespace bd::api
