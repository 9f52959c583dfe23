#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/chatnet.h"
#include "tests/support/testnet.h"

// The AI side of the local chat network, from the command tables:
//
//   182 poll    sn(3) an(16)               -> 250, records of 11 bytes:
//                                             id(4) sender(3) length(2) conversation(2)
//   186 post    sn an to(3) id(4) time(4) conversation(2) prompt
//                                          -> 250, no body
//   184 get     sn an id(4)                -> 250, count(2)=1 sender(3) id(4) time(4)
//                                             prompt tokens(4) consumed tokens(4) text
//   185 pay     sn an type(1) payload      -> 250, no body
//
// Every request names the installation by its identity coin, which the
// server must hold (else 251). A prompt is answered at once with made-up
// text and token counts, held on the server that got the prompt until it
// is fetched once. A payment of type 3 carries 407-byte wallet coin
// records: split(1) 0 denomination(1) sn(4) 25 numbers(16 each); the
// server checks each coin against the coin servers' ledgers (14 of them
// must hold the number sent), and only when every coin is good takes them
// all, drawing new numbers on every coin server, so the payer's copies are
// worth nothing afterwards. A server may also take them later (SetTake):
// it then answers at once and takes the coins when the moment comes, if 14
// coin servers still hold the numbers it was sent; a coin the payer has
// renumbered by then is not taken. A refusing server (SetRefusing) answers
// a payment 251 all the same, after it has taken the coins or kept their
// numbers as its take says. A flooding server (SetMadeUp) names answers it
// does not hold in every poll.
namespace bd::testnet::chat {

class AiService : public std::enable_shared_from_this<AiService> {
 public:
  // Registers the four commands on `chat`; payments are checked against
  // the ledgers of `coins` (none: every payment is refused). The service
  // stays alive as long as the handlers or the caller hold it.
  static std::shared_ptr<AiService> Install(Network& chat, testnet::Network* coins);

  struct AiAnswer {
    uint32_t id = 0;
    uint32_t from = 0;  // the AI's serial number
    uint16_t conversation = 0;
    uint32_t time = 0;
    uint32_t promptTokens = 0;
    uint32_t consumedTokens = 0;
    std::string text;
  };

  struct Prompt {
    uint32_t payer = 0;
    uint32_t to = 0;
    uint32_t msgID = 0;
    uint32_t time = 0;
    uint16_t conversation = 0;
    std::string text;
  };

  struct PaidCoin {
    uint8_t denomination = 0;
    uint32_t sn = 0;
  };

  // When a server takes the coins of a payment it accepted.
  enum class Take {
    AtOnce,           // before it answers
    BeforeNextCheck,  // after it answers, before the coin servers hear of the coins again
    AfterFirstCheck,  // once the coin servers answered the payer's first check after it
    Never,            // it keeps the numbers it was sent and never uses them
  };

  // --- switches ---
  void SetTake(int server, Take when);
  // Server `server` answers every payment it checked 251 (refused), having
  // taken the coins or kept their numbers to take as SetTake says.
  void SetRefusing(int server, bool on);
  // Server `server` names `count` answers it does not hold in every poll,
  // after the real ones: ids from kMadeUpIds on, from the AI 26000, length
  // 2, conversation 1. Their records are made here, once, so that a poll
  // only copies them.
  void SetMadeUp(int server, size_t count);
  static constexpr uint32_t kMadeUpIds = 0x80000000;
  // New answers report 0 consumed tokens (the AI has not finished).
  void SetUnfinished(bool on);
  // Server `server` keeps its answers after they were fetched, so it
  // announces and answers the same ids again.
  void SetRepeating(int server, bool on);
  // Server `server` answers a fetch with another id than the one asked.
  void SetInventing(int server, bool on);
  // Holds an answer on a server for a payer, as if a prompt had produced it.
  void Hold(int server, uint32_t payer, AiAnswer a);

  // --- what came ---
  std::vector<Prompt> Prompts(int server) const;
  // Coins taken by the payments to each server, in order; a later take
  // counts once it is made.
  std::vector<PaidCoin> Paid(int server) const;
  int Payments(int server) const;
  // Whether a payment accepted and not taken yet can still take the coin:
  // 14 coin servers hold the numbers it was sent.
  bool CanTake(uint8_t denomination, uint32_t sn) const;
  // Answers held on a server for a payer.
  std::vector<AiAnswer> Held(int server, uint32_t payer) const;

 private:
  struct ServerState {
    std::map<uint32_t, std::vector<AiAnswer>> held;  // payer -> answers
    std::vector<Prompt> prompts;
    std::vector<PaidCoin> paid;
    int payments = 0;
    bool repeating = false;
    bool inventing = false;
    bool refusing = false;
    Bytes madeUp;  // the records of the answers it names and does not hold
    Take take = Take::AtOnce;
    uint32_t nextID = 1;
  };

  Answer Poll(ServerView s, const Request& r);
  Answer Post(ServerView s, const Request& r);
  Answer Get(ServerView s, const Request& r);
  Answer Pay(ServerView s, const Request& r);

  // A payment accepted and not yet taken: per coin the numbers sent.
  struct Pending {
    int server = 0;
    Take when = Take::AtOnce;
    std::vector<std::pair<PaidCoin, std::array<Number, kServers>>> coins;
    int checksAnswered = 0;
  };
  // Wraps the coin servers' checks (detect, pown, find), so that a later
  // take is made at its moment.
  void WatchChecks(testnet::Network& coins);
  void BeforeCheck();
  void AfterCheck();
  // Takes the coins that 14 coin servers still hold under the numbers
  // sent; the caller holds mu_.
  void TakeLocked(const Pending& p);
  // How many coin servers hold the coin under the numbers sent.
  int HeldAsSent(const PaidCoin& c, const std::array<Number, kServers>& sent) const;

  testnet::Network* coins_ = nullptr;
  mutable std::mutex mu_;
  std::array<ServerState, kServers> servers_;
  bool unfinished_ = false;
  std::vector<Pending> pending_;
};

// The commands as the network starts with them: no coin network, so every
// payment is refused.
void RegisterAiCommands(Network& net);

}  // namespace bd::testnet::chat
