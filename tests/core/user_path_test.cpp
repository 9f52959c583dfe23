/*
 * Checks which paths CheckUserPath lets a user name: places outside the root folder pass, made or
 * not, while the root itself, anything beneath it, an empty path and an unresolvable one are
 * refused.
 */
#include "internal/core/user_path.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"
#include "tests/support/temp_root.h"

namespace bd::core {
namespace {

namespace fs = std::filesystem;

// The routes' table (tests/app/user_paths_test.cpp) holds the rule to every
// route; these are the paths at its edges.
TEST(UserPath, TheEdgesOfTheRootFolder) {
  testnet::TempRoot root;
  testnet::TempDir user;
  // The link points to itself, so resolving anything through it ends in ELOOP.
  fs::create_directory_symlink(user.path() / "loop", user.path() / "loop");
  const struct {
    fs::path path;
    bool passes;
  } cases[] = {
      {user.path(), true},
      {user.path() / "not" / "made" / "yet", true},
      {root.path().string() + "-beside", true},
      {root.path().parent_path(), true},
      {"/", true},
      {root.path() / "x" / ".." / ".." / (root.path().filename().string() + "-beside"), true},
      {root.path(), false},
      {root.path() / "not" / "made" / "yet", false},
      {root.path() / ".." / root.path().filename(), false},
      {user.path() / "loop" / "x", false},
      {"", false},
  };
  // The "-beside" cases begin with the root's full text yet pass, so comparing paths as plain
  // string prefixes would fail here.
  for (const auto& c : cases) {
    EXPECT_EQ(CheckUserPath(c.path).has_value(), c.passes) << c.path;
  }
  const auto loop = CheckUserPath(user.path() / "loop" / "x");
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().Text(), "cannot be resolved: Too many levels of symbolic links");
}

}  // namespace
}  // namespace bd::core
