#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "tests/support/service_commands.h"
#include "tests/support/verdicts.h"

// Change: ShowChange opens a session and offers free serial numbers of the
// neighbouring denomination; Break gives ten of them for one coin of the
// denomination above, Join one for ten coins of the denomination below.
// Both check every coin they are given and then use the session up.
namespace bd::testnet {

namespace {

using namespace service;

constexpr uint8_t kGroupChange = 9;
constexpr uint8_t kShowChange = 91;
constexpr uint8_t kBreak = 92;
constexpr uint8_t kJoin = 93;
constexpr uint8_t kOpBreak = 1;
constexpr uint8_t kOpJoin = 2;

constexpr size_t kShowChangeSize = 6;
constexpr size_t kRecord = 21;  // denomination, serial number, number
constexpr size_t kExchangeSize = 4 + 11 * kRecord;
constexpr size_t kTen = 10;
// Serial numbers on offer are the first free ones from here.
constexpr uint32_t kPoolStart = 0x00E00000;
constexpr size_t kOffered = 20;

struct Session {
  uint8_t op = 0;
  uint8_t denomination = 0;  // of the coin broken or the coins joined
  uint8_t target = 0;        // of the coins offered
  std::set<uint32_t> offered;
};

struct ChangeDesk {
  std::mutex mu;
  std::array<std::map<uint32_t, Session>, kServers> sessions;
};

// The codes run 248..255 (10^-8..10^-1), then 0..6 (1..10^6).
std::optional<uint8_t> Neighbour(uint8_t den, uint8_t op) {
  if (!ValidDenomination(den)) return std::nullopt;
  if (op == kOpBreak && den != 248) return static_cast<uint8_t>(den - 1);
  if (op == kOpJoin && den != 6) return static_cast<uint8_t>(den + 1);
  return std::nullopt;
}

struct Entry {
  Coin coin;
  Number number;
};

Entry ReadEntry(const uint8_t* p) { return {ReadCoin(p), ReadNumber(p + 5)}; }

bool Holds(const Ledger& ledger, const Entry& e) { return ledger.Get(e.coin.first, e.coin.second) == e.number; }

// The session of a request, taken out of the desk: whatever happens, an
// exchange uses its session up.
std::optional<Session> TakeSession(ChangeDesk& desk, int server, const Bytes& body, uint8_t op) {
  auto& mine = desk.sessions[server];
  const auto it = mine.find(ReadBe32(body.data()));
  if (it == mine.end()) return std::nullopt;
  Session s = std::move(it->second);
  mine.erase(it);
  if (s.op != op) return std::nullopt;
  return s;
}

// True when `e` names a free serial number of the session's offer.
bool FreshOffered(const Ledger& ledger, const Session& s, const Entry& e) {
  return e.coin.first == s.target && s.offered.contains(e.coin.second) &&
         !ledger.Get(e.coin.first, e.coin.second);
}

}  // namespace

void RegisterChangeCommands(Network& net) {
  auto desk = std::make_shared<ChangeDesk>();

  net.Register(kGroupChange, kShowChange, [desk](ServerView s, const Request& r) {
    if (r.body.size() != kShowChangeSize) return Answer{kStatusInvalidLength, {}};
    Session session{r.body[4], r.body[5], 0, {}};
    const auto target = Neighbour(session.denomination, session.op);
    if (!target) return Answer{service::kStatusFail, {}};
    session.target = *target;
    Bytes offer{session.target};
    for (uint32_t sn = kPoolStart; session.offered.size() < kOffered; ++sn) {
      if (s.ledger.Get(session.target, sn)) continue;
      session.offered.insert(sn);
      AppendBe32(offer, sn);
    }
    std::lock_guard lock(desk->mu);
    desk->sessions[s.index][ReadBe32(r.body.data())] = std::move(session);
    return Answer{kStatusSuccess, std::move(offer)};
  });

  net.Register(kGroupChange, kBreak, [desk](ServerView s, const Request& r) {
    if (r.body.size() != kExchangeSize) return Answer{kStatusInvalidLength, {}};
    std::lock_guard lock(desk->mu);
    const auto session = TakeSession(*desk, s.index, r.body, kOpBreak);
    if (!session) return Answer{kStatusAllFail, {}};
    const Entry old = ReadEntry(r.body.data() + 4);
    bool ok = old.coin.first == session->denomination && Holds(s.ledger, old);
    std::set<uint32_t> sns;
    std::vector<Entry> fresh;
    for (size_t k = 0; k < kTen; ++k) {
      fresh.push_back(ReadEntry(r.body.data() + 4 + (k + 1) * kRecord));
      ok = ok && FreshOffered(s.ledger, *session, fresh.back()) && sns.insert(fresh.back().coin.second).second;
    }
    if (!ok) return Answer{kStatusAllFail, {}};
    s.ledger.Retire(old.coin.first, old.coin.second);
    for (const auto& e : fresh) s.ledger.Set(e.coin.first, e.coin.second, e.number);
    return Answer{kStatusSuccess, {}};
  });

  net.Register(kGroupChange, kJoin, [desk](ServerView s, const Request& r) {
    if (r.body.size() != kExchangeSize) return Answer{kStatusInvalidLength, {}};
    std::lock_guard lock(desk->mu);
    const auto session = TakeSession(*desk, s.index, r.body, kOpJoin);
    if (!session) return Answer{kStatusAllFail, {}};
    const Entry fresh = ReadEntry(r.body.data() + 4);
    bool ok = FreshOffered(s.ledger, *session, fresh);
    std::set<Coin> seen;
    std::vector<Entry> given;
    for (size_t k = 0; k < kTen; ++k) {
      given.push_back(ReadEntry(r.body.data() + 4 + (k + 1) * kRecord));
      const Entry& e = given.back();
      ok = ok && e.coin.first == session->denomination && Holds(s.ledger, e) && seen.insert(e.coin).second;
    }
    if (!ok) return Answer{kStatusAllFail, {}};
    for (const auto& e : given) s.ledger.Retire(e.coin.first, e.coin.second);
    s.ledger.Set(fresh.coin.first, fresh.coin.second, fresh.number);
    return Answer{kStatusSuccess, {}};
  });
}

std::shared_ptr<const LockerView> RegisterServiceCommands(Network& net) {
  auto lockers = RegisterLockerCommands(net);
  RegisterKeyCommands(net);
  RegisterHealingCommands(net);
  RegisterChangeCommands(net);
  return lockers;
}

}  // namespace bd::testnet
