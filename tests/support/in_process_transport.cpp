/*
 * Carries requests straight into the in-process network by function call and bends the outcome by
 * the behaviour set for the server. Exchange counts the request, then looks at the cut, then at
 * Down, and consults the other behaviours for requests that move coins. The mutex covers the
 * behaviours and counters; the cut is an atomic of its own.
 */
#include "tests/support/in_process_transport.h"

namespace bd::testnet {

namespace {

using Outcome = kolva::Delivery::Outcome;

kolva::Delivery Answered(Bytes answer) { return {Outcome::Answered, std::move(answer)}; }

// A request too short to have a header counts as not moving coins, so it goes to the network as it
// is, whatever the behaviour short of Down.
bool Moves(std::span<const uint8_t> request) {
  if (request.size() < kHeaderSize) return false;
  const RequestHead h = ReadRequestHead(request.first<kHeaderSize>());
  return MovesCoins(h.group, h.command);
}

}  // namespace

const char* BehaviourName(Behaviour b) {
  switch (b) {
    case Behaviour::Answers: return "answers";
    case Behaviour::Refuses: return "refuses";
    case Behaviour::FailsOneCoin: return "fails-one-coin";
    case Behaviour::AnswersLate: return "answers-late";
    case Behaviour::NeverReceives: return "never-receives";
    case Behaviour::Down: return "down";
  }
  return "?";
}

void InProcessTransport::Set(int server, Behaviour b) {
  std::lock_guard lock(mu_);
  // at() throws std::out_of_range for a bad server number, where Exchange answers NoConnection.
  behaviours_.at(server) = b;
}

void InProcessTransport::SetAll(Behaviour b) {
  std::lock_guard lock(mu_);
  behaviours_.fill(b);
}

Behaviour InProcessTransport::Of(int server) const {
  std::lock_guard lock(mu_);
  return behaviours_.at(server);
}

std::array<int, kServers> InProcessTransport::Asked() const {
  std::lock_guard lock(mu_);
  return asked_;
}

void InProcessTransport::ResetAsked() {
  std::lock_guard lock(mu_);
  asked_.fill(0);
}

kolva::Delivery InProcessTransport::Exchange(int server, std::span<const uint8_t> request,
                                             std::chrono::milliseconds) {
  if (server < 0 || server >= kServers) return {Outcome::NoConnection, {}};
  Behaviour b;
  {
    std::lock_guard lock(mu_);
    // Counted before the cut and Down are looked at, so Asked() includes requests that got
    // nowhere. The lock ends with this block and isn't held during the network's own Exchange.
    ++asked_[server];
    b = behaviours_[server];
  }
  if (cut_.load()) return {Outcome::TimedOut, {}};
  if (b == Behaviour::Down) return {Outcome::NoConnection, {}};
  if (!Moves(request)) return Answered(net_.Exchange(server, request));
  switch (b) {
    case Behaviour::Answers: return Answered(net_.Exchange(server, request));
    case Behaviour::Refuses: return Answered(net_.Exchange(server, request, Refusal::All));
    case Behaviour::FailsOneCoin: return Answered(net_.Exchange(server, request, Refusal::FirstCoin));
    case Behaviour::AnswersLate:
      net_.Exchange(server, request);  // applied; the answer comes after the agent gave up
      return {Outcome::TimedOut, {}};
    case Behaviour::NeverReceives: return {Outcome::TimedOut, {}};
    // Down has returned above; the case keeps the switch complete.
    case Behaviour::Down: break;
  }
  return {Outcome::Failed, {}};
}

}  // namespace bd::testnet
