#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/brisel/brisel.h"
#include "internal/wallets/flight_record.h"
#include "internal/wallets/wallet.h"

// The flight engine: the one way in which the wallet settles coins whose
// numbers went to the servers, whether it is the landing right after the
// servers answered an exchange or a recovery later on (at start-up, in a
// fix or a health check, the take-back of a store or of a chat payment, the
// settling of a chat payment, a conversion of legacy coins).
//
// A flight is what take-off (take_off.h) wrote into "Limbo" before a request
// left: its record (wallets/flight_record.h: the operation, its owner, what
// each coin is to it) and a copy of every coin, whose numbers are what the
// coin held and whose proposals are what the request may have handed to the
// servers. Settling is two steps:
//  - Decide, a pure function of a FlightView (what is on disk: the record,
//    the copies, the wallet's own files of those coins; and what the
//    servers said: per coin and server, held under the copy's numbers,
//    under its proposals, under neither, or no answer) to a Plan: the file
//    steps, in order, what became of each coin, and the request that must
//    follow (a remove sent again, a take-back, a pick-up), if any;
//  - Apply, which carries the steps out.
// A new kind of flight is a new row of Decide.
//
// The invariants, held at every instant, a kill between any two steps
// included:
//  1. A coin's value counts at most once, and never while someone else may
//     hold its numbers: the wallet's own file leaves the balance ("Sent")
//     before anything the exchange gave is filed, and before numbers go to
//     someone who may keep them (a locker whose code left the wallet, a
//     chat server).
//  2. No file is removed or overwritten while it holds the only copy of
//     numbers under which some server holds the coin, unless 14 servers hold
//     the coin under numbers of another file of the wallet: copies go last,
//     after what replaces them is flushed, and a copy rewritten for a
//     follow-up keeps every number a server may still hold.
//  3. A move writes the bytes it read from the file it moves, never an index
//     entry, and only after checking that the file's numbers are the ones
//     the flight names; a file of the same coin under other numbers (the
//     coin came back by another road) is another coin to the flight and is
//     never touched.
//  4. A store under a code only the wallet knows is never booked as stored
//     from what the servers say: the wallet takes the coins back with the
//     code. The code stays in the record (0600, never in a log, receipt or
//     answer) until the caller has read the result that carries it
//     (own_codes.h), or the coins are back; a restart before that takes
//     them back.
//  5. A flight ends: it is settled whole, or it waits with a reason
//     (Plan::waits) that the fix and health answers show. When every server
//     answers and the numbers it needs are on disk, nothing waits: a split
//     remove, take-back or pick-up is sent again to the servers that still
//     hold the other side, with the proposals already on disk, and the side
//     of a break or join that 13 servers hold is fixed at the others (8).
//  6. A copy that cannot be read never lets the others settle the flight
//     without it: the plan stands the wallet's own file of that coin in for
//     it, or waits, and says so.
//  7. (the recovery's driver, fix/) A fix or a health check asks the servers
//     that the coin monitor excluded again before it decides that a flight
//     must wait.
//  8. A coin of a flight that 13 servers hold under numbers the wallet knows
//     is never written off into "Counterfeit": the plan finishes the
//     exchange at the others (a new coin of a conversion that 13 servers
//     handed out, or the side of a break or join that 13 servers hold, is
//     fixed at the others with their tickets), or keeps the coin in "Limbo"
//     and says why.
// Every quorum is counted by wallets::FateOf.
namespace bd::flight {

using brisel::Brisel;
using wallets::CoinKey;
using wallets::Ctx;
using wallets::FlightOp;
using wallets::FlightRecord;
using wallets::Role;

inline constexpr int kServers = brisel::kServers;

// What one server holds of a coin, as far as the wallet can tell.
enum class Seen : uint8_t {
  Old,      // the copy's numbers (for a new coin: not held at all)
  New,      // the copy's proposals
  Neither,  // neither of them
  Silent,   // no answer, or not asked
};
using Sight = std::array<Seen, kServers>;

// A file of a coin of the flight, as the view found it.
struct FileView {
  enum class State : uint8_t { None, Read, Unreadable };
  State state = State::None;
  // Read only: the coin as its file holds it (Folder and OrigFilename name
  // the file).
  Brisel coin;
  bool Read() const { return state == State::Read; }
  // Read, and in "Bank" or "Fracked": counted in the balance.
  bool InBalance() const;
};

struct CoinView {
  wallets::FlightCoin coin;
  // The copy in "Limbo" (a conversion's legacy coin: read from the stack of
  // legacy coins beside its record).
  FileView copy;
  // The wallet's own file of the coin in "Bank" or "Fracked" (or "Sent",
  // looked for only to stand in for a copy that does not read), when its
  // numbers are the flight's: at every server the copy's number or its
  // proposal. A file of the coin under other numbers is not the flight's.
  FileView own;
  // Further files of the coin in "Bank" or "Fracked" under the flight's
  // numbers (a kill between the filing of a coin and the removal of the
  // file it replaced leaves two): `own` is the one that holds the most of
  // the proposals, these go once the coin is settled.
  std::vector<FileView> others;
  // Files of the coin in "Bank" or "Fracked" under numbers that are not the
  // flight's: the coin came back by another road, or a file no server
  // knows. Never touched, unless the plan files the coin into the balance
  // under numbers 14 servers hold: no server holds two numbers of a coin,
  // so these are dead, and they are set aside rather than counted beside it.
  std::vector<FileView> unrelated;
  // What the servers said; all Silent before anyone was asked.
  Sight seen{};
  // The statuses of the last answers that told `seen`, when known: a coin
  // filed from the plan keeps their letter where a server said nothing of
  // it (an error is not a server that did not answer).
  std::optional<brisel::StatusList> told;
  // Fresh numbers of the wallet's own, drawn for this plan: the proposals
  // of a take-back, should the plan ask for one.
  brisel::NumberList fresh;
  // Units; 0 for a legacy coin, which the balance never counted.
  uint64_t Value() const;
};

// The kinds of request that may follow the steps of a plan (FollowUp).
// Fix: the tickets of the servers that hold a coin, then a fix at each of
// the others with the seed of the flight's record for that server.
enum class Send : uint8_t { None, Store, Remove, Pown, Pickup, Switch, Fix };

struct FlightView {
  std::string record;  // its file's name in "Limbo"; empty for a loose copy
  FlightRecord flight;
  std::vector<CoinView> coins;
  // A store under the wallet's own code: the locker keys of the code.
  std::optional<brisel::NumberList> keys;
  // That code has reached its caller (or the record names none): what the
  // servers hold under the keys may be taken by someone else. The views
  // read from disk and made at a landing set it from the record.
  bool codeLeft = true;
  // The landing of a store under the wallet's own code before its caller
  // has the result: every copy stays (own_codes.h).
  bool holdForCaller = false;
  // The owner books in the wallet's log what the flight came to, and only
  // then ends it (EndFlight): a settled flight keeps its record until then,
  // so that a kill before the booking leaves a flight for the recovery to
  // book, never a log that the balance no longer explains.
  bool keepRecord = false;
  // The servers were asked about the coins (a find, or the command that
  // just went): `seen` is what they said.
  bool asked = false;
  // The request that produced `seen`, when it was a command rather than a
  // find: after a follow-up of one kind, a second one to the same servers
  // would get the same answers, so the plan waits instead.
  Send lastSent = Send::None;
  // `lastSent` was the operation's own request, not a recovery's follow-up:
  // its refusals may have been a passing state of the servers, so the same
  // kind of request may follow it once.
  bool firstSend = false;
  // A chat payment: what the chat server did with the payment, when known.
  enum class Payment : uint8_t { Unknown, Accepted, NeverSent };
  Payment payment = Payment::Unknown;
  // A chat payment whose owner booked what the flight settled (its line is
  // in the log, under a receipt id made from the record): the record names
  // the same coins until the flight ends, so that the id stays the logged
  // one.
  bool booked = false;
  // A conversion: the verdicts of the servers on its shard switch and the
  // serial numbers 13 or more of them offered (by denomination index of
  // config::AllDenominations), when the switch was just sent; fresh seeds
  // for the pick-up; a break or join whose record keeps none: fresh seeds
  // for its fix.
  std::optional<brisel::StatusList> switchVerdicts;
  std::optional<std::array<std::vector<uint32_t>, 15>> offer;
  std::array<brisel::Number, kServers> seeds{};
};

// What became of one coin of the flight.
enum class End : uint8_t {
  Waits,    // still in flight
  Entered,  // in the balance now (a new coin, out of a locker, taken back)
  Stayed,   // never left: the wallet's own file stands
  Left,     // given up in an exchange the servers applied
  Stored,   // in a locker whose code someone else has
  Paid,     // taken by the chat server it was sent to
  Gone,     // the servers hold none of the wallet's numbers of it
};

struct Step {
  enum class Do : uint8_t {
    SendAway,   // the wallet's own file (or `coin`, one of the others) out of the balance, into "Sent"
    File,       // `coin` written into the folder of its grade
    DropOther,  // `coin`, one of the others, goes: the coin's file stands
    SetAside,   // `coin`, one of the unrelated, out of the balance into "Trash"
    Rewrite,    // the copy rewritten in place as `coin` (a follow-up's proposals)
    DropCopy,   // the copy goes
    TrashCopy,  // a copy that does not read is set aside into "Trash"
  };
  Do what = Do::DropCopy;
  size_t index = 0;  // of the coin in the view
  Brisel coin;       // File, Rewrite, DropOther, SetAside; SendAway of one of the others
  size_t unit = 0;   // steps of one unit stop at its first failure
};

// A request that must follow the steps: sent to the servers `to` of each
// coin, with the proposals of its copy as rewritten.
struct FollowUp {
  Send what = Send::None;
  std::vector<size_t> coins;
  std::vector<std::array<bool, kServers>> to;  // per coin of `coins`
};

struct Plan {
  std::vector<Step> steps;
  std::vector<End> ends;  // per coin of the view
  FollowUp followUp;
  // Empty unless the flight waits; then why, in words for the user.
  std::string waits;
  // The record goes once every step stood; else it is rewritten as
  // `record`, when set (a code that left, a conversion's next stage).
  bool endRecord = false;
  std::optional<FlightRecord> record;
  // A conversion's next stage: `record` names its new coins and seeds, and
  // is written before their copies, `newCopies`, go into "Limbo".
  bool nextStage = false;
  std::vector<Brisel> newCopies;

