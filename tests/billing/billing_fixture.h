#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "internal/billing/billing.h"
#include "internal/chat/tarnelvaults/tarnelvaults.h"
#include "internal/files/files.h"
#include "internal/kolva/kolva_list.h"
#include "internal/wallets/flight_record.h"
#include "internal/wallets/wallet.h"
#include "tests/chatkolva/chat_fixture.h"
#include "tests/support/chat_ai_commands.h"
#include "tests/support/service_commands.h"
#include "tests/support/testnet.h"

// The local coin network and the local chat network with its AI service,
// which checks and takes the coins it is paid with; a root folder with the
// wallet "Default", the identity coin in ".chat.id.bin" (known to every
// chat server) and a billing of its own.
namespace bd::billing::testing {

namespace fs = std::filesystem;
using chatkolva::testing::kCtx;

inline constexpr uint32_t kMe = 4242;

// A chat server's answer that comes after the wallet's time-out (the
// fixture's 5 s, which every other answer beats on a busy machine): held
// ten minutes, or until the network stops, so that no lag brings it in time.
inline testnet::chat::Faults AnswerAfterTheTimeOut() { return {.delay = std::chrono::minutes(10)}; }

class BillingTest : public chatkolva::testing::ChatNetTest {
 protected:
  void SetUp() override {
    ChatNetTest::SetUp();
    if (HasFatalFailure()) return;
    // The chat servers' answers have 5 s (a payment goes to one server,
    // and its answer beats that on a busy machine): a payment whose answer
    // never comes costs no more.
    config::DEFAULT_TIMEOUT_MULT = 50;
    savedCoinID_ = config::COIN_ID.load();
    config::COIN_ID = 6;
    auto coins = testnet::Network::Start();
    ASSERT_TRUE(coins) << coins.error().Text();
    coinNet_ = std::move(*coins);
    // The take-back of a payment without answer finds its proposals.
    testnet::RegisterServiceCommands(*coinNet_);
    kolva::KolvaList.UsePrivateList(coinNet_->Addresses());
    kolva::KolvaList.ActivateAll();
    ASSERT_TRUE(wallets::Init(kCtx));
    ai_ = testnet::chat::AiService::Install(*net_, coinNet_.get());
    id_ = Coin(kMe);
    const auto data = id_.GetData();
    ASSERT_TRUE(data);
    ASSERT_TRUE(files::Current().WriteWhole(root_ / chat::chatcoin::kIDCoinFileName, *data, 0600));
    // The identity coin is the one of this root folder.
    chat::tarnelvaults::ResetForTest();
    billing_ = std::make_unique<Billing>(DefaultDeps());
  }
  void TearDown() override {
    billing_.reset();
    chat::tarnelvaults::JoinBackground();
    chat::tarnelvaults::ResetForTest();
    coinNet_.reset();
    config::COIN_ID = savedCoinID_;
    ChatNetTest::TearDown();
  }

  // n coins of one denomination in "Default"'s Bank, known to every coin
  // server.
  void Fund(int n, uint8_t den = 0, uint32_t firstSn = 5000) {
    auto w = wallets::Load(kCtx, wallets::kDefaultWallet, false);
    ASSERT_TRUE(w);
    for (int k = 0; k < n; ++k) {
      brisel::Brisel c = brisel::NewFromData(6, den, firstSn + static_cast<uint32_t>(k), std::string(25, 'p'));
      for (int i = 0; i < testnet::kServers; ++i) c.SetAn(i, brisel::GeneratePan().value());
      c.Grade();
      ASSERT_TRUE(coinNet_->Seed(den, c.Sn, c.Ans));
      ASSERT_TRUE(w->SaveCoin(kCtx, c, wallets::kBank));
    }
    // Booked as the deposit they are, so that the log adds up to the
    // balance without an adjustment.
    const uint64_t units = static_cast<uint64_t>(n) * brisel::GetBalancePartByDenominationCode(den);
    ASSERT_TRUE(w->InitTransactionsFile(kCtx));
    ASSERT_TRUE(w->DoAppendTransaction(kCtx, transactions::New(units, "Deposit", "Deposit", "", "fund-" +
                                                               std::to_string(den) + "-" + std::to_string(firstSn))));
  }

  // An empty wallet "Default", no payment record and a fresh AI service,
  // for a new billing.
  void StartOver() {
    std::error_code ec;
    fs::remove_all(root_ / "Wallets", ec);
    fs::remove(root_ / ".chatpay", ec);
    ASSERT_TRUE(wallets::Init(kCtx));
    ai_ = testnet::chat::AiService::Install(*net_, coinNet_.get());
    Restart();
  }

