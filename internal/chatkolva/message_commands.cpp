#include "internal/chatkolva/message_commands.h"

#include <algorithm>
#include <map>
#include <set>

#include "internal/chatkolva/commands.h"
#include "internal/chatkolva/poll_records.h"
#include "internal/chatkolva/reachable.h"
#include "internal/chatkolva/servant.h"
#include "internal/config/config.h"
#include "internal/utils/utils.h"

namespace bd::chatkolva {

namespace cfg = bd::config;

namespace {

constexpr size_t kPollRecord = 9;
constexpr size_t kGetCountSize = 2;
constexpr size_t kGetRecord = 13;

// The serial number and the number for server i that open every body.
perror::Result<Bytes> BodyHead(const chat::chatcoin::Brisel& coin, int i, size_t reserve) {
  Bytes body;
  body.reserve(reserve);
  AppendSn(body, coin.Sn);
  if (auto ok = AppendAn(body, coin.Ans[i]); !ok) return perror::Fail(ok.error());
  return body;
}

perror::Error QuorumFailed() {
  return perror::New(perror::ERROR_KOLVA_QUORUM, "Not enough valid responses from the KOLVA servers");
}

// Sends the 25 requests over TCP and reads every answer with the message
// commands' parser. With fewer than 13 passing servers their errors are
// logged, and `quorum` makes that 4104.
perror::Result<Processed> Exchange(const logger::Context& ctx, Requests requests, bool quorum = true) {
  const auto& log = logger::L(ctx);
  if (auto reachable = ChatServersReachable(ctx); !reachable) return perror::Fail(reachable.error());
  Servant servant = NewServant(nullptr);
  const auto results =
      servant.Kolva.SendRequestToSpecificKSCommon(ctx, std::move(requests), 0, std::nullopt, false);
  Processed p = servant.ProcessGenericResponses(ctx, {}, results, servant.Parser(&Servant::SuccessFunction));
  if (!IsQuorumCollected(p.statuses)) {
    log.Errorf("Not enough valid responses from the KOLVA server. Quorum is not reached");
    for (const Result& r : results) {
      if (r.ErrCode != cfg::REMOTE_RESULT_ERROR_NONE) {
        log.Errorf("Kolva%d: Error. %d: %s", r.Index, static_cast<int>(r.ErrCode), r.Message);
      }
    }
    if (quorum) return perror::Fail(QuorumFailed());
  }
  return p;
}

// One sender that servers named for a message id: the time stamps those
// servers gave (one each) and their fragments by server index.
struct Sender {
  uint32_t Sn = 0;
  std::vector<uint32_t> Times;
  std::vector<Bytes> Data;
};

// The body of a passing server; none for any other.
const Bytes* PassedBody(const Processed& p, int i) {
  if (p.statuses[i] != cfg::KOLVA_STATUS_PASS || !p.values[i]) return nullptr;
  return &*p.values[i];
}

}  // namespace

perror::Result<std::vector<MessageHeader>> Poll(const logger::Context& ctx, const chat::chatcoin::Brisel& coin) {
  const auto& log = logger::L(ctx);
  Requests requests;
  for (int i = 0; i < kServers; ++i) {
    auto body = BodyHead(coin, i, kSnSize + kAnSize);
    if (!body) return perror::Fail(body.error());
    requests[i] = ChatRequest(COMMAND_POLL_MESSAGES, i, *body);
  }
  auto p = Exchange(ctx, std::move(requests));
  if (!p) return perror::Fail(p.error());

  // Every server's records, one per id (its first: one vote per server,
  // however often it names an id), in one flat list: a table node per
  // announced id would let one answer cost hundreds of MB.
  std::vector<PollRecord> records;
  std::vector<size_t> runs;  // where each server's records begin
  std::vector<PollRecord> own;
  int passed = 0;
  for (int i = 0; i < kServers; ++i) {
    const Bytes* body = PassedBody(*p, i);
    if (!body) {
      passed += p->statuses[i] == cfg::KOLVA_STATUS_PASS;
      continue;
    }
    const PollAnswer read = ReadPollAnswer(ctx, i, *body, kPollRecord, kMaxPollIds, own);
    if (read == PollAnswer::TooMany) continue;
    ++passed;
    runs.push_back(records.size());
    records.insert(records.end(), own.begin(), own.end());
  }
  own = {};
  if (passed < cfg::MIN_QUORUM_COUNT) {
    log.Errorf("Not enough valid responses from the KOLVA server. Quorum is not reached");
    return perror::Fail(perror::ERROR_KOLVA_QUORUM, "Not enough valid responses from the KOLVA servers");
  }

  // Per id, the sender and length that 13 servers agree on; a server whose
  // record says otherwise is left out for that id. Each server's records
  // are in the order of their ids, one per id, so in the order of id,
  // sender and length too.
  if (!runs.empty()) {
    MergeRuns(records, std::move(runs), [](const PollRecord& a, const PollRecord& b) {
      if (a.ID != b.ID) return a.ID < b.ID;
      if (a.From != b.From) return a.From < b.From;
      return a.Length < b.Length;
    });
  }
  std::vector<MessageHeader> out;
  size_t fewVotes = 0, disagreeing = 0;
  for (size_t at = 0; at < records.size();) {
    const uint32_t id = records[at].ID;
    MessageHeader best{id, 0, 0, 0};
    size_t end = at;
    while (end < records.size() && records[end].ID == id) {
      size_t same = end;
      while (same < records.size() && records[same].ID == id && records[same].From == records[end].From &&
             records[same].Length == records[end].Length) {
        ++same;
      }
      if (static_cast<int>(same - end) > best.Count) {
        best = MessageHeader{id, records[end].Length, static_cast<int>(same - end), records[end].From};
      }
      end = same;
    }
    if (best.Count < cfg::MIN_QUORUM_COUNT) {
      ++fewVotes;
    } else {
      disagreeing += end - at - static_cast<size_t>(best.Count);
      out.push_back(best);
    }
    at = end;
  }
  // One line for all: an answer may name a million ids.
  if (fewVotes > 0) log.Debugf("%d messages have too few votes from the KOLVA. Skipping them", fewVotes);
  if (disagreeing > 0) {
    log.Warnf("%d records named another sender or length than 13 servers agree on; they are left out", disagreeing);
  }
  return out;
}

perror::Result<> Post(const logger::Context& ctx, const chat::chatcoin::Brisel& coin, uint32_t to,
                      std::span<const Bytes> fragments, const WallClock& now) {
  const auto& log = logger::L(ctx);
  if (fragments.size() != static_cast<size_t>(kServers)) {
    log.Errorf("A message goes out as 25 fragments, not %d", fragments.size());
    return perror::Fail(perror::ERROR_INVALID_OPERATION,
                        "A message must be sent as 25 parts, not " + std::to_string(fragments.size()));
  }
  for (const Bytes& f : fragments) {
    // A longer request cannot say its length: refuse it here rather than
    // have every server fail it.
    if (f.size() > kMaxFragmentSize) {
      log.Errorf("A fragment of %d bytes does not fit a request", f.size());
      return perror::Fail(perror::ERROR_INVALID_OPERATION,
                          "The message is too long: each of its 25 parts may have at most " +
                              std::to_string(kMaxFragmentSize) + " bytes, one has " + std::to_string(f.size()));
    }
  }
  // The wire has 24 bits for it: a larger number would reach someone else.
  if (to > chat::chatcoin::kMaxSn) {
    log.Errorf("Recipient %d is not a serial number", to);
    return perror::Fail(perror::ERROR_INVALID_SERIAL_NUMBER, "Invalid serial number of the recipient");
  }
  auto idBytes = utils::GenerateRandomBytes(4);
  if (!idBytes) {
    log.Errorf("Failed to generate a message id: %s", idBytes.error().Text());
    return perror::Fail(idBytes.error());
  }
  const uint32_t id = ReadUint32(*idBytes, 0);
  const auto posted = now ? now() : std::chrono::system_clock::now();
  const auto stamp = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(posted.time_since_epoch()).count());