  bool Settled() const { return endRecord; }
  uint64_t ValueOf(const FlightView& v, End end) const;
};

// The plan of a flight. Pure: it reads nothing but the view.
Plan Decide(const FlightView& view);

// What applying a plan came to.
struct Applied {
  // The plan's steps all stood and the record went (or was rewritten).
  bool whole = false;
  // Per coin of the view: the end that stands on disk now (Waits for a
  // coin whose steps did not all stand).
  std::vector<End> ends;
  // Per coin: the file that stands for it after the steps (File: the new
  // file; Rewrite: the copy as rewritten).
  std::vector<Brisel> files;
  std::string waits;
  // A step could not be carried out (a file not written or not removed),
  // rather than the servers leaving the flight open.
  bool stepFailed = false;
  // The flight is settled and its record stays for its owner to end
  // (FlightView::keepRecord).
  bool recordKept = false;
  uint64_t ValueOf(const FlightView& v, End end) const;
};

// Carries the plan out, in its order: what leaves the balance first, then
// what enters it (and the second files of coins that stand), then copies
// are rewritten, then copies go, then the record. A step that fails stops the steps of its unit that follow it (its
// coins then wait); the other units go on. The caller holds the wallet's
// lock.
Applied Apply(const Ctx& ctx, const wallets::Wallet& wallet, const FlightView& view, const Plan& plan);

// Ends a settled flight: its record goes (a conversion's legacy coins beside
// it first).
void EndFlight(const Ctx& ctx, const wallets::Wallet& wallet, const FlightView& view);

// What the servers' answers to a command say of a coin whose copy the
// command sent: a pass applied it (the proposals are held; a coin given up
// is held no more), a refusal or a server not asked left it as it was,
// anything else is silence. A coin paid to a chat server is the exception:
// its pown fails where a server refused it and where the chat server took
// it alike, so a fail is silence there until a find tells. Where `before`
// says what a server held already and the command did not ask it, that
// stays.
Sight FromAnswers(Role role, std::span<const config::Verdict, kServers> statuses, const Sight* before = nullptr);

// What a find says of a copy: `found` is the copy as the find left it
// (statuses; the proposal adopted as its number where a server holds it).
Sight FromFind(const Brisel& copy, const Brisel& found);

}  // namespace bd::flight
