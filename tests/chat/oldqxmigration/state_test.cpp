#include <gtest/gtest.h>

#include "internal/files/files.h"
#include "tests/chat/oldqxmigration/fixture.h"
#include "tests/support/temp_root.h"

// The take-over's state file keeps the paths of paid files that stayed
// where they were byte for byte, whatever bytes their names hold.
namespace bd::chat::oldqxmigration {
namespace {

using testing::FakeHome;
using testing::kCtx;
using testing::ScopedHome;
namespace fs = std::filesystem;

class StateTest : public ::testing::Test {
 protected:
  testnet::TempRoot root_;
  testing::TempFolder homeDir_;
  FakeHome home_{homeDir_.path()};
  ScopedHome scoped_{homeDir_.path().string()};
};

TEST_F(StateTest, PathsOfAnyBytesReadBackUnchanged) {
  const std::vector<std::string> names{
      "c\xff.bin",          // no UTF-8
      "c\xc3.bin",          // a UTF-8 sequence cut short
      "c%41.bin",           // a "%" before hex digits stays a "%"
      "c%.bin",             // and before anything else
      "c\x01\x7f.bin",      // control bytes
      "c\xc3\xbc.bin",      // UTF-8
  };
  State s;
  for (const auto& n : names) s.unmoved.insert((home_.QX2("Bank") / n).string());
  s.creditUnits = 12345;
  ASSERT_TRUE(SaveState(kCtx, s));
  auto back = LoadState(kCtx);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->unmoved, s.unmoved);
  EXPECT_EQ(back->creditUnits, 12345u);
}

TEST_F(StateTest, AnUnmovedFileWhoseNameIsNoUtf8IsNotTakenAgain) {
  FakeHome::Write(home_.QX2("Bank"), {"c\xff.bin", "c2.bin"});
  State s;
  s.unmoved.insert((home_.QX2("Bank") / "c\xff.bin").string());
  ASSERT_TRUE(SaveState(kCtx, s));
  EXPECT_EQ(CheckForQX2Coins(kCtx, GetQX2Folder(kBank)), 1u);
  auto taken = GetQX2Fnames(kCtx, GetQX2Folder(kBank), 2);
  ASSERT_EQ(taken.paths.size(), 1u);
  EXPECT_EQ(taken.paths[0].filename(), "c2.bin");
}

TEST_F(StateTest, AFileThatIsNoStateIsAnError) {
  for (const char* text : {R"({"unmoved":["/h/c%4"],"credit_units":0})", R"({"unmoved":["/h/c%G1"],"credit_units":0})",
                           R"({"unmoved":[1],"credit_units":0})", "{}"}) {
    ASSERT_TRUE(files::Current().WriteWhole(StatePath(), files::AsBytes(text), files::kFileMode));
    EXPECT_FALSE(LoadState(kCtx)) << text;
  }
}

}  // namespace
}  // namespace bd::chat::oldqxmigration
