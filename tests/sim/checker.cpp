/*
 * Judges a simulated wallet by comparing its files with the coin servers' ledgers, the payee's
 * memory and the caller's record of the case. The disk is read once into a snapshot, so the rules
 * see the same files, except that file contents are read again when needed. Codes and lost offers
 * are gathered first, then each coin is tallied by whose numbers the servers hold it under, and
 * the rules work from those tallies. A broken rule adds a numbered violation and the check goes
 * on. The wallet's own code, once learned, stays in the caller's record for later checks.
 */
#include "tests/sim/checker.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "internal/config/config.h"
#include "internal/files/files.h"
#include "internal/kolva/kolva_list.h"
#include "internal/kolva/locker_keys.h"
#include "internal/transactions/transactions.h"
#include "internal/wallets/wallet.h"
#include "tests/support/log_context.h"

namespace bd::sim {

namespace {

namespace fs = std::filesystem;
using testnet::kServers;
using testnet::Ledger;
using testnet::Number;
using bd::testlog::kCtx;

// 14 of the 25 servers settle who owns a coin. At 13 the matter is open, so 13 is enough to credit
// a coin in flight to the wallet, and enough to object when others hold a counted coin.
constexpr int kOwned = 14;
constexpr int kMayHold = 13;
// Stands for "no number" in a coin file, so it is left out when numbers are matched.
constexpr Number kZero{};

// The folders whose files keep a coin for the wallet: a coin there is
// counted, waits for its flight, or waits to be powned.
bool Keeps(std::string_view folder) {
  return folder == wallets::kBank || folder == wallets::kFracked || folder == wallets::kLimbo ||
         folder == wallets::kSuspect;
}
// Narrower than Keeps: coins in Limbo and Suspect are still the wallet's to follow up, but not
// part of its balance.
bool Counts(std::string_view folder) { return folder == wallets::kBank || folder == wallets::kFracked; }

// A file that cannot be opened reads as empty, so searches in it find nothing.
std::string Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct CoinFile {
  std::string wallet;
  std::string folder;
  fs::path path;
  brisel::Brisel coin;
};

// What the disk holds, read without the wallet's file layer (which a dead
// process fails).
struct Disk {
  std::vector<CoinFile> coins;       // coin files that read as one coin
  std::vector<fs::path> unreadable;  // files under a coin's name that do not
  std::vector<fs::path> records;     // every other file of "Limbo"
  std::vector<fs::path> logs;        // transaction logs
  std::vector<fs::path> outside;     // every file outside "Limbo"
};

// Sorts the files under the root by their place in the wallet store. One file can land in several
// lists: a coin in Bank is also an outside file.
Disk ReadDisk(const fs::path& root) {
  Disk d;
  // This comes from the configuration, not from `root`; it must lie within `root` for coins to be
  // found.
  const fs::path store = wallets::StoreRoot();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const fs::path p = it->path();
    const std::string name = p.filename().string();
    // A file outside the store gets a path that starts with "..", which is how the two are told
    // apart.
    const fs::path rel = fs::relative(p, store, ec);
    const bool inStore = !ec && !rel.empty() && *rel.begin() != "..";
    ec.clear();
    // rel: <wallet>/<folder>/<file>
    std::vector<std::string> parts;
    if (inStore) {
      for (const auto& part : rel) parts.push_back(part.string());
    }
    const bool inFolder = parts.size() == 3;
    const std::string folder = inFolder ? parts[1] : "";
    // Done before temporary names are dropped, so the search for a leaked code covers temporary
    // files outside Limbo as well.
    if (folder != wallets::kLimbo) d.outside.push_back(p);
    if (parts.size() == 2 && name == "transactions.csv") d.logs.push_back(p);
    if (!inFolder || files::IsTemporaryName(name)) continue;
    const bool coinFolder = std::find_if(wallets::kCoinFolders.begin(), wallets::kCoinFolders.end(),
                                         [&](const char* f) { return folder == f; }) != wallets::kCoinFolders.end();
    if (!coinFolder) continue;
    const std::string bytes = Bytes(p);
    auto read = brisel::NewFromBinary(kCtx, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (read && read->size() == 1) {
      // What the wallet knows of each server's verdict is in the name.
      if (const auto named = brisel::ParseIntName(name)) (void)read->front().SetPownString(std::string(named->PownString));
      // SetPownString above comes first because the coin is moved away here.
      d.coins.push_back({parts[0], folder, p, std::move(read->front())});
    } else if (brisel::ParseIntName(name)) {
      // The name promises a coin but the content is not exactly one.
      d.unreadable.push_back(p);
    } else if (folder == wallets::kLimbo) {
      d.records.push_back(p);
    }
  }
  return d;
}

// The transmit codes a text holds.
std::set<std::string> CodesIn(const std::string& text) {
  // Letters and digits that are easily confused (I, L, O, 0, 1) are not part of the alphabet. The
  // match is not tied to word ends: "XABC-DEFGH" yields ABC-DEFG.
  static const std::regex code("[A-HJKMNP-Z2-9]{3}-[A-HJKMNP-Z2-9]{4}");
  std::set<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), code); it != std::sregex_iterator(); ++it) {
    out.insert(it->str());
  }
  return out;
}

