#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>

#include "internal/kolva/transport_seam.h"
#include "tests/support/testnet.h"

// The wallet's server agents talking to an in-process network
// (Options::inProcess) through the transport seam of its client: no socket,
// no thread, and an answer that never comes costs no time-out. Each server
// behaves as it is told with the requests that move coins (testnet::
// MovesCoins):
//
//   Answers        answered as the servers' tables say
//   Refuses        refused whole ("all fail", nothing applied)
//   FailsOneCoin   the first coin of a command that moves coins one by one
//                  refused, the others carried out; a command that takes
//                  its coins as one (a sum, an exchange) refused whole
//   AnswersLate    applied, but the answer comes after the time-out
//   NeverReceives  nothing applied, no answer
//   Down           no connection at all, for any request, echoes included,
//                  so that the coin monitor excludes the server
//
// Every server that is not down answers every other request (echo,
// detect, find, peek, tickets, change offers) in time and truthfully: a
// behaviour is what a server does with the exchange of a flight, and never
// a false word about a coin.
namespace bd::testnet {

enum class Behaviour { Answers, Refuses, FailsOneCoin, AnswersLate, NeverReceives, Down };

inline constexpr std::array<Behaviour, 6> kBehaviours{Behaviour::Answers,     Behaviour::Refuses,
                                                      Behaviour::FailsOneCoin, Behaviour::AnswersLate,
                                                      Behaviour::NeverReceives, Behaviour::Down};

const char* BehaviourName(Behaviour b);

class InProcessTransport final : public kolva::Transport {
 public:
  explicit InProcessTransport(Network& net) : net_(net) {}

  void Set(int server, Behaviour b);
  void SetAll(Behaviour b);
  Behaviour Of(int server) const;

  // While cut, no request reaches any server (the process that sends them
  // has died): each times out, nothing applied.
  void Cut(bool cut) { cut_.store(cut); }

  // The requests that each server was sent through this transport (echoes
  // and requests it never received included) since the last reset.
  std::array<int, kServers> Asked() const;
  void ResetAsked();

  kolva::Delivery Exchange(int server, std::span<const uint8_t> request, std::chrono::milliseconds timeout) override;

 private:
  Network& net_;
  std::atomic<bool> cut_{false};
  mutable std::mutex mu_;
  std::array<Behaviour, kServers> behaviours_{};
  std::array<int, kServers> asked_{};
};

}  // namespace bd::testnet