  // No coin counted in the balance is one that a chat server can take.
  void ExpectNoTakeableCoinCounted(const char* when) {
    SCOPED_TRACE(when);
    auto w = wallets::Load(kCtx, wallets::kDefaultWallet, true);
    ASSERT_TRUE(w);
    for (const char* folder : {wallets::kBank, wallets::kFracked}) {
      auto in = w->ReadCoinsInFolder(kCtx, folder);
      ASSERT_TRUE(in);
      for (const auto& c : in->Coins) EXPECT_FALSE(ai_->CanTake(c.Denomination, c.Sn)) << folder << " " << c.Sn;
    }
  }

  // A debt of ten paid with ten coins whose fate stays unknown: the prompt's
  // chat server answers after the wallet's time-out and no coin server can
  // be asked. The coins' copies wait in "Limbo", proposing the fresh numbers
  // of their take-back.
  void PayIntoAnOutage() {
    Fund(10);
    WriteFile(Counters({{0, 10}}));
    Fault(6, AnswerAfterTheTimeOut());
    for (int i = 0; i < testnet::kServers; ++i) coinNet_->SetFaults(i, {.refuse = true});
    EXPECT_FALSE(billing_->CheckBalance(kCtx, 6));
  }

  void WriteFile(const std::string& text) {
    std::ofstream(root_ / kBalanceFileName, std::ios::binary) << text;
  }
  std::string ReadFile() {
    std::ifstream in(root_ / kBalanceFileName, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Counters as the file holds them: the given ones, the others 0.
  static std::string Counters(std::map<int, int64_t> set, int64_t total = 0) {
    std::vector<int64_t> c(kServers, 0);
    for (auto [i, v] : set) c[i] = v;
    nlohmann::ordered_json j;
    j["total_tokens_used"] = total;
    j["tokens_used"] = c;
    return j.dump();
  }
  static std::string Zeros(int64_t total) {
    return "{\"total_tokens_used\":" + std::to_string(total) +
           ",\"tokens_used\":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}";
  }

  // The billing's record of payments and counted answers; null when there
  // is none.
  nlohmann::json Record() {
    std::ifstream in(root_ / ".chatpay", std::ios::binary);
    if (!in) return nullptr;
    return nlohmann::json::parse(in);
  }
  // A new billing on the same folder, as after a restart.
  void Restart() { billing_ = std::make_unique<Billing>(DefaultDeps()); }

  // Coin files in a folder of "Default" (a flight record is none).
  // The coins in a folder of "Default", read.
  std::vector<brisel::Brisel> Read(const char* folder) {
    auto w = wallets::Load(kCtx, wallets::kDefaultWallet, false);
    if (!w) return {};
    auto in = w->ReadCoinsInFolder(kCtx, folder);
    if (!in) return {};
    return in->Coins;
  }
  size_t CoinsIn(const char* folder) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(root_ / "Wallets" / wallets::kDefaultWallet / folder, ec);
         !ec && it != fs::directory_iterator(); ++it) {
      if (!wallets::IsFlightRecordName(it->path().filename().string())) ++n;
    }
    return n;
  }
  uint64_t BankUnits() { return wallets::Load(kCtx, wallets::kDefaultWallet, true).value().Balance; }
  int TotalPayments() {
    int n = 0;
    for (int i = 0; i < kServers; ++i) n += ai_->Payments(i);
    return n;
  }
  std::vector<transactions::Transaction> ChatPays() {
    auto w = wallets::Load(kCtx, wallets::kDefaultWallet, true);
    std::vector<transactions::Transaction> out;
    for (const auto& t : w.value().Transactions.value_or(std::vector<transactions::Transaction>{})) {
      if (t.Type == kPayType) out.push_back(t);
    }
    return out;
  }

  // The lines of "Default"'s log as written: read from the file, so that
  // reading adds no line of its own.
  std::vector<transactions::Transaction> LogAsWritten() {
    std::ifstream in(root_ / "Wallets" / wallets::kDefaultWallet / "transactions.csv", std::ios::binary);
    std::vector<transactions::Transaction> out;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (auto t = transactions::DecodeLine(line)) out.push_back(std::move(*t));
    }
    return out;
  }
  // Whatever left the balance was booked as what it was, once: the log was
  // never brought to the balance by an adjustment, and its lines add up to
  // the balance.
  void ExpectTheLogBooksWhatLeft(const char* when) {
    SCOPED_TRACE(when);
    int64_t running = 0;
    for (const auto& t : LogAsWritten()) {
      EXPECT_NE(t.Type, "Adjustment") << t.Message << " of " << t.Amount;
      running += t.Negative ? -static_cast<int64_t>(t.Amount) : static_cast<int64_t>(t.Amount);
    }
    EXPECT_EQ(running, static_cast<int64_t>(BankUnits()));
  }

  int savedCoinID_ = 0;
  chat::chatcoin::Brisel id_;
  std::unique_ptr<testnet::Network> coinNet_;
  std::shared_ptr<testnet::chat::AiService> ai_;
  std::unique_ptr<Billing> billing_;
};

}  // namespace bd::billing::testing
