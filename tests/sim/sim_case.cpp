/*
 * Plays one case against a world of its own and gathers what the checker finds. Play funds a
 * Flight, runs it and its recovery under a CrashEnv that counts file steps and fires a hook at the
 * chosen one, then recovers once more with every server answering. After each stage a Look carries
 * the answer, the log and the servers asked to Check, whose violations go into the Outcome. The
 * process is never really killed: death means that traffic is cut and the payee stopped until the
 * next process is revived. The step counts and `cuttable` in the Outcome tell the caller which
 * further cases are possible.
 */
#include "tests/sim/sim_case.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

#include "internal/brisel/brisel.h"
#include "internal/files/files.h"
#include "internal/kolva/kolva_list.h"
#include "internal/kolva/locker_keys.h"
#include "internal/wallets/wallet.h"
#include "tests/sim/crash_env.h"
#include "tests/support/log_context.h"

namespace bd::sim {

namespace {

namespace fs = std::filesystem;
using B = Behaviour;
using testnet::kServers;

// Bytes that do not parse give an empty list, so callers pass over a damaged file as one without
// coins.
std::vector<brisel::Brisel> ReadCoinFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  auto coins = brisel::NewFromBinary(testlog::kCtx,
                                     std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  return coins ? std::move(*coins) : std::vector<brisel::Brisel>{};
}

// A copy in "Limbo" that the wallet can do without: its coin has a file of
// its own in "Bank" or "Fracked", and the copy's proposals say nothing that
// file and the codes do not (its own numbers, or locker keys). None when
// there is no such copy.
std::optional<fs::path> Cuttable(const Known& known) {
  const fs::path wallet = wallets::StoreRoot() / wallets::kDefaultWallet;
  // A proposal equal to one of these keys can be worked out again from its code, so losing the
  // copy loses nothing.
  std::set<testnet::Number> keys;
  std::set<std::string> codes = known.codesGiven;
  if (!known.ownCode.empty()) codes.insert(known.ownCode);
  for (const auto& code : codes) {
    if (auto k = kolva::GetLockerIDsFromTransmitCode(testlog::kCtx, code)) keys.insert(k->begin(), k->end());
  }
  std::vector<brisel::Brisel> own;
  for (const char* folder : {wallets::kBank, wallets::kFracked}) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(wallet / folder, ec); !ec && it != fs::directory_iterator(); ++it) {
      for (auto& c : ReadCoinFile(it->path())) own.push_back(std::move(c));
    }
  }
  std::vector<fs::path> copies;
  std::error_code ec;
  for (auto it = fs::directory_iterator(wallet / wallets::kLimbo, ec); !ec && it != fs::directory_iterator(); ++it) {
    copies.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes the choice depend on the names alone.
  std::sort(copies.begin(), copies.end());
  for (const auto& p : copies) {
    if (files::IsTemporaryName(p.filename().string())) continue;
    const auto read = ReadCoinFile(p);
    // This also drops a copy that cannot be read, which comes back with no coins.
    if (read.size() != 1) continue;
    const brisel::Brisel& copy = read.front();
    const auto file = std::find_if(own.begin(), own.end(), [&](const brisel::Brisel& c) {
      return c.Denomination == copy.Denomination && c.Sn == copy.Sn;
    });
    // With no file of its own elsewhere, the coin may exist in this copy only.
    if (file == own.end()) continue;
    bool idle = true;
    for (int i = 0; i < kServers && idle; ++i) {
      const auto& pan = copy.Pans[i];
      // Each server's proposal must be empty, a number already held in the copy or the file, or a
      // locker key. A single other value makes the copy the only place that knows it, and the copy
      // is left alone.
      idle = pan == brisel::kZeroNumber || pan == copy.Ans[i] || pan == file->Ans[i] || keys.contains(pan);
    }
    if (idle) return p;
  }
  return std::nullopt;
}

// Cuts the file to half its bytes, as a write that a crash tore leaves it.
void CutShort(const fs::path& p) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  if (!ec) fs::resize_file(p, size / 2, ec);
}

std::array<bool, kServers> Excluded() {
  std::array<bool, kServers> out{};
  // Read from the global KolvaList, where a server without an active address counts as excluded.
  const auto active = kolva::KolvaList.ActiveAddresses();
  for (int i = 0; i < kServers; ++i) out[i] = active[i].empty();
  return out;
}

}  // namespace

// Walks the groups with a running start. In "14 late / 11 refuse", server 13 is below 14 and
// answers late; server 14 is not, so the start moves to 14 and the second group, up to 25, makes
// it refuse. A server past the last group answers.
Behaviour Split::Of(int server) const {
  int first = 0;
  for (const auto& [count, b] : groups) {
    if (server < first + count) return b;
    first += count;
  }
  return B::Answers;
}

// Case::split is an index into this list and the sampling seeds its draws from it, so moving rows
// changes what a given seed plays. The counts of each row add up to 25.
const std::vector<Split>& Splits() {
  static const std::vector<Split> splits = {
      {"25 answer", {{25, B::Answers}}},
      {"14 late / 11 refuse", {{14, B::AnswersLate}, {11, B::Refuses}}},
      {"13 answer / 12 refuse", {{13, B::Answers}, {12, B::Refuses}}},
      {"13 answer / 12 late", {{13, B::Answers}, {12, B::AnswersLate}}},
      {"13 answer / 12 down", {{13, B::Answers}, {12, B::Down}}},
      {"12 answer / 13 refuse", {{12, B::Answers}, {13, B::Refuses}}},
      {"11 answer / 14 never receive", {{11, B::Answers}, {14, B::NeverReceives}}},
      {"25 refuse", {{25, B::Refuses}}},
      {"13 late / 11 refuse / 1 fails one coin", {{13, B::AnswersLate}, {11, B::Refuses}, {1, B::FailsOneCoin}}},
      {"8 answer / 11 fail one coin / 6 never receive",
       {{8, B::Answers}, {11, B::FailsOneCoin}, {6, B::NeverReceives}}},
  };
  return splits;
}

