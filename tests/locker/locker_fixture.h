#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/brisel/brisel.h"
#include "internal/locker/locker.h"
#include "internal/wallets/flight_record.h"
#include "internal/wallets/lock.h"
#include "internal/wallets/wallet.h"
#include "tests/kolva/commands/command_net.h"

// The locker operations against the local test network: a sender "W" and
// a receiver "R" beside "Default" in a fresh root folder; requests are
// encrypted with an encryption coin of "Default".
namespace bd::locker::testing {

namespace fs = std::filesystem;
using kolva::testing::kCtx;

inline constexpr const char* kCode = "ABC-DEFG";

class LockerNet : public kolva::testing::CommandNet {
 protected:
  void SetUp() override {
    CommandNet::SetUp();
    UseEncryptionCoin();
    ASSERT_TRUE(wallets::CreateWallet(kCtx, "W", "", ""));
    ASSERT_TRUE(wallets::CreateWallet(kCtx, "R", "", ""));
  }

  // Coins that every server holds, filed in the Bank of `wallet` as
  // authentic.
  std::vector<Brisel> Fund(uint8_t den, uint32_t firstSn, int n, const char* wallet = "W") {
    auto coins = Coins(den, firstSn, n);
    auto w = wallets::Load(kCtx, wallet, false);
    EXPECT_TRUE(w);
    for (auto& c : coins) {
      Seed(c);
      EXPECT_TRUE(c.SetPownString(std::string(25, 'p')));
      EXPECT_TRUE(w->SaveCoin(kCtx, c, wallets::kBank));
    }
    // The log takes the new coins in as an adjustment, so that it agrees
    // with the balance before the operation under test.
    auto funded = wallets::Load(kCtx, wallet, true);
    EXPECT_TRUE(funded);
    return coins;
  }

  // A locker operation on a fresh record, its wallet loaded as a store
  // pass loads it.
  Locker LoadedLocker(const char* wallet = "W") {
    Locker l;
    auto w = wallets::Load(kCtx, wallet, true);
    EXPECT_TRUE(w);
    EXPECT_TRUE(w->ReadAllCoinContents(kCtx));
    l.Wallet = std::move(*w);
    return l;
  }

  // Every coin of the loaded wallet, as a pick of its whole balance gives
  // them.
  static std::vector<Brisel> AllCoins(const Locker& l) {
    std::vector<Brisel> all;
    for (const auto& [den, coins] : l.Wallet->CoinsByDenomination) all.insert(all.end(), coins.begin(), coins.end());
    return all;
  }

  // Stores the whole Bank of "W" under the code, as pass 1 does.
  perror::Result<LockerStoreResult> StoreAll(const std::string& code = kCode) {
    const auto lock = wallets::LockWallet("W");
    Locker l = LoadedLocker();
    auto coins = AllCoins(l);
    auto keys = GetLockerIDsFromTransmitCode(kCtx, code);
    EXPECT_TRUE(keys);
    auto out = l.StorePicked(kCtx, coins, *keys, "");
    if (out) out->TransmitCode = code;
    return out;
  }

  // The whole store of `amount` units from "W", as the store route runs it.
  perror::Result<LockerStoreResult> Store(uint64_t amount, const std::string& code = "", std::string tag = "") {
    const auto lock = wallets::LockWallet("W");
    Locker l;
    return l.StoreSum(kCtx, "W", amount, tag, code);
  }

  perror::Result<LockerRemoveResult> RemoveInto(const char* wallet, const std::string& code = kCode) {
    const auto lock = wallets::LockWallet(wallet);
    Locker l;
    return l.Remove(kCtx, wallet, code, "");
  }

  // The coins of a folder, read whole.
  static std::vector<Brisel> Read(const char* wallet, const char* folder) {
    auto w = wallets::Load(kCtx, wallet, false);
    EXPECT_TRUE(w);
    auto got = w->ReadCoinsInFolder(kCtx, folder);
    EXPECT_TRUE(got);
    return got ? got->Coins : std::vector<Brisel>{};
  }
  // The coin files of a folder (a flight's record beside them is none).
  static size_t Count(const char* wallet, const char* folder) { return Entries(wallet, folder, false); }
  // The flight records of a wallet's "Limbo".
  static size_t Records(const char* wallet) { return Entries(wallet, wallets::kLimbo, true); }
  static size_t Entries(const char* wallet, const char* folder, bool records) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(wallets::StoreRoot() / wallet / folder)) {
      n += wallets::IsFlightRecordName(e.path().filename().string()) == records;
    }
    return n;
  }
  // The last transaction of a type in the wallet's log.
  static std::optional<transactions::Transaction> Last(const char* wallet, const char* type) {
    auto w = wallets::Load(kCtx, wallet, true);
    EXPECT_TRUE(w);
    if (!w || !w->Transactions) return std::nullopt;
    for (auto it = w->Transactions->rbegin(); it != w->Transactions->rend(); ++it) {
      if (it->Type == type) return *it;
    }
    return std::nullopt;
  }
  static int64_t Code(const perror::Error& e) { return e.CodeOr(0); }
  static std::string Message(const perror::Error& e) {
    return e.AsProgramError() ? e.AsProgramError()->Message : e.Text();
  }

  // Wraps a command's handler: servers from `first` on answer `status`,
  // after doing the work when `work` is set, without it otherwise.
  void BendFrom(uint8_t group, uint8_t command, int first, uint8_t status, bool work) {
    auto inner = net_->HandlerOf(group, command);
    ASSERT_TRUE(inner);
    net_->Register(group, command, [inner = *inner, first, status, work](testnet::ServerView s,
                                                                           const testnet::Request& r) {
      if (s.index < first) return inner(s, r);
      if (work) (void)inner(s, r);
      return testnet::Answer{status, {}};
    });
  }
};

}  // namespace bd::locker::testing
