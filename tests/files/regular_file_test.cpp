/*
 * Checks the reader of whole files against real entries in a temporary folder that each test gets
 * new and that is removed afterwards. One test reads files within the size limit, directly and
 * through a link. The other walks a table of paths that must be refused and compares the exact
 * error text, whose first word tells whether the open or the later step failed.
 */
#include "internal/files/regular_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace bd::files {
namespace {

namespace fs = std::filesystem;

class ReadRegularFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "regular-file-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so the folder is known only after this
    // call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Write(const std::string& name, const std::string& content) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before its path is returned.
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return dir_ / name;
  }

  fs::path dir_;
};

TEST_F(ReadRegularFileTest, ReadsARegularFileAndALinkToOne) {
  // The explicit length 5 keeps the zero byte and what follows it; the limit of 5 below is then
  // met exactly and still allowed.
  const auto file = Write("coin.bin", std::string("ab\0cd", 5));
  auto bytes = ReadRegularFile(file, 5);
  ASSERT_TRUE(bytes) << bytes.error().Text();
  EXPECT_EQ(*bytes, (Bytes{'a', 'b', 0, 'c', 'd'}));
  fs::create_symlink(file, dir_ / "link");
  EXPECT_TRUE(ReadRegularFile(dir_ / "link", 5));
  EXPECT_TRUE(ReadRegularFile(Write("empty", ""), 0));
}

TEST_F(ReadRegularFileTest, RefusesWhatIsNoRegularFileOrTooLarge) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  // A socket file, bound and left behind.
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock = (dir_ / "sock").string();
  // sun_path is a fixed array, so an overlong temporary path must stop the test before the copy.
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock.c_str());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const auto big = Write("big", std::string(11, 'x'));

  struct Case {
    fs::path path;
    std::string text;
  };
  const std::vector<Case> cases{
      {dir_ / "fifo", "read " + (dir_ / "fifo").string() + ": not a regular file"},
      {dir_, "read " + dir_.string() + ": not a regular file"},
      {"/dev/zero", "read /dev/zero: not a regular file"},
      {dir_ / "sock", "open " + sock + ": No such device or address"},
      {big, "read " + big.string() + ": larger than 10 bytes"},
      {dir_ / "missing", "open " + (dir_ / "missing").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    auto bytes = ReadRegularFile(c.path, 10);
    ASSERT_FALSE(bytes) << c.path;
    EXPECT_EQ(bytes.error().Text(), c.text);
  }
  ::close(s);
}

}  // namespace
}  // namespace bd::files