  Requests requests;
  for (int i = 0; i < kServers; ++i) {
    auto body = BodyHead(coin, i, kPostBodyHead + fragments[i].size());
    if (!body) return perror::Fail(body.error());
    AppendSn(*body, to);
    AppendUint32(*body, id);
    AppendUint16(*body, static_cast<uint16_t>(i));
    AppendUint32(*body, stamp);
    body->insert(body->end(), fragments[i].begin(), fragments[i].end());
    requests[i] = ChatRequest(COMMAND_POST_MESSAGE, i, *body);
  }
  if (auto p = Exchange(ctx, std::move(requests)); !p) return perror::Fail(p.error());
  log.Debugf("Requests sent ");
  return {};
}

perror::Result<Handout> GetParts(const logger::Context& ctx, const chat::chatcoin::Brisel& coin,
                                 std::span<const MessageHeader> headers) {
  const auto& log = logger::L(ctx);
  if (headers.empty()) {
    log.Errorf("No message IDs to download");
    return perror::Fail(perror::ERROR_INVALID_OPERATION, "ID list is empty");
  }
  if (headers.size() > kMaxGetIds) {
    log.Errorf("%d message IDs do not fit one request", headers.size());
    return perror::Fail(perror::ERROR_INVALID_OPERATION, "Too many messages to get at once: " +
                                                             std::to_string(headers.size()) + ", at most " +
                                                             std::to_string(kMaxGetIds));
  }
  Requests requests;
  for (int i = 0; i < kServers; ++i) {
    auto body = BodyHead(coin, i, kGetBodyHead + 4 * headers.size());
    if (!body) return perror::Fail(body.error());
    for (const auto& h : headers) AppendUint32(*body, h.ID);
    requests[i] = ChatRequest(COMMAND_GET_MESSAGES, i, *body);
  }
  auto p = Exchange(ctx, std::move(requests), false);
  if (!p) return perror::Fail(p.error());

  std::map<uint32_t, uint32_t> lengths;
  for (const auto& h : headers) lengths.try_emplace(h.ID, h.Length);
  Handout out;
  for (int i = 0; i < kServers; ++i) out.Passed += p->statuses[i] == cfg::KOLVA_STATUS_PASS;
  for (int i = 0; i < kServers; ++i) {
    const Bytes* body = PassedBody(*p, i);
    if (!body) continue;
    if (body->size() < kGetCountSize) {
      log.Debugf("KOLVA%d The data length (%d) is too small", i, body->size());
      continue;
    }
    const size_t c = ReadUint16(*body, 0);
    const size_t fragmentsAt = kGetCountSize + kGetRecord * c;
    if (body->size() < fragmentsAt) {
      log.Debugf("KOLVA%d The data length (%d) is too small for %d messages. Skipping it", i, body->size(), c);
      continue;
    }
    // One part per server and id, the sender and time of its first record
    // of that id, however often it names the id.
    std::vector<uint32_t> noted;
    std::map<uint32_t, size_t> first;  // id -> its part among `own`
    std::vector<Handout::Part> own;
    bool gaveUp = false;
    for (size_t r = 0; r < c; ++r) {
      const size_t at = kGetCountSize + kGetRecord * r;
      const uint32_t id = ReadUint32(*body, at + 3);
      if (!lengths.contains(id)) {
        log.Errorf("KOLVA%d returned a message number %d that we didn't request ID%x. Giving up.", i, r, id);
        gaveUp = true;
        break;
      }
      noted.push_back(id);
      if (first.contains(id)) continue;
      first.emplace(id, own.size());
      own.push_back(Handout::Part{id, ReadSn(*body, at), i, ReadUint32(*body, at + 7), false, {}});
    }
    // A server that names what was not asked is not heard: its votes
    // before that stay, none of its fragments is taken.
    if (gaveUp) {
      for (auto& part : own) out.Parts.push_back(std::move(part));
      continue;
    }

    // Every record is followed, in order, by its fragment at its header's
    // length; a fragment that would end past the answer is not read, nor
    // any after it. A fragment is filed with the sender its server named.
    size_t at = fragmentsAt;
    std::set<uint32_t> filed;
    for (const uint32_t id : noted) {
      const size_t len = lengths.at(id);
      if (body->size() - at < len) {
        log.Errorf("KOLVA%d: the fragment of message ID%x would end past the answer of %d bytes. Skipping the rest", i,
                   id, body->size());
        break;
      }
      if (filed.insert(id).second) {
        Handout::Part& part = own[first.at(id)];
        part.HasFragment = true;
        part.Fragment.assign(body->begin() + static_cast<std::ptrdiff_t>(at),
                             body->begin() + static_cast<std::ptrdiff_t>(at + len));
      }
      at += len;
    }
    out.Heard[i] = true;
    for (auto& part : own) out.Parts.push_back(std::move(part));
  }
  return out;
}

