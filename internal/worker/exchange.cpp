/*
 * Takes an exchange of coins through its flight: TakeOffExchange boards the new and the given-up
 * coins together, and LandExchange later turns the statuses left on the new coins into one verdict
 * per server and lands the whole flight with them. Landing matches statuses to the flight's coins
 * by position, so it needs the new coins in the order they had at take-off. AwaitingRecovery turns
 * a landing's text into a logged error, and Booking writes coins into a transaction.
 */
#include "internal/worker/exchange.h"

#include <string>
#include <vector>

#include "internal/config/config.h"

namespace bd::worker {

perror::Error AwaitingRecovery(const logger::Context& ctx, int64_t code, std::string_view what,
                               const flight::Landing& landing) {
  const std::string message = std::string(what) + " awaits limbo recovery: " + landing.Text();
  logger::L(ctx).Errorf("%s", message);
  return perror::New(code, message);
}

perror::Result<flight::Flight> TakeOffExchange(const logger::Context& ctx, const wallets::Wallet& wallet,
                                               wallets::FlightOp op, std::span<const brisel::Brisel> fresh,
                                               std::span<const brisel::Brisel> givenUp) {
  flight::Boarding boarding;
  boarding.record.op = op;
  for (const auto& c : fresh) boarding.Add(c, wallets::Role::New);
  for (const auto& c : givenUp) {
    brisel::Brisel copy = c;
    // A given-up coin gets no new numbers, so its proposals are set to its current ones, on a copy
    // because the caller's coins are const.
    copy.Pans = copy.Ans;
    boarding.Add(copy, wallets::Role::GivenUp, &c);
  }
  return flight::TakeOff(ctx, wallet, std::move(boarding));
}

flight::Landing LandExchange(const logger::Context& ctx, const wallets::Wallet& wallet, const flight::Flight& flight,
                             std::span<const brisel::Brisel> fresh) {
  // A server applied the exchange when it passed every new coin, refused it
  // when it failed every one; anything else tells nothing.
  brisel::StatusList exchange{};
  for (int r = 0; r < brisel::kServers; ++r) {
    // Starting from !fresh.empty() keeps an empty list from counting as unanimous: without new
    // coins all three flags stay false and each server gets ERROR.
    bool passed = !fresh.empty();
    bool failed = !fresh.empty();
    bool untried = !fresh.empty();
    for (const auto& c : fresh) {
      passed = passed && c.Statuses[r] == config::KOLVA_STATUS_PASS;
      failed = failed && c.Statuses[r] == config::KOLVA_STATUS_FAIL;
      untried = untried && c.Statuses[r] == config::KOLVA_STATUS_UNTRIED;
    }
    exchange[r] = passed   ? config::KOLVA_STATUS_PASS
                  : failed ? config::KOLVA_STATUS_FAIL
                  : untried ? config::KOLVA_STATUS_UNTRIED
                            : config::KOLVA_STATUS_ERROR;
  }
  std::vector<brisel::StatusList> statuses;
  for (size_t i = 0; i < flight.flight.coins.size(); ++i) {
    // New coins boarded first and keep their own statuses; the given-up coins after them have no
    // answer of their own and take the exchange's. With ten new coins and one broken, index 10
    // gets `exchange`.
    statuses.push_back(i < fresh.size() ? fresh[i].Statuses : exchange);
  }
  const flight::FlightView view = flight::LandingView(flight, statuses, flight::Send::None);
  const flight::Applied applied = flight::Land(ctx, wallet, view);
  return flight::Summary(view, applied);
}

transactions::Transaction Booking(uint64_t amount, std::string_view message, std::string_view type,
                                  std::string_view from, std::string_view receiptID, bool negative,
                                  std::span<const brisel::Brisel> coins) {
  transactions::Transaction t =
      transactions::New(amount, std::string(message), std::string(type), std::string(from), std::string(receiptID));
  t.Negative = negative;
  for (const auto& coin : coins) {
    brisel::Brisel graded = coin;
    graded.Grade();
    t.AddDetail(graded.Denomination, graded.Sn, graded.GetPownString(), graded.GetGradeStatusString());
  }
  return t;
}

}  // namespace bd::worker
