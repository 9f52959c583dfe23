/*
 * Tests the digest helpers: MD5 of text, of raw bytes and of a file, and the hash of a text. The
 * in-memory MD5 is checked against published vectors first, and the file test then uses it as its
 * reference. File tests run in a temporary folder that the fixture creates and removes around each
 * one.
 */
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "internal/utils/utils.h"

namespace bd::utils {
namespace {

// RFC 1321, appendix A.5.
TEST(GetMD5, Rfc1321TestSuite) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [in, md5] : cases) {
    EXPECT_EQ(GetMD5(in), md5) << in;
    const std::string_view s(in);
    // The byte form returns the raw digest, so it is hex encoded to compare with the same expected
    // text.
    EXPECT_EQ(HexEncode(GetMD5Bytes({reinterpret_cast<const uint8_t*>(s.data()), s.size()})), md5) << in;
  }
}

// FIPS 180 examples; an empty text has no hash at all.
TEST(GetHash, Fips180ExamplesAndEmptyText) {
  EXPECT_EQ(GetHash("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(GetHash("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(GetHash(""), "");
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "bd-utils-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and dir_ may be
    // set only afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
};

using GetMD5FileTest = TempDir;

TEST_F(GetMD5FileTest, DigestsTheWholeFile) {
  // Larger than one read buffer, so the digest spans several reads.
  std::string content;
  for (int i = 0; i < 20000; i++) content += "message digest";
  const auto path = dir_ / "coin.bin";
  // The temporary stream closes at the end of this statement, so the 280000 bytes are written
  // before the file is read back.
  std::ofstream(path, std::ios::binary) << content;
  EXPECT_EQ(GetMD5File(path).value(), GetMD5(content));

  std::ofstream(dir_ / "empty", std::ios::binary).flush();
  EXPECT_EQ(GetMD5File(dir_ / "empty").value(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(GetMD5FileTest, OpenAndReadErrorsAreReturned) {
  EXPECT_FALSE(GetMD5File(dir_ / "missing").has_value());
  // A folder opens but cannot be read.
  EXPECT_FALSE(GetMD5File(dir_).has_value());
}

}  // namespace
}  // namespace bd::utils
