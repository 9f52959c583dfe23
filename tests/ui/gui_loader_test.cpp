#include "internal/ui/gui_loader.h"

#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

// The loading of the window module: found beside the executable only, and
// refused with its path named when it is missing, no library, or has no
// entry point.
namespace bd::ui {
namespace {

namespace fs = std::filesystem;

fs::path Self() { return fs::read_symlink("/proc/self/exe"); }

TEST(GuiLoader, LooksForTheModuleBesideTheExecutableOnly) {
  auto path = GuiModulePath();
  ASSERT_TRUE(path.has_value()) << path.error().Text();
  EXPECT_EQ(*path, Self().parent_path() / "libbrisel_gui.so");
}

TEST(GuiLoader, TheModuleBesideTheExecutableGivesItsTableOnce) {
  auto first = Gui();
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  EXPECT_EQ((*first)->abi, guiabi::kAbiVersion);
  auto again = Gui();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *first);
}

class RefusedModule : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "gui-loader-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The error's text, which must name the module's path.
  std::string Refusal(const fs::path& module) {
    auto loaded = LoadGui(module);
    EXPECT_FALSE(loaded.has_value());
    if (loaded) return "";
    const std::string text = loaded.error().Text();
    EXPECT_EQ(text.rfind("the window module " + module.string() + " cannot be loaded: ", 0), 0u) << text;
    return text;
  }
  fs::path dir_;
};

TEST_F(RefusedModule, WhenMissingOrNoLibrary) {
  EXPECT_NE(Refusal(dir_ / "libbrisel_gui.so").find("No such file"), std::string::npos);
  std::ofstream(dir_ / "junk.so") << "no ELF file at all";
  EXPECT_FALSE(Refusal(dir_ / "junk.so").empty());
}

TEST_F(RefusedModule, WhenThePathIsRelative) {
  // Never searched for on the library path or in the working folder.
  EXPECT_NE(Refusal("libbrisel_gui.so").find("not an absolute path"), std::string::npos);
}

TEST_F(RefusedModule, WhenTheLibraryHasNoEntryPoint) {
  // The C library is a shared library that the process has loaded already;
  // a function that no sanitizer runtime intercepts names its file.
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&gnu_get_libc_version), &info), 0);
  ASSERT_NE(info.dli_fname, nullptr);
  const fs::path libc = fs::canonical(info.dli_fname);
  EXPECT_NE(Refusal(libc).find("no entry point"), std::string::npos);
}

}  // namespace
}  // namespace bd::ui