using Keys = std::array<Number, kServers>;
// One key per server, in server order. A code that yields no keys is skipped by the callers.
std::optional<Keys> KeysOf(const std::string& code) {
  auto keys = kolva::GetLockerIDsFromTransmitCode(kCtx, code);
  if (!keys) return std::nullopt;
  Keys out;
  std::copy(keys->begin(), keys->end(), out.begin());
  return out;
}

std::string Name(const Coin& c) { return std::to_string(int{c.first}) + ":" + std::to_string(c.second); }
uint64_t Value(const Coin& c) { return brisel::GetBalancePartByDenominationCode(c.first); }

// How the servers hold one coin.
struct Tally {
  // A server that holds the coin adds to exactly one of the first four counts, and one without it
  // to none, so their sum can be below 25. `known` is counted separately and overlaps them.
  int wallets = 0;  // under the wallet's numbers
  int others = 0;   // under numbers someone else knows
  int retired = 0;  // given up in an exchange
  int nobody = 0;   // under numbers nobody keeps
  int known = 0;    // under numbers any file of the wallet has
};

class Judge {
 public:
  Judge(World& w, Known& known, const Look& look) : w_(w), known_(known), look_(look), disk_(ReadDisk(w.root.path())) {}

  std::vector<Violation> Run() {
    // The order matters: the tally needs the codes, and NothingLost needs both the lost offers and
    // the total that CountedOnce leaves in counted_value_.
    LearnCodes();
    LearnLostOffers();
    TallyCoins();
    CountedOnce();
    NothingLost();
    NoIndexEntries();
    OwnCodeKept();
    if (look_.moment == Moment::AfterHonestRecovery && !look_.cut) NothingWaits();
    // Right after a crash no recovery has run, so there is no asking to judge yet.
    if (look_.moment != Moment::AfterCrash) ExcludedAskedAgain();
    NoOwnedCounterfeit();
    if (look_.cut) {
      for (auto& v : out_) {
        // With a copy cut short, double counting and loss are reported under number 6; the other
        // rules keep their numbers.
        if (v.invariant == 1 || v.invariant == 2) v = {6, "with a copy cut short: " + v.what};
      }
    }
    // Empties the list, so a Judge is good for one run.
    return std::move(out_);
  }

 private:
  void Fail(int invariant, std::string what) { out_.push_back({invariant, std::move(what)}); }

  // The codes the wallet's own files keep, and among them the one it made.
  void LearnCodes() {
    for (const auto& p : disk_.records) {
      for (const auto& code : CodesIn(Bytes(p))) {
        if (known_.codesGiven.contains(code)) continue;
        // The first code that was not given to the wallet is taken as its own, and later checks
        // keep it.
        if (known_.ownCode.empty()) known_.ownCode = code;
        kept_.insert(code);
      }
    }
    // Covers a code that no record shows, as long as the answer names one that the caller did not
    // supply.
    if (!look_.answer.code.empty() && look_.answer.code != kCallersCode && known_.ownCode.empty()) {
      known_.ownCode = look_.answer.code;
    }
  }