std::vector<Message> Vote(const logger::Context& ctx, Handout handout) {
  const auto& log = logger::L(ctx);
  // Per id, the senders that servers named, each with the servers that
  // named it: their time stamps and fragments.
  std::map<uint32_t, std::vector<Sender>> table;
  for (Handout::Part& part : handout.Parts) {
    auto& senders = table[part.ID];
    auto it = std::find_if(senders.begin(), senders.end(), [&](const Sender& s) { return s.Sn == part.Sn; });
    if (it == senders.end()) it = senders.insert(senders.end(), Sender{part.Sn, {}, std::vector<Bytes>(kServers)});
    it->Times.push_back(part.Time);
    if (part.HasFragment) it->Data[part.Server] = std::move(part.Fragment);
  }
  std::vector<Message> out;
  for (auto& [id, senders] : table) {
    // At most one sender can have 13 of the 25 votes.
    auto best = std::max_element(senders.begin(), senders.end(),
                                 [](const Sender& a, const Sender& b) { return a.Times.size() < b.Times.size(); });
    const int votes = static_cast<int>(best->Times.size());
    if (votes < cfg::MIN_QUORUM_COUNT) {
      log.Debugf("Message from SN %d has too few votes from the KOLVA: %d. Skipping it", best->Sn, votes);
      continue;
    }
    size_t others = 0;
    for (const Sender& s : senders) others += s.Times.size();
    others -= best->Times.size();
    if (others > 0) {
      log.Warnf("Message ID%x: %d servers name another sender than the %d that agree on SN %d; their fragments are "
                "not used",
                id, others, votes, best->Sn);
    }
    Message m;
    m.ID = id;
    m.Sn = best->Sn;
    m.Timestamp = MiddleTime(best->Times);
    m.Data = std::move(best->Data);
    m.Count = votes;
    out.push_back(std::move(m));
  }
  return out;
}

perror::Result<std::vector<Message>> Get(const logger::Context& ctx, const chat::chatcoin::Brisel& coin,
                                         std::span<const MessageHeader> headers) {
  auto handout = GetParts(ctx, coin, headers);
  if (!handout) return perror::Fail(handout.error());
  if (handout->Passed < cfg::MIN_QUORUM_COUNT) return perror::Fail(QuorumFailed());
  return Vote(ctx, std::move(*handout));
}

std::chrono::sys_seconds MiddleTime(std::vector<uint32_t> times) {
  if (times.empty()) return {};
  // The middle of the servers' time stamps: no one of them sets it.
  std::nth_element(times.begin(), times.begin() + (times.size() - 1) / 2, times.end());
  return std::chrono::sys_seconds(std::chrono::seconds(times[(times.size() - 1) / 2]));
}

}  // namespace bd::chatkolva
