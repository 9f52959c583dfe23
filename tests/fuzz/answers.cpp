// The readers of the coin servers' answers, fed 25 answers at a time the way
// a call hands them on (through the servant's processing of every outcome):
// bitmaps of mixed results, tickets, serial-number ranges and bitmaps with
// their votes, audit counts, change offers, locker lists and key parts.
//
// Input: the reader (byte 0, modulo 8), the coin count of the readers that
// take coins (byte 1, 1..64), then per server in index order its answer
// status (1 byte), body length (1 byte) and body. Servers past the end of
// the input did not answer; a length past the end is cut to what is left.
#include <algorithm>
#include <bit>
#include <map>
#include <set>

#include "internal/config/answer_statuses.h"
#include "internal/config/config.h"
#include "internal/kolva/audit.h"
#include "internal/kolva/get_key.h"
#include "internal/kolva/get_ticket.h"
#include "internal/kolva/locker_peek.h"
#include "internal/kolva/servant.h"
#include "internal/kolva/show_change.h"
#include "internal/kolva/sn_votes.h"
#include "internal/utils/utils.h"
#include "tests/fuzz/fuzz_support.h"

namespace bd::fuzz {

namespace {

using kolva::kServers;
using Body = std::optional<packet::Bytes>;

// The order of the names is part of the input format, since byte 0 picks one by its value modulo
// kReaders. kReaders must stay last, where its value is the count of the readers; a name put in
// the middle would send existing inputs to another reader.
enum Reader : uint8_t { kMixed, kTickets, kRanges, kBitmaps, kAudit, kOffers, kLockers, kKeys, kReaders };

// After ReadCall the results hold one entry per server, with server i at position i. The checks
// index them that way without a bounds test.
struct Call {
  Reader reader = kMixed;
  size_t coins = 1;
  std::vector<kolva::Result> results;
};

// Builds a call from any input without failing: absent bytes mean kMixed, one coin or a timeout.
// For {1, 66, 250, 3, 9, 8} the reader is kTickets, the coins are 1 + 66 % 64 = 3, server 0
// answers status 250 with its length 3 cut to the body {9, 8}, and the other servers time out.
Call ReadCall(Input data) {
  Call c;
  c.reader = data.size() > 0 ? static_cast<Reader>(data[0] % kReaders) : kMixed;
  c.coins = data.size() > 1 ? 1 + data[1] % 64 : 1;
  size_t at = 2;
  for (int i = 0; i < kServers; ++i) {
    kolva::Result r;
    r.Index = i;
    // An answer needs both its status and its length byte. A lone last byte is left unread, and as
    // the position then stays put, every later server times out too. The test also keeps the
    // subtraction for the length from wrapping below zero.
    if (at + 2 <= data.size()) {
      packet::Response resp;
      resp.Header.KolvaID = static_cast<uint8_t>(i);
      resp.Header.Status = data[at];
      const size_t len = std::min<size_t>(data[at + 1], data.size() - at - 2);
      resp.Data.assign(data.begin() + at + 2, data.begin() + at + 2 + len);
      // The header declares two bytes more than Data holds: a body of 4 bytes is declared as 6.
      resp.Header.BodySize = static_cast<uint32_t>(len + 2);
      at += 2 + len;
      r.ErrCode = config::REMOTE_RESULT_ERROR_NONE;
      r.Data = std::move(resp);
    } else {
      r.ErrCode = config::REMOTE_RESULT_ERROR_TIMEOUT;
    }
    c.results.push_back(std::move(r));
  }
  return c;
}

std::vector<brisel::Brisel> Coins(size_t n) {
  std::vector<brisel::Brisel> coins;
  for (size_t i = 0; i < n; ++i) coins.push_back(brisel::NewFromData(config::COIN_ID.load(), 0, 100 + i, ""));
  return coins;
}

// The bodies of the answers as a command with a body-keeping success
// function hands them on.
template <class Cmd, class Fn>
kolva::Processed<Body> Process(const Cmd& cmd, const Call& call, Fn fn, std::span<brisel::Brisel> coins = {}) {
  // A command's success function is a member, so the lambda binds it to cmd. It holds cmd and fn
  // by reference, which is enough because it is used up before this function returns.
  const kolva::SuccessFunction<Body> success = [&](const logger::Context& ctx, std::span<brisel::Brisel> cs,
                                                   const packet::Response& r) { return (cmd.*fn)(ctx, cs, r); };
  return cmd.ProcessGenericResponsesCommon(kCtx, coins, call.results, success, false);
}

// Both halves matter: the callers dereference the value right after this test, so a pass status
// without a body must not count.
bool Passed(const kolva::Processed<Body>& p, int i) { return p.statuses[i] == config::KOLVA_STATUS_PASS && p.values[i]; }

// Reads four bytes, highest first, so {0, 0, 1, 0} is 256. There is no length here, so callers
// check the size before. The bytes are widened before the shift, as a byte of 128 or more shifted
// by 24 would not fit a signed int.
uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Calls the mixed reader directly, one answer after another on the same coins, and checks slot i
// of the statuses right after answer i. The reader is given no index, only the response, whose
// KolvaID was set to i in ReadCall.
void CheckMixed(const Call& call) {
  const kolva::Servant s = kolva::NewServant(nullptr);
  auto coins = Coins(call.coins);
  for (int i = 0; i < kServers; ++i) {
    if (!call.results[i].Data) continue;
    const packet::Response& r = *call.results[i].Data;
    const auto [verdict, none] = s.CommonMixedSuccessFunction(kCtx, coins, r);
    // Answers of other statuses still go through the reader, but they have no bitmap to compare
    // the coins with.
    if (r.Header.Status != config::answer_statuses::RESPONSE_STATUS_MIX) continue;
    // Rounds up to whole bytes: 8 coins need 1 byte, 9 need 2. A longer body still counts as
    // whole.
    const bool whole = r.Data.size() >= (coins.size() + 7) / 8;
    Require(whole == (verdict == config::KOLVA_STATUS_PASS), "a bitmap passes exactly when it covers every coin");
    for (size_t k = 0; k < coins.size(); ++k) {
      // Bits count from the lowest of byte 0. With {0xA5, 0x01} and 10 coins, coins 0, 2, 5, 7 and
      // 8 pass and the rest fail. A short bitmap makes every coin an error, even those it has bits
      // for; testing that first also keeps the index inside the body.
      const auto want = !whole                             ? config::KOLVA_STATUS_ERROR
                        : (r.Data[k / 8] >> (k % 8)) & 1 ? config::KOLVA_STATUS_PASS
                                                         : config::KOLVA_STATUS_FAIL;
      Require(coins[k].Statuses[i] == want, "a coin's status is its bit of the bitmap");
    }
  }
}

// Compares each ticket with the body that processing kept, not with the raw answer. A server that
// failed, or passed with a body of another size, must still give a text of eight zeros.
void CheckTickets(const Call& call) {
  const kolva::GetTicket cmd(kolva::NewServant(nullptr));
  auto coins = Coins(call.coins);
  const auto p = Process(cmd, call, &kolva::GetTicket::GetTicketSuccessFunction, coins);
  const kolva::TicketList tickets = kolva::GetTicket::ReadTickets(kCtx, p);
  for (int i = 0; i < kServers; ++i) {
    Require(tickets[i].size() == 8, "a ticket is 8 hex digits");
    if (Passed(p, i) && p.values[i]->size() == kolva::GetTicket::kTicketSize) {
      Require(tickets[i] == utils::HexEncode(*p.values[i]), "a ticket is the server's 4 bytes");
    } else {
      Require(tickets[i] == "00000000", "no ticket where none came");
    }
  }
}

// Feeds the raw bodies to the vote counter whatever their status, then checks its totals against
// the server bits it keeps. The limits are small so that they can matter: two answers of 4096
// different numbers each already reach the total of 8192.
void CheckVotes(const Call& call, bool ranges) {
  const kolva::SnVoteLimits limits{.perAnswer = 1u << 12, .total = 1u << 13};
  kolva::SnVotes votes(limits);
  int fed = 0;
  for (int i = 0; i < kServers; ++i) {
    if (!call.results[i].Data) continue;
    const auto& body = call.results[i].Data->Data;
    ranges ? votes.AddRangeRecords(kCtx, i, body) : votes.AddBitmapRecords(kCtx, i, body);
    ++fed;
  }
  const auto counters = votes.Counters();
  const auto& servers = votes.Servers();
  uint64_t distinct = 0;
  // Adds up over all denominations, because the limit is per answer and not per denomination;
  // hence the check after the loop.
  std::array<uint64_t, kServers> named{};
  for (size_t d = 0; d < kolva::kDenominationCount; ++d) {
    distinct += servers[d].size();
    for (const auto& [sn, bits] : servers[d]) {
      // Bit i stands for server i, so 0b101 means servers 0 and 2 and a count of 2. An entry with
      // no bit set would be a number nobody named.
      Require(bits != 0 && bits < (1u << kServers), "a number is named by servers that answered");
      Require(counters[d].at(sn) == std::popcount(bits), "a number's count is the servers that named it");
      Require(counters[d].at(sn) <= fed, "no number has more votes than answers");
      for (int i = 0; i < kServers; ++i) named[i] += (bits >> i) & 1;
    }
    const auto agreed = votes.Agreed(kCtx, 13);
    Require(std::is_sorted(agreed[d].begin(), agreed[d].end()), "agreed numbers ascend");
    // 13 is the smallest majority of 25 servers.
    for (uint32_t sn : agreed[d]) Require(counters[d].at(sn) >= 13, "an agreed number has 13 votes");
  }
  Require(distinct <= limits.total, "no more distinct numbers than the limit");
  for (uint64_t n : named) Require(n <= limits.perAnswer, "no answer names more numbers than the limit");
}

// An empty result is accepted for any body, even one of the right size; only counts that were
// returned are held to the rules.
void CheckAudit(const Call& call) {
  for (int i = 0; i < kServers; ++i) {
    if (!call.results[i].Data) continue;
    const auto& body = call.results[i].Data->Data;
    const auto counts = kolva::Audit::ReadAudit(kCtx, i, body);
    Require(counts.empty() || body.size() == kolva::Audit::kAnswerSize, "counts only from an answer of 60 bytes");
    for (const auto& [den, count] : counts) {
      Require(brisel::IsValidDenomination(den), "counts only of valid denominations");
      Require(count < (1u << 24), "a count has 24 bits");
    }
  }
}

// Counts the votes for each offered number again from the processed bodies. It checks that what is
// offered has the votes, not that every number with the votes is offered.
void CheckOffers(const Call& call) {
  const kolva::ShowChange cmd(kolva::NewServant(nullptr));
  const auto p = Process(cmd, call, &kolva::ShowChange::GetAvailableSNsChangeSuccessFunction);
  const uint8_t target = 1;
  const auto offered = kolva::ShowChange::Offered(kCtx, p, target);
  Require(std::is_sorted(offered.begin(), offered.end()) &&
              std::adjacent_find(offered.begin(), offered.end()) == offered.end(),
          "offered numbers ascend, each once");
  for (uint32_t sn : offered) {
    int servers = 0;
    for (int i = 0; i < kServers; ++i) {
      if (!Passed(p, i)) continue;
      const auto& b = *p.values[i];
      // A usable body is the denomination byte followed by whole 4-byte numbers, so 5, 9 or 13
      // bytes. The others give no vote, and the test keeps the reads below inside the body.
      if (b.size() < 5 || b[0] != target || (b.size() - 1) % 4 != 0) continue;
      bool has = false;
      // Stops at the first match, so a server that repeats a number still adds one vote.
      for (size_t off = 1; off < b.size() && !has; off += 4) has = Be32(b.data() + off) == sn;
      servers += has;
    }
    Require(servers >= 13, "an offered number is offered by 13 servers");
  }
}

void CheckLockers(const Call& call) {
  const kolva::Peek cmd(kolva::NewServant(nullptr));
  const auto p = Process(cmd, call, &kolva::Peek::PeekSuccessFunction);
  const kolva::PeekOutput out = kolva::Peek::ReadLists(kCtx, p);
  std::set<std::pair<uint8_t, uint32_t>> seen;
  for (const auto& c : out.Coins) {
    Require(seen.emplace(c.Denomination, c.Sn).second, "a coin is listed once");
    Require(brisel::IsValidDenomination(c.Denomination), "a listed coin has a valid denomination");
    Require(c.IsAuthentic(), "a listed coin is listed by enough servers");
    for (int i = 0; i < kServers; ++i) {
      if (c.Statuses[i] != config::KOLVA_STATUS_PASS) continue;
      // Whole 5-byte records, a denomination and a 4-byte number, keep the reads below inside the
      // list.
      Require(Passed(p, i) && p.values[i]->size() % 5 == 0, "a pass only from a server's whole list");
      const auto& b = *p.values[i];
      bool has = false;
      for (size_t off = 0; off < b.size() && !has; off += 5) has = b[off] == c.Denomination && Be32(&b[off + 1]) == c.Sn;
      Require(has, "a pass only from a server that lists the coin");
    }
  }
}

// No key is a valid outcome for any input. A key that is returned must be backed by a majority
// naming the same coin.
void CheckKeys(const Call& call) {
  const kolva::GetKey cmd(kolva::NewServant(nullptr));
  const auto p = Process(cmd, call, &kolva::GetKey::GetKeySuccessFunction);
  auto key = kolva::GetKey::ReadKey(kCtx, p);
  if (!key) return;
  Require(key->KeyParts.size() == static_cast<size_t>(config::KKE_KEY_PARTS_COUNT), "a key has its four parts");
  int naming = 0;
  for (int i = 0; i < kServers; ++i) {
    if (!Passed(p, i)) continue;
    const auto& b = *p.values[i];
    // The size is compared first, so a short body is never indexed.
    naming += b.size() == kolva::GetKey::kAnswerSize && b[0] == key->Denomination && Be32(&b[1]) == key->Sn;
  }
  Require(naming >= 13, "the key's coin is named by 13 servers");
  for (size_t a = 0; a < key->KeyParts.size(); ++a) {
    const auto& part = key->KeyParts[a];
    Require(part.size() == 4 && std::any_of(part.begin(), part.end(), [](uint8_t b) { return b != 0; }),
            "a part is 4 bytes, not all zero");
    for (size_t b = a + 1; b < key->KeyParts.size(); ++b) Require(part != key->KeyParts[b], "parts are distinct");
  }
}

// An input of 25 answers of one status with the same body.
Bytes Seed(Reader reader, uint8_t coins, uint8_t status, const Bytes& body) {
  // The coin byte is stored raw, so 9 here becomes 10 coins in ReadCall. The length has one byte,
  // so a body must not exceed 255 bytes.
  Bytes out{reader, coins};
  for (int i = 0; i < kServers; ++i) {
    out.push_back(status);
    out.push_back(static_cast<uint8_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

}  // namespace

std::vector<Bytes> Seeds() {
  const uint8_t pass = config::answer_statuses::RESPONSE_STATUS_ALL_PASS, mix = config::answer_statuses::RESPONSE_STATUS_MIX,
                ok = config::answer_statuses::RESPONSE_STATUS_SUCCESS;
  Bytes audit;
  for (uint8_t d : config::AllDenominations) {
    // Adds 4-byte records until the answer is full: 15 of them make 60 bytes.
    if (audit.size() < kolva::Audit::kAnswerSize) audit.insert(audit.end(), {d, 0, 1, 2});
  }
  return {Seed(kMixed, 9, mix, {0xA5, 0x01}),
          Seed(kTickets, 3, mix, {0x05, 0xDE, 0xAD, 0xBE, 0xEF}),
          Seed(kTickets, 3, pass, {1, 2, 3, 4}),
          Seed(kRanges, 1, ok, {1, 1, 2, 0, 0, 0, 10, 0, 0, 0, 20, 0, 0, 1, 0, 0, 0, 2, 0}),
          Seed(kBitmaps, 1, ok, {0, 0, 0, 0, 2, 0xF0, 0x0F}),
          Seed(kAudit, 1, ok, audit),
          Seed(kOffers, 1, ok, {1, 0, 0, 0, 7, 0, 0, 1, 0}),
          Seed(kLockers, 1, pass, {0, 0, 0, 0, 42, 1, 0, 0, 0, 43}),
          Seed(kKeys, 1, ok, {0, 0, 0, 0, 99, 1, 2, 3, 4})};
}

void One(Input data) {
  const Call call = ReadCall(data);
  switch (call.reader) {
    case kMixed: CheckMixed(call); break;
    case kTickets: CheckTickets(call); break;
    case kRanges: CheckVotes(call, true); break;
    case kBitmaps: CheckVotes(call, false); break;
    case kAudit: CheckAudit(call); break;
    case kOffers: CheckOffers(call); break;
    case kLockers: CheckLockers(call); break;
    case kKeys: CheckKeys(call); break;
    // Cannot be reached after the modulo in ReadCall; it lets the switch name every enumerator.
    case kReaders: break;
  }
}

}  // namespace bd::fuzz
