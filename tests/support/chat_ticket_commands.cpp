#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "tests/support/chatnet.h"

// The chat servers' repair of an identity coin: a server that holds a coin
// vouches for it with a ticket (11 "getticket"); a server that fails it
// takes the coin's new number (50 "fix2") once tickets of 13 other servers
// vouch for that coin.
namespace bd::testnet::chat {

namespace {

constexpr uint16_t kGetTicket = 11;
constexpr uint16_t kFix2 = 50;
constexpr size_t kSn = 3;
constexpr size_t kAn = 16;
constexpr size_t kEntry = kSn + kAn;
constexpr size_t kTicket = 4;
constexpr size_t kFixBody = kEntry + kServers * kTicket;
constexpr int kTicketsToFix = 13;

uint32_t ReadSn(const uint8_t* p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; }
uint32_t ReadTicket(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

struct TicketBook {
  std::mutex mu;
  // Per server: ticket -> the serial numbers it vouches for.
  std::array<std::map<uint32_t, std::set<uint32_t>>, kServers> issued;
  uint32_t drawn = 0;
};

}  // namespace

void RegisterTicketCommands(Network& net) {
  auto book = std::make_shared<TicketBook>();

  // Per coin its serial number and this server's number. All held: 241 and
  // the ticket; none: 242; else 243, the ticket and a bitmap (bit k mod 8
  // of byte k div 8 set for each coin k held).
  net.Register(kGetTicket, [book](ServerView s, const Request& r) {
    const Bytes& body = r.frame.body;
    if (body.empty() || body.size() % kEntry != 0) return Answer{kInvalidLength, {}};
    const size_t n = body.size() / kEntry;
    Bytes bitmap((n + 7) / 8, 0);
    std::set<uint32_t> vouched;
    for (size_t k = 0; k < n; ++k) {
      const uint8_t* entry = body.data() + k * kEntry;
      const auto held = s.ledger.Get(ReadSn(entry));
      if (held && std::equal(held->begin(), held->end(), entry + kSn)) {
        bitmap[k / 8] = static_cast<uint8_t>(bitmap[k / 8] | 1u << (k % 8));
        vouched.insert(ReadSn(entry));
      }
    }
    if (vouched.empty()) return Answer{kAllFail, {}};
    uint32_t ticket = 0;
    {
      std::lock_guard lock(book->mu);
      // Distinct over the network, and never zero (a missing ticket).
      ticket = (static_cast<uint32_t>(s.index + 1) << 24) | ++book->drawn;
      book->issued[s.index][ticket] = vouched;
    }
    Bytes out{static_cast<uint8_t>(ticket >> 24), static_cast<uint8_t>(ticket >> 16), static_cast<uint8_t>(ticket >> 8),
              static_cast<uint8_t>(ticket)};
    if (vouched.size() == n) return Answer{kAllPass, std::move(out)};
    out.insert(out.end(), bitmap.begin(), bitmap.end());
    return Answer{kMixed, std::move(out)};
  });

  // The serial number, the number this server is to hold, and one ticket
  // per server. Fixed (241) when 13 tickets of other servers vouch for the
  // serial number; else 242, the ledger untouched.
  net.Register(kFix2, [book](ServerView s, const Request& r) {
    const Bytes& body = r.frame.body;
    if (body.size() != kFixBody) return Answer{kInvalidLength, {}};
    const uint32_t sn = ReadSn(body.data());
    int vouching = 0;
    {
      std::lock_guard lock(book->mu);
      for (int j = 0; j < kServers; ++j) {
        if (j == s.index) continue;
        const auto& issued = book->issued[j];
        const auto it = issued.find(ReadTicket(body.data() + kEntry + j * kTicket));
        if (it != issued.end() && it->second.contains(sn)) ++vouching;
      }
    }
    if (vouching < kTicketsToFix) return Answer{kAllFail, {}};
    Number an{};
    std::copy_n(body.begin() + kSn, kAn, an.begin());
    s.ledger.Set(sn, an);
    return Answer{kAllPass, {}};
  });
}

}  // namespace bd::testnet::chat
