#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/brisel/brisel.h"
#include "internal/config/config.h"
#include "internal/wallets/wallet.h"

// A store in a temporary root folder with one empty wallet "W".
namespace bd::wallets::testing {

namespace fs = std::filesystem;

inline const std::string kPass25(25, 'p');

class WalletTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "wallets_test_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    savedRoot_ = config::ROOT_PATH.get();
    savedCoinID_ = config::COIN_ID.load();
    config::ROOT_PATH.set(root_.string());
    config::COIN_ID = 6;
    ASSERT_TRUE(Init({}));
    ASSERT_TRUE(CreateWallet({}, "W", "", ""));
    w_ = Load({}, "W", false).value();
  }
  void TearDown() override {
    config::ROOT_PATH.set(savedRoot_);
    config::COIN_ID = savedCoinID_;
    fs::remove_all(root_);
  }

  // A number written as 32 hex digits.
  static brisel::Number FromHex(std::string_view hex) { return brisel::NumberFromHex(hex).value(); }

  // A coin with distinct numbers, graded from a pown string.
  static Brisel Coin(uint8_t den, uint32_t sn, const std::string& pown = kPass25) {
    Brisel b = brisel::NewFromData(6, den, sn, pown);
    for (int i = 0; i < brisel::kServers; ++i) {
      char an[33], pan[33];
      std::snprintf(an, sizeof an, "%08x%08x%08x%08x", sn, i, den, 0xA1);
      std::snprintf(pan, sizeof pan, "%08x%08x%08x%08x", sn, i, den, 0xB2);
      b.SetAn(i, FromHex(an));
      b.SetPan(i, FromHex(pan));
    }
    return b;
  }

  // Puts a coin file into a folder of the wallet as the wallet would, and
  // returns the record as indexing would give it.
  Brisel Stored(const Brisel& coin, const std::string& folder, bool withPans = false) {
    EXPECT_TRUE(withPans ? w_.SaveCoinWithPans({}, coin, folder) : w_.SaveCoin({}, coin, folder));
    Brisel c = coin;
    c.Folder = folder;
    c.OrigFilename = coin.GetIntName();
    return c;
  }

  std::vector<std::string> Files(const std::string& folder) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(w_.Root() / folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Coin files under every folder of the wallet.
  size_t AllCoinFiles() const {
    size_t n = 0;
    for (const char* f : kCoinFolders) n += Files(f).size();
    return n;
  }

  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
  static unsigned Mode(const fs::path& p) {
    struct stat st;
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
  }
  static int64_t Code(const perror::Error& e) { return e.CodeOr(0); }
  static std::string Message(const perror::Error& e) {
    return e.AsProgramError() ? e.AsProgramError()->Message : e.Text();
  }

  fs::path root_;
  Wallet w_;

 private:
  std::string savedRoot_;
  uint16_t savedCoinID_ = 0;
};

}  // namespace bd::wallets::testing
