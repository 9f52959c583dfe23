#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "internal/brisel/brisel.h"
#include "internal/config/config.h"
#include "internal/chat/oldqxmigration/oldqxmigration.h"
#include "internal/chat/oldqxmigration/state.h"
#include "tests/support/log_context.h"

// A fake home folder holding the three older programs' folders, with coin
// files of every kind, files that are no coins and a folder named like a
// coin file:
//
//   BriselWallet/Accounts/Default    Bank: 1.a 2.b 5.c notes.txt 4.d/
//                                    Fracked: 3.d.bin abc.bin e7.txt
//   brisel_manager/Wallets/Default   Bank: c1.bin c2.bin readme.txt x.bin/
//                                    Fracked: c3.bin
//   lumvo_manager/Wallets/Default    Bank: 0.1 and 1 coin, bad.bin
//                                    Fracked: 0.01 coin
//
// Values: 11 coins of the first kind, 3 files of the second, 1.11 coins of
// locker files. Every file is a coin file whose serial number its name
// gives (CoinBytes of SnOf), so a payment tells which files it carried.
namespace bd::chat::oldqxmigration::testing {

namespace fs = std::filesystem;

using ::bd::testlog::kCtx;

// The bytes of a coin file of this wallet's coin id: a coin of 1 under
// the serial number, numbers all zero.
inline std::string CoinBytes(uint32_t sn) {
  const auto b = brisel::NewFromData(config::COIN_ID.load(), 0, sn, std::string(25, 'p')).GetData();
  return std::string(b.begin(), b.end());
}

// A stack of `count` such coins from serial number `first` on.
inline std::string StackBytes(uint32_t first, uint16_t count) {
  brisel::Bytes b = brisel::NewFromData(config::COIN_ID.load(), 0, first, std::string(25, 'p')).GetHeader();
  b[6] = static_cast<uint8_t>(count >> 8);
  b[7] = static_cast<uint8_t>(count);
  for (uint32_t k = 0; k < count; ++k) {
    brisel::NewFromData(config::COIN_ID.load(), 0, first + k, std::string(25, 'p')).AppendContentData(b);
  }
  return std::string(b.begin(), b.end());
}

// The serial number of the coin in a fixture file of that name: one of
// its own for every name (FNV-1a), never below 1000000.
inline uint32_t SnOf(std::string_view name) {
  uint32_t h = 2166136261u;
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  return 1000000 + h % 15000000;
}

// The wallet-internal name of a locker coin of that denomination.
inline std::string LockerName(uint8_t den, uint32_t sn) {
  return brisel::NewFromData(6, den, sn, std::string(25, 'p')).GetIntName();
}

inline const std::string kLocker01 = LockerName(255, 101);   // 0.1 coin
inline const std::string kLocker1 = LockerName(0, 102);      // 1 coin
inline const std::string kLocker001 = LockerName(254, 103);  // 0.01 coin

// A fresh folder outside the root folder, removed afterwards: a home
// folder for the older programs' folders (the take-over reaches nothing in
// the wallet's root folder), or another place of the disk.
class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = (fs::temp_directory_path() / "oldqx-home-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class FakeHome {
 public:
  explicit FakeHome(const fs::path& home) : home_(home) {}

  fs::path QX(const char* folder) const { return home_ / "BriselWallet" / "Accounts" / "Default" / folder; }
  fs::path QX2(const char* folder) const { return home_ / "brisel_manager" / "Wallets" / "Default" / folder; }
  fs::path Locker(const char* folder) const { return home_ / "lumvo_manager" / "Wallets" / "Default" / folder; }

  void Fill() const {
    Write(QX("Bank"), {"1.a", "2.b", "5.c", "notes.txt"});
    fs::create_directories(QX("Bank") / "4.d");
    Write(QX("Fracked"), {"3.d.bin", "abc.bin", "e7.txt"});
    Write(QX2("Bank"), {"c1.bin", "c2.bin", "readme.txt"});
    fs::create_directories(QX2("Bank") / "x.bin");
    Write(QX2("Fracked"), {"c3.bin"});
    Write(Locker("Bank"), {kLocker01, kLocker1, "bad.bin"});
    Write(Locker("Fracked"), {kLocker001});
  }

  static void Write(const fs::path& dir, std::initializer_list<std::string> names) {
    fs::create_directories(dir);
    for (const auto& n : names) std::ofstream(dir / n, std::ios::binary) << Content(n);
  }
  // What Write put in the file.
  static std::string Content(const std::string& name) { return CoinBytes(SnOf(name)); }

  const fs::path& path() const { return home_; }

 private:
  fs::path home_;
};

inline std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The names in a folder, sorted; none when it does not exist.
inline std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it) {
    out.push_back(it->path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Points the take-over at a fake home folder for the life of the guard.
class ScopedHome {
 public:
  explicit ScopedHome(std::optional<std::string> home) : saved_(HOME_OVERRIDE.get()) { HOME_OVERRIDE.set(home); }
  ~ScopedHome() { HOME_OVERRIDE.set(saved_); }

 private:
  std::optional<std::string> saved_;
};

}  // namespace bd::chat::oldqxmigration::testing