const char* FindModelName(FindModel f) {
  return f == FindModel::UnderTheKey ? "find: under the locker key" : "find: under none";
}

std::string Describe(const Case& c) {
  std::string s = std::string(KindName(c.kind)) + ", " + Splits().at(c.split).name + ", " + FindModelName(c.find);
  s += c.crash == 0 ? ", no crash in the flight" : ", crash after flight step " + std::to_string(c.crash);
  if (c.recoveryCrash != 0) s += ", crash after recovery step " + std::to_string(c.recoveryCrash);
  if (c.cut) s += ", a copy cut short";
  return s;
}

Outcome Play(const Case& c, ChatServers* chat, LogLines& log) {
  Outcome out;
  // Invariant 0 marks a case that could not be set up, as opposed to a broken invariant.
  auto fail = [&](Moment m, std::string what) { out.found.push_back({m, {0, std::move(what)}}); };
  (void)log.Take();  // what came before the case
  auto made = World::Make(chat);
  if (!made) {
    fail(Moment::AfterCrash, "the case's world cannot be made: " + made.error().Text());
    return out;
  }
  World& w = **made;
  const Split& split = Splits().at(c.split);
  auto behave = [&](bool bySplit) {
    for (int i = 0; i < kServers; ++i) w.transport->Set(i, bySplit ? split.Of(i) : B::Answers);
  };
  // The code of a dead process goes on running until it returns, so its traffic must be cut here
  // or it would still reach the servers.
  auto die = [&w] {
    w.transport->Cut(true);
    if (w.payee) w.payee->Kill();
  };
  auto revive = [&w] {
    w.transport->Cut(false);
    if (w.payee) w.payee->Revive();
  };
  Flight flight(c.kind);
  Known known;
  if (auto funded = flight.Fund(w, known); !funded) {
    fail(Moment::AfterCrash, "the wallet cannot be funded: " + funded.error().Text());
    return out;
  }
  if (c.find == FindModel::UnderNone) testnet::FindLockerCoinsUnderNone(*w.net, w.lockers);
  // The log grows over the whole case, so each look sees the lines of the earlier stages too.
  std::string logText;
  auto look = [&](Look l) {
    logText += log.Take();
    l.logText = logText;
    for (auto& v : Check(w, known, l)) out.found.push_back({l.moment, std::move(v)});
  };

  // The flight, in a process that may die under it.
  behave(SplitInFlight(c.kind));
  // This start-up runs before the CrashEnv exists, so its file steps are not counted and cannot be
  // crash points.
  flight.StartUp(w);
  Answer answer;
  {
    CrashEnv env;
    files::ScopedEnv scoped(env.Env());
    env.DieAfter(c.crash, die);
    answer = flight.Fly(w);
    // Whether the caller got the answer is settled before Read. Steps is taken after it, so file
    // steps made in Read count as the flight's, and a crash there still leaves the answer
    // returned.
    answer.returned = !env.Dead();
    flight.Read(answer.returned);
    out.flightSteps = env.Steps();
  }
  revive();
  Look after{Moment::AfterCrash};
  after.resultRead = answer.returned;
  after.answer = answer;
  look(after);
  // Looked for in every case, cut or not, because the caller learns from `cuttable` whether a cut
  // case is worth playing. The look above has already seen the files whole.
  const auto copy = Cuttable(known);
  out.cuttable = copy.has_value();
  if (c.cut && copy) CutShort(*copy);

  // The next process: its start-up and a fix, the behaviours in force.
  behave(true);
  // Cleared so that the counts cover this recovery only, not the flight.
  w.transport->ResetAsked();
  bool died = false;
  std::array<bool, kServers> excluded{};
  // The servers expected to be excluded after the start-up are those that are down; ones that
  // refuse or answer late are not among them.
  for (int i = 0; i < kServers; ++i) excluded[i] = split.Of(i) == B::Down;
  {
    CrashEnv env;
    files::ScopedEnv scoped(env.Env());
    env.DieAfter(c.recoveryCrash, die);
    flight.StartUp(w);
    flight.Recover(w, false);
    died = env.Dead();
    out.recoverySteps = env.Steps();
  }
  revive();
  Look recovered = after;
  recovered.moment = Moment::AfterRecovery;
  recovered.cut = c.cut && copy;
  recovered.asked = w.transport->Asked();
  // A recovery that died before it asked any server decided nothing: what
  // it left (a settled flight whose record it had not ended yet) is the
  // next recovery's to judge.
  const bool askedNobody = std::all_of(recovered.asked.begin(), recovered.asked.end(), [](int n) { return n == 0; });
  recovered.excluded = died && askedNobody ? std::array<bool, kServers>{} : excluded;
  look(recovered);

  // Every server answers again: the fix and the health check, in a new
  // process when the last one died.
  behave(false);
  // After a death the new process starts with every server answering, so none should be excluded.
  // Otherwise the same process goes on, and its exclusions are read now, before the health check
  // can change them.
  recovered.excluded = died ? std::array<bool, kServers>{} : Excluded();
  w.transport->ResetAsked();
  if (died) flight.StartUp(w);
  flight.Recover(w, true);
  recovered.moment = Moment::AfterHonestRecovery;
  recovered.asked = w.transport->Asked();
  look(recovered);
  // The log goes into the world's root folder, next to the files the case left.
  if (std::getenv("BD_SIM_KEEP") != nullptr) std::ofstream(w.root.path() / "sim.log") << logText;
  return out;
}

}  // namespace bd::sim