  // A conversion whose shard switch the servers took while no offer of
  // theirs reached the wallet (the answers came late, or a kill came before
  // the next stage was on disk): no command asks a server for the offer of
  // a switch it made, so its legacy coins are spent and nothing stands for
  // them. Its record may wait at the switch, the stack of legacy coins
  // beside it, as long as the wallet says why.
  void LearnLostOffers() {
    if (look_.logText.find("no offer came back") == std::string::npos) return;
    std::set<fs::path> names(disk_.records.begin(), disk_.records.end());
    for (const auto& p : disk_.records) {
      fs::path stack = p;
      stack += ".legacy";
      std::error_code ec;
      // Only a record with a non-empty ".legacy" file beside it qualifies; a size that cannot be
      // read rules it out too.
      if (!names.contains(stack) || fs::file_size(stack, ec) == 0 || ec) continue;
      std::istringstream text(Bytes(p));
      bool convert = false, switchStage = true;
      std::vector<Coin> legacy;
      for (std::string line; std::getline(text, line);) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "op") {
          words >> word;
          convert = word == "convert";
        } else if (word == "seeds" || word == "new") {
          // Either word means that the conversion got past the switch, so the exemption no longer
          // applies.
          switchStage = false;
        } else if (word == "legacy") {
          // Read as an int, since a stream would put the character '5' into a uint8_t as 53.
          int den = 0;
          uint32_t sn = 0;
          if (words >> den >> sn) legacy.push_back({static_cast<uint8_t>(den), sn});
        }
      }
      if (!convert || !switchStage || legacy.empty()) continue;
      lostOffer_.insert(legacy.begin(), legacy.end());
      // Both files are excused from the rule that nothing may wait in Limbo.
      mayWait_.insert(p);
      mayWait_.insert(stack);
    }
  }

  // Once the caller has read a result that carries the code, whoever has the code can take the
  // coins, so they no longer count as the wallet's.
  bool OwnCodeLeft() const { return look_.resultRead && !known_.ownCode.empty() && look_.answer.code == known_.ownCode; }

  void TallyCoins() {
    std::vector<Keys> given, mine;
    for (const auto& code : known_.codesGiven) {
      if (auto k = KeysOf(code)) given.push_back(*k);
    }
    if (OwnCodeLeft()) {
      if (auto k = KeysOf(known_.ownCode)) given.push_back(*k);
    }
    for (const auto& code : kept_) {
      // The code was put among the given ones above and must not speak for the wallet as well.
      if (code == known_.ownCode && OwnCodeLeft()) continue;
      if (auto k = KeysOf(code)) mine.push_back(*k);
    }
    std::map<Coin, ChatPayee::Seen> chat;
    if (w_.payee) chat = w_.payee->Known();

    // Coins from the ledgers and from the files together: one that has lost its file is still
    // judged, and so is one that no server holds.
    std::set<Coin> coins;
    for (int i = 0; i < kServers; ++i) {
      for (const auto& e : w_.net->LedgerOf(i).Entries()) coins.insert({e.denomination, e.sn});
    }
    for (const auto& f : disk_.coins) coins.insert({f.coin.Denomination, f.coin.Sn});

    for (const Coin& c : coins) {
      // Kept per server, because a number counts only at the server it belongs to, and a coin may
      // have several files with different numbers.
      std::array<std::set<Number>, kServers> walletNumbers, anyNumbers;
      for (const auto& f : disk_.coins) {
        if (f.coin.Denomination != c.first || f.coin.Sn != c.second) continue;
        for (int i = 0; i < kServers; ++i) {
          // Both the current and the proposed number are accepted, since an interrupted change can
          // leave a server with either.
          for (const Number& n : {f.coin.Ans[i], f.coin.Pans[i]}) {
            if (n == kZero) continue;
            anyNumbers[i].insert(n);
            // Numbers in the remaining coin folders count as known but do not make the coin the
            // wallet's.
            if (Keeps(f.folder)) walletNumbers[i].insert(n);
          }
        }
        if (Counts(f.folder)) counted_[c].push_back(f.path);
        if (f.folder == wallets::kLimbo) inFlight_.insert(c);
      }
      Tally t;
      const auto seen = chat.find(c);
      for (int i = 0; i < kServers; ++i) {
        const auto held = w_.net->LedgerOf(i).Get(c.first, c.second);
        if (!held) continue;
        bool other = false;
        for (const auto& k : given) other = other || k[i] == *held;
        if (seen != chat.end()) {
          // Every set ever sent counts, even from a refused payment, because the payee can still
          // use it.
          for (const auto& sent : seen->second.sent) other = other || sent[i] == *held;
          other = other || (seen->second.drawn && (*seen->second.drawn)[i] == *held);
        }
        bool wallet = walletNumbers[i].contains(*held);
        for (const auto& k : mine) wallet = wallet || k[i] == *held;
        // The order decides where numbers overlap: one that the wallet and someone else both know
        // counts as someone else's, since either could take the coin.
        if (other) {
          ++t.others;
        } else if (w_.net->LedgerOf(i).Retired(c.first, c.second)) {
          ++t.retired;
        } else if (wallet) {
          ++t.wallets;
        } else {
          ++t.nobody;
        }
        // Independent of the choice above, so a server counted under `others` can be counted here
        // too.
        if (anyNumbers[i].contains(*held)) ++t.known;
      }
      tallies_[c] = t;
    }
  }

  void CountedOnce() {
    uint64_t counted = 0;
    uint64_t owned = 0;
    const bool honest = look_.moment == Moment::AfterHonestRecovery;
    for (const auto& [c, t] : tallies_) {
      const bool flying = inFlight_.contains(c);
      // With 13 servers a coin in Limbo is credited to the wallet, while the same coin in Bank
      // alone is not.
      if (t.wallets >= kOwned || (flying && t.wallets >= kMayHold)) owned += Value(c);
      const auto files = counted_.find(c);
      if (files == counted_.end()) continue;
      // Added once however many files there are; the duplicate is reported by itself and does not
      // distort the totals.
      counted += Value(c);
      if (files->second.size() > 1) {
        Fail(1, "coin " + Name(c) + " is counted in " + std::to_string(files->second.size()) + " files");
      }
      if (t.others >= kMayHold) {
        Fail(1, "coin " + Name(c) + " is counted while " + std::to_string(t.others) +
                    " servers hold it under numbers someone else knows");
      }
      // Before an honest recovery a counted coin may still need repair, so the full 14 are
      // demanded only here.
      if (honest && t.wallets < kOwned) {
        Fail(1, "coin " + Name(c) + " is counted, but only " + std::to_string(t.wallets) +
                    " servers hold it under the wallet's numbers");
      }
    }
    counted_value_ = counted;
    // Owning more than is counted is fine, as coins in Limbo are owned but not counted. The
    // reverse means that the balance shows value the servers do not back.
    if (counted > owned) {
      Fail(1, "the wallet counts " + std::to_string(counted) + " units and owns " + std::to_string(owned));
    }
  }

  void NothingLost() {
    uint64_t given = 0;
    for (const auto& [c, t] : tallies_) {
      // Below 14 the coin is not given up as lost.
      if (t.nobody >= kOwned) {
        Fail(2, "coin " + Name(c) + " is lost: " + std::to_string(t.nobody) +
                    " servers hold it under numbers that no file keeps and no one else knows");
      }
      if (t.others >= kOwned) given += Value(c);
    }
    // Until then value may still be in flight, so the sums need not balance.
    if (look_.moment != Moment::AfterHonestRecovery) return;
    uint64_t legacy = 0, spent = 0;
    for (const auto& l : known_.legacy) {
      int knows = 0;
      for (int i = 0; i < kServers; ++i) knows += w_.issuer->KnowsLegacy(i, l.SplitNumber, l.Denomination, l.Sn);
      // A legacy denomination is a face value, not a code: 5 stands for 500000000 units.
      const uint64_t value = uint64_t{l.Denomination} * 100000000;
      // 14 or more: still legacy value. 12 or fewer: spent, if its conversion lost the offer.
      // Exactly 13 goes into neither sum, so its value shows up as missing below.
      if (knows >= kOwned) legacy += value;
      // 13 that still know it would take a switch sent again, and offer.
      else if (knows < kMayHold && lostOffer_.contains({l.Denomination, l.Sn})) spent += value;
    }
    // Value waiting in Limbo is in none of these sums, so it is reported as missing too.
    const uint64_t accounted = counted_value_ + given + legacy + spent;
    if (accounted != known_.valueAtStart) {
      Fail(2, "the case began with " + std::to_string(known_.valueAtStart) + " units; now " +
                  std::to_string(counted_value_) + " are counted, " + std::to_string(given) +
                  " are someone else's and " + std::to_string(legacy) + " are still in legacy coins" +
                  (spent == 0 ? "" : ", " + std::to_string(spent) + " went in a switch whose offer never reached it"));
    }
    if (!known_.booksItself) return;
    for (const auto& log : disk_.logs) {
      int64_t total = 0;
      const std::string text = Bytes(log);
      size_t at = 0;
      while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        // A last line without its line end is still read; `at` then passes the end of the text and
        // the loop stops.
        if (end == std::string::npos) end = text.size();
        // Lines that do not decode as a transaction add nothing.
        if (auto t = transactions::DecodeLine(std::string_view(text).substr(at, end - at))) {
          total += t->Negative ? -static_cast<int64_t>(t->Amount) : static_cast<int64_t>(t->Amount);
          // An adjustment could make the total match while covering up a wrong booking, so it is
          // reported even when the sums agree.
          if (t->Message == "Balance Adjustment" || t->Type == "Adjustment") {
            Fail(2, "the log books a balance adjustment of " + std::to_string(t->Amount) + " units");
          }
        }
        at = end + 2;
      }
      // One wallet holds the case's coins: its log books what it counts.
      if (log.parent_path().filename() == wallets::kDefaultWallet && total != static_cast<int64_t>(counted_value_)) {
        Fail(2, "the log books " + std::to_string(total) + " units, the wallet counts " +
                    std::to_string(counted_value_));
      }
    }
  }

  void NoIndexEntries() {
    for (const auto& f : disk_.coins) {
      // A coin in flight may carry numbers that no server has accepted yet.
      if (f.folder == wallets::kLimbo) continue;
      const Coin c{f.coin.Denomination, f.coin.Sn};
      bool heldAnywhere = false;
      bool allZero = true;
      for (int i = 0; i < kServers; ++i) {
        const Ledger& ledger = w_.net->LedgerOf(i);
        heldAnywhere = heldAnywhere || ledger.Get(c.first, c.second).has_value();
        const Number& an = f.coin.Ans[i];
        if (an == kZero) continue;
        allZero = false;
        // A server the file says failed or did not answer the coin may
        // never have held its number there: the repair renews it.
        if (f.coin.Statuses[i] != config::KOLVA_STATUS_PASS) continue;
        // Asks about the past, not the present: a number that was replaced since is no fault of
        // the file.
        if (!ledger.EverHeld(c.first, c.second, an)) {
          Fail(3, "the file of coin " + Name(c) + " in " + f.folder + " has a number for server " + std::to_string(i) +
                      " that it never held");
          // One report per file is enough. A number was found, so the all-zero check below does
          // not fire as well.
          break;
        }
      }
      if (allZero && heldAnywhere) {
        Fail(3, "the file of coin " + Name(c) + " in " + f.folder + " has all-zero numbers; servers hold the coin");
      }
    }
  }
  void OwnCodeKept() {
    // After the result was read the code is the caller's to show, so none of these places is
    // checked.
    if (known_.ownCode.empty() || look_.resultRead) return;
    const std::string& code = known_.ownCode;
    for (const auto& log : disk_.logs) {
      const std::string text = Bytes(log);
      if (text.find("PutToLocker") != std::string::npos) {
        Fail(4, "a store under the wallet's own code, whose result no caller read, is booked as stored");
      }
    }
    if (look_.logText.find(code) != std::string::npos) Fail(4, "the wallet's own transmit code is in a log line");
    // An answer that reached its caller and failed (one that succeeded
    // carries the code to the caller, whose it then is).
    if (look_.answer.returned && look_.answer.text.find(code) != std::string::npos) {
      Fail(4, "the wallet's own transmit code is in an answer");
    }
    // Transaction logs, coin files and temporary files outside Limbo are all among these.
    for (const auto& p : disk_.outside) {
      if (Bytes(p).find(code) != std::string::npos) Fail(4, "the wallet's own transmit code is in " + p.string());
    }
    for (const auto& p : disk_.records) {
      struct stat st{};
      // The mode must be exactly 0600. It is compared first, so a record that has it need not be
      // read again.
      if (::stat(p.c_str(), &st) == 0 && (st.st_mode & 0777) != 0600 && Bytes(p).find(code) != std::string::npos) {
        Fail(4, "the record that keeps the wallet's own code is not 0600");
      }
    }
  }

  void NothingWaits() {
    for (const auto& f : disk_.coins) {
      // There is no exception for coins; mayWait_ excuses only a record and its stack.
      if (f.folder == wallets::kLimbo) Fail(5, "coin " + Name({f.coin.Denomination, f.coin.Sn}) + " waits in Limbo");
    }
    for (const auto& p : disk_.records) {
      if (!mayWait_.contains(p)) Fail(5, "a record waits in Limbo: " + p.filename().string());
    }
    for (const auto& p : disk_.unreadable) Fail(5, "a file that does not read waits: " + p.filename().string());
    const fs::path pay = w_.root.path() / ".chatpay";
    std::error_code ec;
    if (fs::exists(pay, ec)) {
      // Parsed without exceptions: content that is not valid JSON is passed over and does not end
      // the check.
      const auto j = nlohmann::json::parse(Bytes(pay), nullptr, false);
      // A payment that is present but null means that none is under way.
      if (!j.is_discarded() && j.is_object() && j.contains("payment") && !j["payment"].is_null()) {
        Fail(5, "the billing still has a payment in flight");
      }
    }
  }

  void ExcludedAskedAgain() {
    bool waits = !disk_.records.empty() || !disk_.unreadable.empty();
    for (const auto& f : disk_.coins) waits = waits || f.folder == wallets::kLimbo;
    // With nothing left waiting, the recovery had no need to ask the excluded servers.
    if (!waits) return;
    for (int i = 0; i < kServers; ++i) {
      if (look_.excluded[i] && look_.asked[i] == 0) {
        Fail(7, "the recovery left a flight waiting without asking server " + std::to_string(i) +
                    ", which was excluded when it began");
        // One such server is reported and the rest are left out.
        return;
      }
    }
  }

  void NoOwnedCounterfeit() {
    for (const auto& f : disk_.coins) {
      if (f.folder != wallets::kCounterfeit) continue;
      const Coin c{f.coin.Denomination, f.coin.Sn};
      const auto t = tallies_.find(c);
      // Uses `known` because numbers found only in the Counterfeit file do not enter `wallets`.
      // From 13 servers on, the coin might still be the wallet's and should not have been written
      // off.
      if (t != tallies_.end() && t->second.known >= kMayHold) {
        Fail(8, "coin " + Name(c) + " is in Counterfeit though " + std::to_string(t->second.known) +
                    " servers hold it under numbers the wallet knows");
      }
    }
  }

  World& w_;
  Known& known_;
  const Look& look_;
  const Disk disk_;
  // Codes found in Limbo records, without those that were given to the wallet.
  std::set<std::string> kept_;
  std::set<Coin> lostOffer_;     // legacy coins of such a conversion
  std::set<fs::path> mayWait_;   // its record and stack
  std::map<Coin, Tally> tallies_;
  // The Bank and Fracked files of each coin; more than one means that it is counted twice.
  std::map<Coin, std::vector<fs::path>> counted_;
  std::set<Coin> inFlight_;
  // Stays zero until CountedOnce has run.
  uint64_t counted_value_ = 0;
  std::vector<Violation> out_;
};

}  // namespace

const char* MomentName(Moment m) {
  switch (m) {
    case Moment::AfterCrash: return "after the crash";
    case Moment::AfterRecovery: return "after the recovery";
    case Moment::AfterHonestRecovery: return "after the honest recovery";
  }
  // Reached only by a value outside the enumeration.
  return "?";
}

// Each call reads the disk anew; what carries over from one call to the next is in `known`.
std::vector<Violation> Check(World& w, Known& known, const Look& look) { return Judge(w, known, look).Run(); }

}  // namespace bd::sim
