/*
 * Checks that OpenFolder refuses a plain file and a missing path, and hands an existing folder to
 * xdg-open as one absolute path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/ui/folder.h"
#include "tests/ui/fake_xdg_open.h"

namespace bd::ui {
namespace {

namespace fs = std::filesystem;

TEST(OpenFolder, OnlyAnExistingFolderByItsAbsolutePath) {
  uitest::FakeXdgOpen xdg;
  const fs::path dir = fs::temp_directory_path() / ("bd-folder-" + std::to_string(::getpid()));
  fs::create_directories(dir / "-n");
  std::ofstream(dir / "plain") << "x";

  EXPECT_FALSE(OpenFolder({}, dir / "plain"));
  EXPECT_FALSE(OpenFolder({}, dir / "missing"));
  const fs::path cwd = fs::current_path();
  // The relative "-n" is found only from inside dir, and the old working folder is restored before
  // dir is removed.
  fs::current_path(dir);
  // A folder named like an option reaches xdg-open as a path.
  ASSERT_TRUE(OpenFolder({}, "-n"));
  fs::current_path(cwd);
  const auto lines = xdg.WaitForLines(3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "1");
  EXPECT_EQ(lines[1], (dir / "-n").string());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace bd::ui
