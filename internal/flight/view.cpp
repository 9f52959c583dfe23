#include "internal/flight/view.h"

#include <map>

#include "internal/files/files.h"
#include "internal/flight/conversion.h"
#include "internal/flight/legacy_stack.h"
#include "internal/flight/take_off.h"

namespace bd::flight {

namespace {

using Names = std::map<CoinKey, std::vector<std::string>>;

// A coin file of the wallet as the flight sees it: the fields of its name
// (statuses from its letters), the numbers of its content.
FileView ReadFile(const Ctx& ctx, const wallets::Wallet& wallet, std::string_view folder, const std::string& name) {
  FileView f;
  auto fields = brisel::ParseIntName(name);
  if (!fields) return f;
  f.coin = brisel::NewFromIntName(*fields, std::string(name));
  f.coin.Folder = std::string(folder);
  f.coin.Grade();
  f.state = FileView::State::Unreadable;
  auto bytes = files::Current().Read(wallet.Root() / folder / name);
  if (!bytes) return f;
  const logger::Context quiet{std::make_shared<const logger::Ilogger>()};
  auto coins = brisel::NewFromBinary(quiet, *bytes);
  (void)ctx;
  if (!coins || coins->size() != 1 || coins->front().Sn != f.coin.Sn ||
      coins->front().Denomination != f.coin.Denomination) {
    return f;
  }
  const Brisel& read = coins->front();
  f.coin.Ans = read.Ans;
  f.coin.Pans = read.Pans;
  f.coin.Flags = read.Flags;
  f.coin.EncryptionType = read.EncryptionType;
  f.coin.ReceiptID = read.ReceiptID;
  f.coin.PasswordHash = read.PasswordHash;
  f.coin.SplitNumber = read.SplitNumber;
  f.coin.StripeNumber = read.StripeNumber;
  f.state = FileView::State::Read;
  return f;
}

bool AllUnasked(std::string_view pown) {
  for (const char ch : pown) {
    if (ch != 'u') return false;
  }
  return true;
}

// The numbers of `file` are the flight's: at every server the copy's number
// or its proposal.
bool IsTheFlights(const Brisel& file, const Brisel& copy) {
  for (int r = 0; r < kServers; ++r) {
    if (file.Ans[r] != copy.Ans[r] && file.Ans[r] != copy.Pans[r]) return false;
  }
  return true;
}

class Reader {
 public:
  Reader(const Ctx& ctx, const wallets::Wallet& wallet) : ctx_(ctx), wallet_(wallet) {}

  perror::Result<> List() {
    auto names = files::Current().List(wallet_.Root() / wallets::kLimbo);
    if (!names) return perror::Fail(names.error());
    for (auto& name : *names) {
      if (files::IsTemporaryName(name)) continue;
      if (wallets::IsFlightRecordName(name)) {
        records_.push_back(name);
        continue;
      }
      if (auto fields = brisel::ParseIntName(name)) names_[{fields->Denomination, fields->Sn}].push_back(name);
    }
    return {};
  }

  // The copy of a coin in "Limbo", taken out of the names left.
  FileView TakeCopy(const CoinKey& key) {
    auto at = names_.find(key);
    if (at == names_.end() || at->second.empty()) return {};
    auto& list = at->second;
    size_t pick = 0;
    for (size_t k = 0; k < list.size(); ++k) {
      auto fields = brisel::ParseIntName(list[k]);
      if (fields && AllUnasked(fields->PownString)) {
        pick = k;
        break;
      }
    }
    const std::string name = list[pick];
    list.erase(list.begin() + static_cast<ptrdiff_t>(pick));
    return ReadFile(ctx_, wallet_, wallets::kLimbo, name);
  }

