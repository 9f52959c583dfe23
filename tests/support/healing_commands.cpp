/*
 * Registers the handlers of the three repair commands on a Network. The ticket handler compares
 * coins with the server's ledger and notes the matching ones in a book under a new ticket; the fix
 * handler looks tickets up in that book and writes new numbers to the ledger; the find handler
 * only reads the ledger. Tickets must therefore be issued before a fix can count them.
 */
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "internal/utils/utils.h"
#include "tests/support/service_commands.h"
#include "tests/support/verdicts.h"

// Repair: a server that passes coins vouches for them with a ticket; a
// server that failed them takes new numbers once enough tickets of the
// others vouch for them; and any server tells which of two numbers of a
// coin it holds.
namespace bd::testnet {

namespace {

using namespace service;

constexpr uint8_t kGroupHealing = 2;
constexpr uint8_t kGetTicket = 40;
constexpr uint8_t kFind = 60;
constexpr uint8_t kFix = 80;

constexpr size_t kEntry = 5;
constexpr size_t kNumber = 16;
constexpr size_t kTicket = 4;
constexpr size_t kFixTail = kNumber + kServers * kTicket;  // seed and 25 tickets
// Tickets of other servers that a coin needs to be fixed.
constexpr int kTicketsToFix = 13;

// One book serves all servers, so mu guards both members.
struct TicketBook {
  std::mutex mu;
  // Per server: ticket -> the coins it vouches for.
  std::array<std::map<uint32_t, std::set<Coin>>, kServers> issued;
  uint32_t drawn = 0;
};

}  // namespace

void RegisterHealingCommands(Network& net) {
  auto book = std::make_shared<TicketBook>();

  net.Register(kGroupHealing, kGetTicket, [book](ServerView s, const Request& r) {
    constexpr size_t kRecord = kEntry + kNumber;
    if (r.body.empty() || r.body.size() % kRecord != 0) return Answer{kStatusInvalidLength, {}};
    std::vector<bool> passed;
    std::set<Coin> vouched;
    for (size_t off = 0; off < r.body.size(); off += kRecord) {
      const Coin coin = ReadCoin(r.body.data() + off);
      const bool ok = s.ledger.Get(coin.first, coin.second) == ReadNumber(r.body.data() + off + kEntry);
      if (ok) vouched.insert(coin);
      passed.push_back(ok);
    }
    Answer a = Verdicts(passed);
    if (a.status == kStatusAllFail) return a;
    // Server 3 drawing number 7 issues 0x04000007.
    std::lock_guard lock(book->mu);
    // Distinct over the whole network, and never zero (a missing ticket).
    const uint32_t ticket = (static_cast<uint32_t>(s.index + 1) << 24) | ++book->drawn;
    book->issued[s.index][ticket] = std::move(vouched);
    AppendBe32(a.body, ticket);
    return a;
  });

  net.Register(kGroupHealing, kFix, [book](ServerView s, const Request& r) {
    // The tail takes 16 + 25 * 4 = 116 bytes, so one coin needs 121 and two need 126; 122 is
    // refused.
    if (r.body.size() < kFixTail + kEntry || (r.body.size() - kFixTail) % kEntry != 0) {
      return Answer{kStatusInvalidLength, {}};
    }
    const size_t n = (r.body.size() - kFixTail) / kEntry;
    const uint8_t* seed = r.body.data() + n * kEntry;
    const uint8_t* tickets = seed + kNumber;
    std::vector<bool> passed;
    std::lock_guard lock(book->mu);
    for (size_t k = 0; k < n; ++k) {
      const Coin coin = ReadCoin(r.body.data() + k * kEntry);
      int vouchers = 0;
      for (int j = 0; j < kServers; ++j) {
        // A server cannot vouch for itself, so its own ticket is skipped.
        if (j == s.index) continue;
        const auto& issued = book->issued[j];
        // Ticket j is looked up only among those server j issued; in another server's place it
        // counts for nothing. One ticket may vouch for some coins of the request and not for
        // others.
        const auto it = issued.find(ReadBe32(tickets + j * kTicket));
        if (it != issued.end() && it->second.contains(coin)) ++vouchers;
      }
      const bool fixed = vouchers >= kTicketsToFix && !(k == 0 && r.refuseFirstCoin);
      if (fixed) {
        // The new number is the MD5 of 22 bytes: server index, coin and seed. The index makes each
        // server's number differ, and whoever knows the seed can compute the same one.
        Bytes material{static_cast<uint8_t>(s.index), coin.first};
        AppendBe32(material, coin.second);
        material.insert(material.end(), seed, seed + kNumber);
        s.ledger.Set(coin.first, coin.second, utils::GetMD5Bytes(material));
      }
      passed.push_back(fixed);
    }
    return Verdicts(passed);
  });

  net.Register(kGroupHealing, kFind, [](ServerView s, const Request& r) {
    constexpr size_t kRecord = kEntry + 2 * kNumber;
    if (r.body.empty() || r.body.size() % kRecord != 0) return Answer{kStatusInvalidLength, {}};
    Bytes held;
    for (size_t off = 0; off < r.body.size(); off += kRecord) {
      const Coin coin = ReadCoin(r.body.data() + off);
      const auto mine = s.ledger.Get(coin.first, coin.second);
      // 1 stands for the first number and 2 for the second; 0 means neither, or a coin the ledger
      // lacks. If both numbers are equal, the first wins.
      if (mine && *mine == ReadNumber(r.body.data() + off + kEntry)) {
        held.push_back(1);
      } else if (mine && *mine == ReadNumber(r.body.data() + off + kEntry + kNumber)) {
        held.push_back(2);
      } else {
        held.push_back(0);
      }
    }
    // The empty body was refused above; without that, all(0) would hold for no coins at all. A
    // uniform result is told by status alone, while 1, 1, 2 is sent as a mix with one byte per
    // coin.
    auto all = [&](uint8_t v) { return std::all_of(held.begin(), held.end(), [v](uint8_t h) { return h == v; }); };
    if (all(0)) return Answer{kStatusFindNone, {}};
    if (all(1)) return Answer{kStatusFindAn, {}};
    if (all(2)) return Answer{kStatusFindPan, {}};
    return Answer{kStatusFindMix, std::move(held)};
  });
}

}  // namespace bd::testnet
