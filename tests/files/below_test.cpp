#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "internal/files/files.h"

// Entries reached from a trusted folder level by level, without following
// a link, and never in a fenced-off folder.
namespace bd::files {
namespace {

namespace fs = std::filesystem;

class BelowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "below_test_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // base/a/b/c.bin, d.bin; and a place the links lead to: away/a/b/...
    for (const Path& root : {Base(), Away()}) {
      fs::create_directories(root / "a" / "b");
      Put(root / "a" / "b" / "c.bin", root == Base() ? "base c" : "away c");
      Put(root / "a" / "b" / "d.bin", root == Base() ? "base d" : "away d");
    }
  }
  void TearDown() override { fs::remove_all(dir_); }

  Path Base() const { return dir_ / "base"; }
  Path Away() const { return dir_ / "away"; }
  static void Put(const Path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  static std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }
  Below At(const Path& rel, const Path& notIn = {}) const { return Below{Base(), rel, notIn}; }

  Env& env_ = Posix();
  Path dir_;
};

TEST_F(BelowTest, ListsReadsAndRenamesPlainFiles) {
  fs::create_directories(Base() / "a" / "b" / "folder.bin");
  fs::create_symlink(Base() / "a" / "b" / "c.bin", Base() / "a" / "b" / "link.bin");
  fs::create_hard_link(Base() / "a" / "b" / "d.bin", Base() / "twin.bin");
  Put(Base() / "a" / "b" / "e.bin", "e");
  // Links, folders and files of two names are no plain files.
  EXPECT_EQ(env_.ListFilesBelow(At("a/b")).value(), (std::vector<std::string>{"c.bin", "e.bin"}));
  EXPECT_EQ(Text(env_.ReadBelow(At("a/b/c.bin"), 100).value()), "base c");
  EXPECT_FALSE(env_.ReadBelow(At("a/b/d.bin"), 100)) << "a file that has another name too";
  EXPECT_FALSE(env_.ReadBelow(At("a/b/link.bin"), 100));
  EXPECT_FALSE(env_.ReadBelow(At("a/b/folder.bin"), 100));
  auto big = env_.ReadBelow(At("a/b/c.bin"), 3);
  ASSERT_FALSE(big);
  EXPECT_TRUE(IsTooLarge(big.error())) << big.error().Text();
  EXPECT_FALSE(IsTooLarge(env_.ReadBelow(At("a/b/none.bin"), 3).error()));
  // A rename moves the entry itself; it never replaces.
  ASSERT_TRUE(env_.RenameBelow(At("a/b/link.bin"), dir_ / "moved-link"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "moved-link"));
  EXPECT_EQ(Text(Posix().Read(Base() / "a" / "b" / "c.bin").value()), "base c");
  ASSERT_TRUE(env_.RenameBelow(At("a/b/e.bin"), dir_ / "e"));
  EXPECT_FALSE(env_.RenameBelow(At("a/b/c.bin"), dir_ / "e"));
  EXPECT_TRUE(fs::exists(Base() / "a" / "b" / "c.bin"));
  // Only plain names below the base.
  for (const char* rel : {"", "/a/b", "a/../a/b", "./a/b"}) EXPECT_FALSE(env_.ListFilesBelow(At(rel))) << rel;
}

TEST_F(BelowTest, NoLinkAtAnyLevelIsGoneThrough) {
  const std::vector<Path> levels{"a", "a/b", "a/b/c.bin"};
  for (const Path& level : levels) {
    SCOPED_TRACE(level.string());
    fs::remove_all(Base());
    fs::create_directories(Base());
    // Everything above the level as it is, the level a link to its twin.
    fs::create_directories((Base() / level).parent_path());
    fs::create_symlink(Away() / level, Base() / level);
    EXPECT_FALSE(env_.ReadBelow(At("a/b/c.bin"), 100));
    if (level != "a/b/c.bin") {
      EXPECT_FALSE(env_.ListFilesBelow(At("a/b")));
      EXPECT_FALSE(env_.RenameBelow(At("a/b/c.bin"), dir_ / "taken"));
    }
    EXPECT_EQ(Text(Posix().Read(Away() / "a" / "b" / "c.bin").value()), "away c");
    EXPECT_TRUE(fs::exists(Away() / "a" / "b" / "d.bin"));
  }
  // The base itself may be reached through a link.
  fs::remove_all(Base());
  fs::create_symlink(Away(), Base());
  EXPECT_EQ(Text(env_.ReadBelow(At("a/b/c.bin"), 100).value()), "away c");
}

TEST_F(BelowTest, NothingInTheFencedFolderIsReached) {
  struct Case {
    const char* what;
    Path notIn;
  };
  const std::vector<Case> cases{
      {"the base", Base()},
      {"a folder above the base", dir_},
      {"a level", Base() / "a"},
      {"the last level", Base() / "a" / "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto listed = env_.ListFilesBelow(At("a/b", c.notIn));
    ASSERT_FALSE(listed);
    EXPECT_NE(listed.error().Text().find("lies in " + c.notIn.string()), std::string::npos) << listed.error().Text();
    EXPECT_FALSE(env_.ReadBelow(At("a/b/c.bin", c.notIn), 100));
    EXPECT_FALSE(env_.RenameBelow(At("a/b/c.bin", c.notIn), dir_ / "taken"));
  }
  EXPECT_TRUE(fs::exists(Base() / "a" / "b" / "c.bin"));
  // Elsewhere, or missing, the fence stops nothing.
  for (const Path& notIn : {Away(), dir_ / "none"}) {
    EXPECT_EQ(env_.ListFilesBelow(At("a/b", notIn)).value(), (std::vector<std::string>{"c.bin", "d.bin"}));
  }
}

}  // namespace
}  // namespace bd::files