  // The wallet's files of a coin in "Bank" and "Fracked", read. Their names
  // are listed once a view, from disk: a view read again between the rounds
  // of one settling sees what the rounds before filed, which the wallet's
  // index does not hold. A folder that cannot be listed is taken from the
  // index.
  std::vector<FileView> Balance(const CoinKey& key) {
    if (!balance_) {
      balance_.emplace();
      for (const char* folder : {wallets::kBank, wallets::kFracked}) {
        if (auto names = files::Current().List(wallet_.Root() / folder)) {
          for (auto& name : *names) {
            if (auto fields = brisel::ParseIntName(name)) {
              (*balance_)[{fields->Denomination, fields->Sn}].emplace_back(folder, name);
            }
          }
          continue;
        }
        for (const auto& [den, coins] : wallet_.CoinsByDenomination) {
          for (const auto& c : coins) {
            if (c.Folder == folder) (*balance_)[{c.Denomination, c.Sn}].emplace_back(folder, c.OrigFilename);
          }
        }
      }
    }
    std::vector<FileView> out;
    auto at = balance_->find(key);
    if (at == balance_->end()) return out;
    for (const auto& [folder, name] : at->second) {
      FileView f = ReadFile(ctx_, wallet_, folder, name);
      if (f.Read()) out.push_back(std::move(f));
    }
    return out;
  }

  // A file of the coin in "Sent", to stand in for a copy that does not read.
  FileView Sent(const CoinKey& key) {
    if (!sent_) {
      sent_.emplace();
      auto names = files::Current().List(wallet_.Root() / wallets::kSent);
      if (names) {
        for (auto& name : *names) {
          if (auto fields = brisel::ParseIntName(name)) (*sent_)[{fields->Denomination, fields->Sn}].push_back(name);
        }
      }
    }
    auto at = sent_->find(key);
    if (at == sent_->end()) return {};
    for (const auto& name : at->second) {
      FileView f = ReadFile(ctx_, wallet_, wallets::kSent, name);
      if (f.Read()) return f;
    }
    return {};
  }

  // The wallet's own file of the coin, and the further files of it under
  // the flight's numbers; the own one holds the most of the proposals (an
  // exchange only ever moves a server from the copy's number to its
  // proposal).
  FileView Own(const CoinKey& key, const FileView& copy, std::vector<FileView>& others,
               std::vector<FileView>& unrelated) {
    std::vector<FileView> files = Balance(key);
    if (!copy.Read()) {
      if (files.empty()) return copy.state == FileView::State::Unreadable ? Sent(key) : FileView{};
      FileView own = std::move(files.front());
      // Without the copy, a second file's numbers cannot be told apart:
      // it is left alone.
      return own;
    }
    std::vector<FileView> flights;
    for (auto& f : files) {
      if (IsTheFlights(f.coin, copy.coin)) flights.push_back(std::move(f));
      else unrelated.push_back(std::move(f));
    }
    if (flights.empty()) return {};
    auto proposals = [&](const FileView& f) {
      int n = 0;
      for (int r = 0; r < kServers; ++r) n += copy.coin.Pans[r] != copy.coin.Ans[r] && f.coin.Ans[r] == copy.coin.Pans[r];
      return n;
    };
    size_t best = 0;
    for (size_t k = 1; k < flights.size(); ++k) {
      if (proposals(flights[k]) > proposals(flights[best])) best = k;
    }
    for (size_t k = 0; k < flights.size(); ++k) {
      if (k != best) others.push_back(std::move(flights[k]));
    }
    return std::move(flights[best]);
  }

