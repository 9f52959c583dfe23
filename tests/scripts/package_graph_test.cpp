/*
 * Runs the package check script through a shell on a repository folder and judges it by its exit
 * status and printed text. One test points it at the real source tree. The others build a small
 * tree in a temporary folder that starts out consistent, then either check it as it is or change
 * one thing and look for the message that change should bring. The tree is written by plain file
 * helpers, and their order matters: writing a package resets its source file, while adding an
 * include appends to it.
 */
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

// scripts/check-package-graph on this repository and on small made-up
// ones: every package's DEPS name exactly the packages its sources
// include, the packages form no loop, and each includes only packages of
// a lower level than its own on docs/architecture.md.
namespace bd::scripts {
namespace {

namespace fs = std::filesystem;

// A status of -1 means that there is no exit status: the shell could not be started, or it did not
// exit normally.
struct Checked {
  int status = -1;
  std::string out;
};

Checked Check(const fs::path& repository) {
  // Standard error is joined to the output, so a failed expectation can print everything the
  // script said.
  const std::string command = std::string("bash '") + BD_CHECK_PACKAGE_GRAPH + "' '" + repository.string() + "' 2>&1";
  Checked c;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return c;
  char buf[4096];
  // Read to the end before pclose, or a script with more output than the pipe holds could not
  // finish writing.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) c.out.append(buf, n);
  const int status = ::pclose(p);
  // pclose gives a wait status, not an exit code, so it has to be unpacked before it can be
  // compared with 0 or 1.
  c.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return c;
}

TEST(PackageGraph, ThisRepositoryIsTrue) {
  const Checked c = Check(BD_SOURCE_DIR);
  EXPECT_EQ(c.status, 0) << c.out;
}

// Three packages, low <- mid <- top, and the program on top of them.
class PackageGraphCheck : public ::testing::Test {
 public:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so it needs a buffer that can be changed.
    std::string pattern = (fs::temp_directory_path() / "bd-graph-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    Package("low", "");
    Package("mid", "low");
    Package("top", "mid low");
    Include("mid", "low");
    Include("top", "mid");
    Include("top", "low");
    Write("app/CMakeLists.txt", "target_link_libraries(brisel_app PUBLIC top fmt::fmt)\n");
    Write("app/main.cpp", "#include \"internal/top/top.h\"\n");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void Write(const std::string& file, const std::string& text) {
    fs::create_directories((dir_ / file).parent_path());
    // Replaces any earlier content. The temporary stream closes at the end of the statement, so
    // the script sees the whole text.
    std::ofstream(dir_ / file) << text;
  }
  void Package(const std::string& name, const std::string& deps) {
    // Threads::Threads has no folder under internal/ and no include here, yet the tree must pass:
    // the check has to pass over outside libraries.
    Write("internal/" + name + "/CMakeLists.txt",
          "# A package.\nbd_package(" + name + "\n  SOURCES " + name + ".cpp\n  DEPS " + deps +
              " Threads::Threads)\n");
    Write("internal/" + name + "/" + name + ".h", "#pragma once\n");
    // Calling this again for a package drops the includes added to it since.
    Write("internal/" + name + "/" + name + ".cpp", "#include \"internal/" + name + "/" + name + ".h\"\n");
  }
  void Include(const std::string& from, const std::string& to) {
    std::ofstream(dir_ / "internal" / from / (from + ".cpp"), std::ios::app)
        << "#include \"internal/" << to << "/" << to << ".h\"\n";
  }

  fs::path dir_;
};

TEST_F(PackageGraphCheck, ATrueGraphPasses) {
  const Checked c = Check(dir_);
  EXPECT_EQ(c.status, 0) << c.out;
  // The program counts as the fourth package; the includes are mid to low, top to mid, top to low,
  // and app to top.
  EXPECT_NE(c.out.find("4 packages, 4 includes between them, no loop"), std::string::npos) << c.out;
}

TEST_F(PackageGraphCheck, EachDifferenceAndLoopIsNamed) {
  struct Case {
    const char* what;
    // The lambdas reach the fixture through a reference to this class, so the helpers they call
    // must be public.
    void (*change)(PackageGraphCheck&);
    const char* said;
  };
  const Case cases[] = {
      {"an include without its link", [](PackageGraphCheck& r) { r.Include("low", "top"); },
       "low (internal/low) includes top but does not list it in its DEPS"},
      {"a link that nothing includes", [](PackageGraphCheck& r) { r.Package("low", "mid"); },
       "low (internal/low) lists mid in its DEPS but includes none of its headers"},
      {"a loop", [](PackageGraphCheck& r) {
         // The DEPS are changed along with the include, so the two agree and the loop low, top,
         // mid, low is what remains to report.
         r.Package("low", "top");
         r.Include("low", "top");
       },
       "the packages include each other in a loop"},
      {"an include from a header", [](PackageGraphCheck& r) {
         // No source includes extra.h, so the script has to read headers themselves.
         r.Write("internal/low/extra.h", "#pragma once\n#include \"internal/mid/mid.h\"\n");
       },
       "low (internal/low) includes mid but does not list it in its DEPS"},
      {"the program's own links", [](PackageGraphCheck& r) {
         r.Write("app/CMakeLists.txt", "target_link_libraries(brisel_app PUBLIC top mid)\n");
       },
       "brisel_app (app) lists mid in its DEPS but includes none of its headers"},
      {"a level not below", [](PackageGraphCheck& r) {
         // The starting tree has no such page. Here mid and low share level 0, and 0 is not below
         // 0.
         r.Write("docs/architecture.md", "| level | packages |\n|---|---|\n| 0 | `low` `mid` |\n| 1 | `top` |\n"
                                          "| 2 | `brisel_app` |\n");
       },
       "mid (level 0) includes low (level 0): not below it in docs/architecture.md"},
      {"a package the page leaves out", [](PackageGraphCheck& r) {
         r.Write("docs/architecture.md", "| 0 | `low` |\n| 1 | `mid` |\n| 3 | `brisel_app` |\n");
       },
       "top (internal/top) has no level in docs/architecture.md"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh tree; the fixture's own TearDown removes the last one.
    TearDown();
    SetUp();
    // Shows that the tree passed before the change, so a later failure comes from the change.
    ASSERT_EQ(Check(dir_).status, 0) << c.what;
    c.change(*this);
    const Checked after = Check(dir_);
    EXPECT_EQ(after.status, 1) << c.what << "\n" << after.out;
    EXPECT_NE(after.out.find(c.said), std::string::npos) << c.what << "\n" << after.out;
  }
}

TEST_F(PackageGraphCheck, LevelsThatHoldPass) {
  Write("docs/architecture.md",
        "| level | packages |\n|---|---|\n| 0 | `low` |\n| 1 | `mid` |\n| 2 | `top` |\n| 3 | `brisel_app` |\n");
  const Checked c = Check(dir_);
  EXPECT_EQ(c.status, 0) << c.out;
}

}  // namespace
}  // namespace bd::scripts
