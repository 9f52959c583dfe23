/*
 * Drives one wallet operation from start to end against the simulated servers. Fund puts coins on
 * disk, in lockers or in memory, gives the servers the matching numbers, and adds their value to
 * the Known that the checker judges by. StartUp then does what a starting process does, Fly runs
 * the operation and turns its result into an Answer, Read confirms a store, and Recover gives
 * unfinished work another chance. The order matters: a chat payment needs the billing that StartUp
 * builds, a conversion needs the legacy coins that Fund keeps, and Read needs the locker that Fly
 * leaves behind.
 */
#include "tests/sim/flights.h"

#include <atomic>
#include <fstream>

#include <nlohmann/json.hpp>

#include "internal/config/config.h"
#include "internal/convert/converter.h"
#include "internal/fix/fix.h"
#include "internal/fix/open_flights.h"
#include "internal/health/health.h"
#include "internal/join/joiner.h"
#include "internal/kolva/kolva_list.h"
#include "internal/kolva/locker_keys.h"
#include "internal/wallets/leftovers.h"
#include "internal/wallets/lock.h"
#include "internal/wallets/wallet.h"
#include "internal/worker/worker.h"
#include "tests/support/log_context.h"

namespace bd::sim {

namespace {

using bd::testlog::kCtx;
using testnet::kServers;

constexpr uint64_t kCoin = 100000000;  // units of 10^-8
constexpr const char* kWallet = wallets::kDefaultWallet;
// The chat server that gets the prompt, and so the payment.
constexpr int kChatServer = 6;
// The debt that the AI payment pays: ten tokens, ten coins of 1.
constexpr int64_t kTokens = 10;
// Fracked coins fail at these servers, spread over the groups of a split.
constexpr std::array<int, 4> kFailing{3, 12, 20, 24};

// Denomination codes.
constexpr uint8_t kOne = 0, kHundred = 2, kTenth = 255, kHundredth = 254;

// Draws a fresh number for each server and seeds the same numbers in the ledgers, so the coin
// starts out authentic at all 25. A number that cannot be drawn throws here, through value().
brisel::Brisel Mint(World& w, uint8_t den, uint32_t sn) {
  brisel::Brisel c = brisel::NewFromData(config::COIN_ID, den, sn, std::string(kServers, 'p'));
  for (int i = 0; i < kServers; ++i) c.SetAn(i, brisel::GeneratePan().value());
  c.Grade();
  (void)w.net->Seed(den, sn, std::span(c.Ans.begin(), c.Ans.end()));  // 25 numbers: it cannot fail
  for (int i = 0; i < kServers; ++i) w.issuer->Hold(i, den, sn);
  return c;
}

// Files the coins in a folder of "Default" and books them as a deposit.
perror::Result<> Deposit(std::span<const brisel::Brisel> coins, const char* folder) {
  // Files come before the booking: a save that fails returns at once, leaving the coins saved so
  // far on disk without a transaction.
  auto wallet = wallets::Load(kCtx, kWallet, true);
  if (!wallet) return std::unexpected(wallet.error());
  for (const auto& c : coins) {
    if (auto ok = wallet->SaveCoin(kCtx, c, folder); !ok) return ok;
  }
  auto booked = wallet->AppendNewTransaction(kCtx, brisel::GetTotalAmount(coins), "Deposit", "sim", "sim", coins, false);
  if (!booked) return std::unexpected(booked.error());
  return {};
}

// The coins go into the locker of `code` at every server, as an honest
// store of their holder puts them there.
perror::Result<> IntoLocker(World& w, std::span<const brisel::Brisel> coins, const std::string& code) {
  // The code yields one locker key per server, and key i goes to server i alone. The first server
  // that does not answer with a full pass ends the call, while those before it keep what they
  // stored.
  auto keys = kolva::GetLockerIDsFromTransmitCode(kCtx, code);
  if (!keys) return std::unexpected(keys.error());
  const auto store = w.net->HandlerOf(8, 82);
  if (!store) return perror::FailPlain("no StoreSum at the servers");
  for (int i = 0; i < kServers; ++i) {
    testnet::Request r;
    r.head.group = 8;
    r.head.command = 82;
    // One number stands for all the coins: the XOR of their numbers at this server. It has to be
    // built anew for each server, as a coin has a different number at each.
    testnet::Number sum{};
    for (const auto& c : coins) {
      r.body.push_back(c.Denomination);
      // The serial goes highest byte first after the one-byte denomination, so 0x4001 is sent as
      // 00 00 40 01. Three coins take 15 bytes, followed by the sum and the locker key.
      for (int shift : {24, 16, 8, 0}) r.body.push_back(static_cast<uint8_t>(c.Sn >> shift));
      for (size_t b = 0; b < sum.size(); ++b) sum[b] ^= c.Ans[i][b];
    }
    r.body.insert(r.body.end(), sum.begin(), sum.end());
    r.body.insert(r.body.end(), (*keys)[i].begin(), (*keys)[i].end());
    // The handler is called directly, so the store does not pass through the wallet's own request
    // code.
    if ((*store)(testnet::ServerView{i, w.net->LedgerOf(i)}, r).status != testnet::kStatusAllPass) {
      return perror::FailPlain("server " + std::to_string(i) + " did not store the coins");
    }
  }
  return {};
}

// The counters of a debt of ten tokens, owed to chat server 0.
perror::Result<> OweTokens() {
  // One counter per server, with the whole debt in entry 0: 10 there and 0 in the other 24.
  std::vector<int64_t> counters(kServers, 0);
  counters[0] = kTokens;
  nlohmann::ordered_json j;
  j["total_tokens_used"] = 0;
  j["tokens_used"] = counters;
  std::ofstream out(billing::BalanceFilePath(), std::ios::binary);
  out << j.dump();
  if (!out) return perror::FailPlain("cannot write the counters");
  return {};
}

// Only the identity is replaced; the other dependencies stay as the billing's defaults.
billing::Deps ChatDeps() {
  billing::Deps d = billing::DefaultDeps();
  // The installation's identity, which the payee does not check.
  d.identity = [](const logger::Context&) -> perror::Result<chat::chatcoin::Brisel> {
    auto id = chat::chatcoin::NewFromData(4242);
    id.SetCoinID(config::COINID_TYPE_CHAT);
    for (auto& an : id.Ans) an = std::string(32, 'a');
    return id;
  };
  return d;
}

// ChatRefused and ChatTakeBack both end in the default, so in either case the payee turns the
// payment down.
ChatPayee::Mode PayeeMode(Kind k) {
  switch (k) {
    case Kind::ChatTaken: return ChatPayee::Mode::Takes;
    case Kind::ChatPartlyTaken: return ChatPayee::Mode::TakesHalf;
    case Kind::ChatUnanswered: return ChatPayee::Mode::TakesSilently;
    default: return ChatPayee::Mode::Refuses;
  }
}

// For operations that return no value: `what` becomes the text on success and is dropped on
// failure, where the error's text takes its place.
Answer Ended(const perror::Result<>& r, std::string what) {
  Answer a;
  a.ok = r.has_value();
  a.text = r ? std::move(what) : r.error().Text();
  return a;
}

// Chosen when no text is passed: a successful result describes itself through its JSON.
template <class T>
Answer Ended(const perror::Result<T>& r) {
  Answer a;
  a.ok = r.has_value();
  a.text = r ? r->Json().dump() : r.error().Text();
  return a;
}

}  // namespace

const char* KindName(Kind k) {
  switch (k) {
    case Kind::Break: return "break";
    case Kind::Join: return "join";
    case Kind::StoreCallersCode: return "store-callers-code";
    case Kind::StoreOwnCode: return "store-own-code";
    case Kind::Remove: return "remove";
    case Kind::Fix: return "fix";
    case Kind::Convert: return "convert";
    case Kind::ChatTaken: return "chat-taken";
    case Kind::ChatRefused: return "chat-refused";
    case Kind::ChatPartlyTaken: return "chat-partly-taken";
    case Kind::ChatUnanswered: return "chat-unanswered";
    case Kind::StoreTakeBack: return "store-take-back";
    case Kind::ChatTakeBack: return "chat-take-back";
  }
  return "?";
}

// StartUp builds the billing by this answer, so it has to name every kind that Fly pays through
// CheckBalance. A kind left out would get an empty Answer there.
bool PaysChat(Kind k) {
  return k == Kind::ChatTaken || k == Kind::ChatRefused || k == Kind::ChatPartlyTaken || k == Kind::ChatUnanswered ||
         k == Kind::ChatTakeBack;
}

bool SplitInFlight(Kind k) { return k != Kind::StoreTakeBack && k != Kind::ChatTakeBack; }

perror::Result<> Flight::Fund(World& w, Known& known) {
  if (auto ok = wallets::Init(kCtx); !ok) return ok;
  // The coin that keys the requests: of a denomination no flight uses.
  const brisel::Brisel key = Mint(w, kHundred, 0x100);
  if (auto ok = Deposit(std::span(&key, 1), wallets::kBank); !ok) return ok;
  // Assigned, not added: the key coin's 100 is the base, and the value of the kind's own coins is
  // added to it below.
  known.valueAtStart = key.GetValue();
  std::vector<brisel::Brisel> coins;
  const char* folder = wallets::kBank;
  switch (kind_) {
    case Kind::Break:
      // Fly asks for half a coin, 50000000 units, which neither this coin of 1 nor the key coin of
      // 100 can meet without being broken.
      coins.push_back(Mint(w, kOne, 0x1000));
      break;
    case Kind::Join:
      // 21 tenths make 2.1 coins: two lots of ten and one over.
      for (uint32_t k = 0; k < 21; ++k) coins.push_back(Mint(w, kTenth, 0x2000 + k));
      break;
    case Kind::StoreCallersCode:
    case Kind::StoreOwnCode:
    case Kind::StoreTakeBack:
      // 1 + 0.1 + 0.01 is 1.11, exactly the sum that Fly stores, so no coin has to be broken for
      // it.
      coins = {Mint(w, kOne, 0x4000), Mint(w, kTenth, 0x4001), Mint(w, kHundredth, 0x4002)};
      // The caller holds this code before the store begins, so whatever reaches its locker counts
      // as possibly someone else's from the start.
      if (kind_ == Kind::StoreCallersCode) known.codesGiven.insert(kCallersCode);
      break;
    case Kind::Remove: {
      const std::vector<brisel::Brisel> stored{Mint(w, kOne, 0x4000), Mint(w, kTenth, 0x4001),
                                               Mint(w, kHundredth, 0x4002)};
      if (auto ok = IntoLocker(w, stored, kCallersCode); !ok) return ok;
      known.codesGiven.insert(kCallersCode);
      // These coins lie in the locker and in no wallet file. They stay out of `coins`, so their
      // value has to be added here and not at the end.
      known.valueAtStart += brisel::GetTotalAmount(stored);
      break;
    }
    case Kind::Fix:
      folder = wallets::kFracked;
      for (uint32_t k = 0; k < 3; ++k) {
        brisel::Brisel c = Mint(w, kOne, 0x5000 + k);
        std::string pown(kServers, 'p');
        for (int i : kFailing) {
          // Changing one byte by XOR with a nonzero value is sure to give a different number. The
          // ledger gets the changed one and the file keeps the old, so the coin is wrong at these
          // four servers and right at the other 21.
          testnet::Number other = c.Ans[i];
          other[0] ^= 0x5A;
          w.net->LedgerOf(i).Set(c.Denomination, c.Sn, other);
          pown[i] = 'f';
        }
        // The marks must agree with the ledgers just changed, and the grade is taken again after
        // them because Mint graded the coin with 25 passes.
        if (auto ok = c.SetPownString(pown); !ok) return ok;
        c.Grade();
        coins.push_back(std::move(c));
      }
      break;
    case Kind::Convert: {
      // 25 + 5 + 5 in coins of the first legacy shard: 35 coins of today.
      const std::pair<uint8_t, uint32_t> legacy[] = {{25, 5000000}, {5, 3000000}, {5, 3000001}};
      for (const auto& [value, sn] : legacy) {
        brisel::Brisel c = brisel::NewFromData(config::COIN_ID, value, sn, "");
        c.SplitNumber = 1;
        for (int i = 0; i < kServers; ++i) c.SetAn(i, brisel::GeneratePan().value());
        if (auto ok = w.issuer->SeedLegacy(1, value, sn, std::span(c.Ans.begin(), c.Ans.end())); !ok) return ok;
        // A legacy coin carries its face value in the denomination byte, so 25 adds 25 * 100000000
        // units.
        known.valueAtStart += uint64_t{value} * kCoin;
        // Kept in memory for Fly to hand to the converter; `coins` stays empty, so nothing is
        // deposited for this kind but the key coin.
        legacy_.push_back(c);
      }
      known.legacy = legacy_;
      // Its caller books what it brings (the import's "Deposit Files").
      known.booksItself = false;
      break;
    }
    case Kind::ChatTaken:
    case Kind::ChatRefused:
    case Kind::ChatPartlyTaken:
    case Kind::ChatUnanswered:
    case Kind::ChatTakeBack:
      // Twelve coins of 1 against a debt of ten leave two that the payment does not need.
      for (uint32_t k = 0; k < 12; ++k) coins.push_back(Mint(w, kOne, 0x3000 + k));
      if (auto ok = OweTokens(); !ok) return ok;
      w.payee = ChatPayee::Install(w.chat->Net(), *w.net, kChatServer, PayeeMode(kind_));
      break;
  }
  // Empty for Remove and Convert, which have added their value above.
  if (!coins.empty()) {
    if (auto ok = Deposit(coins, folder); !ok) return ok;
    known.valueAtStart += brisel::GetTotalAmount(coins);
  }
  return {};
}

void Flight::StartUp(World& w) {
  // A start-up step that fails (the process died) leaves the next one to
  // fail as well; what it left is what the checker judges.
  (void)wallets::Init(kCtx);
  wallets::SweepStore(kCtx);
  // The coin monitor's first pass: a server that is down is excluded.
  kolva::KolvaList.ActivateAll();
  // The list is shared by the whole program, so marks from an earlier run are cleared before the
  // servers that are down now are excluded. This precedes the settling below, which already has
  // servers to ask.
  for (int i = 0; i < kServers; ++i) {
    if (w.transport->Of(i) == testnet::Behaviour::Down) kolva::KolvaList.SetActive(i, false);
  }
  const std::atomic<bool> stop{false};
  (void)fix::SettleOpenFlights(kCtx, stop);  // how many wallets it settled says nothing here
  // A new Billing replaces the one of the process that died, so it starts from what is on disk.
  if (PaysChat(kind_)) {
    billing_ = std::make_unique<billing::Billing>(ChatDeps());
    (void)billing_->Update(kCtx);  // a payment it cannot settle yet waits in its record
  }
}

// Each wallet operation runs under the wallet's lock, held until its case returns. The chat kinds
// take no lock here and leave the work to the billing.
Answer Flight::Fly(World&) {
  switch (kind_) {
    case Kind::Break: {
      const auto lock = wallets::LockWallet(kWallet);
      auto wallet = wallets::Load(kCtx, kWallet, true);
      if (!wallet) return Ended(perror::Result<>(std::unexpected(wallet.error())), "");
      if (auto ok = wallet->ReadAllCoinContents(kCtx); !ok) return Ended(ok, "");
      worker::Worker worker = worker::New(nullptr);
      auto picked = worker.GetCoinsToDealWith(kCtx, *wallet, kCoin / 2);
      if (!picked) return Ended(perror::Result<>(std::unexpected(picked.error())), "");
      return Ended({}, std::to_string(picked->size()) + " coins picked");
    }
    case Kind::Join: {
      const auto lock = wallets::LockWallet(kWallet);
      return Ended(join::JoinWallet(kCtx, nullptr, kWallet), "joined");
    }
    case Kind::StoreCallersCode:
    case Kind::StoreOwnCode:
    case Kind::StoreTakeBack: {
      const auto lock = wallets::LockWallet(kWallet);
      // Kept as a member, unlike the locker in Remove, because Read must confirm the result on the
      // same object after Fly has returned.
      store_ = std::make_unique<locker::Locker>();
      const std::string code = kind_ == Kind::StoreCallersCode ? kCallersCode : "";
      auto stored = store_->StoreSum(kCtx, kWallet, kCoin + kCoin / 10 + kCoin / 100, "sim", code);
      Answer a = Ended(stored);
      // Only a store that succeeded hands its code to the caller.
      if (stored) a.code = stored->TransmitCode;
      return a;
    }
    case Kind::Remove: {
      const auto lock = wallets::LockWallet(kWallet);
      locker::Locker l;
      return Ended(l.Remove(kCtx, kWallet, kCallersCode, "sim"));
    }
    case Kind::Fix: {
      const auto lock = wallets::LockWallet(kWallet);
      return Ended(fix::Fixer(nullptr).Fix(kCtx, kWallet));
    }
    case Kind::Convert: {
      const auto lock = wallets::LockWallet(kWallet);
      convert::Converter converter = convert::New(nullptr);
      return Ended(converter.Convert(kCtx, kWallet, legacy_));
    }
    case Kind::ChatTaken:
    case Kind::ChatRefused:
    case Kind::ChatPartlyTaken:
    case Kind::ChatUnanswered:
    case Kind::ChatTakeBack: {
      Answer a;
      // Without StartUp there is no billing, and the answer stays at its defaults.
      if (!billing_) return a;
      const auto paid = billing_->CheckBalance(kCtx, kChatServer);
      a.ok = paid.has_value();
      // Unavailable servers are told apart as "refused"; an error that carries no code reads as 0
      // and falls under "not paid".
      a.text = paid                                                           ? "paid"
               : paid.error().CodeOr(0) == perror::ERROR_KOLVA_UNAVAILABLE ? "refused"
                                                                              : "not paid";
      return a;
    }
  }
  return {};
}

// `returned` says whether the caller got its answer. Only then is the store confirmed, under the
// wallet's lock; otherwise the locker is dropped unconfirmed. Either way it is gone afterwards, so
// a second call does nothing.
void Flight::Read(bool returned) {
  if (store_ && returned) {
    const auto lock = wallets::LockWallet(kWallet);
    store_->ResultRead(kCtx);
  }
  store_.reset();
}

void Flight::Recover(World&, bool health) {
  if (billing_) (void)billing_->Update(kCtx);  // a payment it cannot settle yet waits in its record
  {
    // The inner block gives the lock back before the health check takes it again below.
    const auto lock = wallets::LockWallet(kWallet);
    // What the fix could not do waits for the next one; the checker judges
    // what is on disk.
    (void)fix::Fixer(nullptr).Fix(kCtx, kWallet);
  }
  // Without `health` the recovery ends with the fix.
  if (!health) return;
  const auto lock = wallets::LockWallet(kWallet);
  (void)health::Healther(nullptr, nullptr).HealthCheck(kCtx, kWallet);
}

}  // namespace bd::sim