  FlightView Flight(const std::string& record, const FlightRecord& flight) {
    FlightView v;
    v.record = record;
    v.flight = flight;
    std::map<std::pair<uint8_t, uint32_t>, Brisel> legacy;
    // A stack that is missing says the switch never left (or the flight
    // ended): its coins have no copy. One that does not read leaves them
    // unknown.
    bool legacyUnread = false;
    if (flight.op == FlightOp::Convert) {
      LegacyStack stack = ReadLegacyStack(ctx_, wallet_, record);
      legacyUnread = stack.state == LegacyStack::State::Unreadable;
      for (auto& c : stack.coins) legacy[{c.Denomination, c.Sn}] = std::move(c);
    }
    const bool fresh = NeedsFresh(flight);
    // A break or join that 13 servers decided is fixed at the others with a
    // seed per server, which the plan puts into the record before the fix.
    if (NeedsSeeds(flight)) v.seeds = FreshSeeds();
    v.keys = StoreKeys(flight);
    // A code in the record is one the wallet made that no caller has.
    v.codeLeft = flight.code.empty();
    for (const auto& fc : flight.coins) {
      CoinView c;
      c.coin = fc;
      c.seen.fill(Seen::Silent);
      const CoinKey key{fc.Denomination, fc.Sn};
      if (fc.role == Role::Legacy) {
        auto at = legacy.find(key);
        if (at != legacy.end()) {
          c.copy.state = FileView::State::Read;
          c.copy.coin = at->second;
        } else {
          c.copy.state = legacyUnread ? FileView::State::Unreadable : FileView::State::None;
        }
        v.coins.push_back(std::move(c));
        continue;
      }
      c.copy = TakeCopy(key);
      if (c.copy.state == FileView::State::None && flight.op == FlightOp::Convert &&
          flight.seeds.size() == static_cast<size_t>(kServers) && fc.role == Role::New) {
        std::array<brisel::Number, kServers> seeds{};
        std::copy(flight.seeds.begin(), flight.seeds.end(), seeds.begin());
        // Filed by an earlier settling, whose copy went: its file in the
        // balance holds at each server a number the seeds make.
        FileView seeded;
        seeded.state = FileView::State::Read;
        seeded.coin = SeededNumbers(fc.Denomination, fc.Sn, seeds);
        c.own = Own(key, seeded, c.others, c.unrelated);
        if (c.own.InBalance()) {
          v.coins.push_back(std::move(c));
          continue;
        }
        // A kill between the record of the pick-up and its copies: the
        // record makes them again.
        c.own = {};
        c.others.clear();
        c.unrelated.clear();
        c.copy.state = FileView::State::Read;
        c.copy.coin = PickupCopy(fc.Denomination, fc.Sn, seeds);
      }
      c.own = Own(key, c.copy, c.others, c.unrelated);
      if (fresh) c.fresh = FreshNumbers();
      v.coins.push_back(std::move(c));
    }
    return v;
  }

  FlightView Loose() {
    FlightView v;
    for (auto& [key, names] : names_) {
      for (const auto& name : names) {
        CoinView c;
        c.coin = {key.first, key.second, Role::New};
        c.seen.fill(Seen::Silent);
        c.copy = ReadFile(ctx_, wallet_, wallets::kLimbo, name);
        std::vector<FileView> own = Balance(key);
        if (!own.empty()) c.own = std::move(own.front());
        v.coins.push_back(std::move(c));
      }
    }
    return v;
  }

  const Ctx& ctx_;
  const wallets::Wallet& wallet_;
  std::vector<std::string> records_;
  Names names_;
  std::optional<Names> sent_;
  std::optional<std::map<CoinKey, std::vector<std::pair<std::string, std::string>>>> balance_;  // folder, name
};

std::optional<FlightRecord> ReadRecord(const wallets::Wallet& wallet, const std::string& name) {
  auto bytes = files::Current().Read(wallet.Root() / wallets::kLimbo / name);
  if (!bytes) return std::nullopt;
  return wallets::ParseFlightRecord(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

}  // namespace

perror::Result<OpenFlights> ReadOpenFlights(const Ctx& ctx, const wallets::Wallet& wallet) {
  Reader reader(ctx, wallet);
  if (auto ok = reader.List(); !ok) {
    logger::L(ctx).Errorf("Failed to list Limbo of wallet %s: %s", wallet.Name, ok.error().Text());
    return perror::Fail(ok.error());
  }
  OpenFlights out;
  for (const auto& name : reader.records_) {
    auto record = ReadRecord(wallet, name);
    if (!record) {
      logger::L(ctx).Warnf("The flight record %s does not read", name);
      out.unread.push_back(name);
      continue;
    }
    out.flights.push_back(reader.Flight(name, *record));
  }
  out.loose = reader.Loose();
  return out;
}

std::optional<FlightView> ReadFlight(const Ctx& ctx, const wallets::Wallet& wallet, const std::string& record) {
  Reader reader(ctx, wallet);
  if (!reader.List()) return std::nullopt;
  auto parsed = ReadRecord(wallet, record);
  if (!parsed) return std::nullopt;
  return reader.Flight(record, *parsed);
}

}  // namespace bd::flight
