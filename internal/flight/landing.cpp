/*
 * Carries a flight from view to plan to disk and adds up what became of its coins. Land runs
 * Decide and Apply on one view, and Summary sorts each coin's value, by its role and the end Apply
 * reached, into filed, awaiting or refused. Batches are then joined with += and worded by Text.
 */
#include "internal/flight/landing.h"

#include <fmt/format.h>

#include "internal/utils/utils.h"

namespace bd::flight {

namespace {

// The end that counts as done for a coin of this role.
bool Done(Role role, End end) {
  switch (role) {
    case Role::New:
    case Role::OutOfLocker: return end == End::Entered;
    case Role::Stored: return end == End::Stored;
    case Role::Renumbered: return end == End::Stayed || end == End::Entered;
    case Role::PaidToChat: return end == End::Paid;
    default: return false;
  }
}

}  // namespace

std::string Landing::Text() const {
  // The total includes refused value: filed 5, awaiting 2 and refused 1 give a total of 8, with no
  // figure of its own for the 1.
  return fmt::format("{} of {} filed, {} awaits limbo recovery", utils::GetBalanceFloat(filed),
                     utils::GetBalanceFloat(filed + awaiting + refused), utils::GetBalanceFloat(awaiting));
}

Landing& Landing::operator+=(const Landing& other) {
  filed += other.filed;
  awaiting += other.awaiting;
  refused += other.refused;
  if (!other.waits.empty()) waits += (waits.empty() ? "" : "; ") + other.waits;
  return *this;
}

Landing Summary(const FlightView& view, const Applied& applied) {
  Landing out;
  bool anyWaits = false;
  for (size_t i = 0; i < view.coins.size() && i < applied.ends.size(); ++i) {
    const Role role = view.coins[i].coin.role;
    const End end = applied.ends[i];
    // Noted before the role is checked, so a given-up coin that waits still fills `waits` although
    // it adds nothing to `awaiting`.
    anyWaits = anyWaits || end == End::Waits;
    if (role == Role::GivenUp || role == Role::Legacy) continue;
    const uint64_t value = view.coins[i].Value();
    if (end == End::Waits) out.awaiting += value;
    else if (Done(role, end)) out.filed += value;
    else out.refused += value;
  }
  // The stock text keeps Settled() false when Apply gave no reason.
  if (anyWaits || !applied.whole) out.waits = applied.waits.empty() ? "the flight waits" : applied.waits;
  return out;
}

Applied Land(const Ctx& ctx, const wallets::Wallet& wallet, const FlightView& view, Plan* plan) {
  Plan decided = Decide(view);
  Applied applied = Apply(ctx, wallet, view, decided);
  if (!applied.whole || !applied.waits.empty()) {
    logger::L(ctx).Warnf("A flight of %d coins waits: %s", view.coins.size(), applied.waits);
  }
  if (plan) *plan = std::move(decided);
  return applied;
}

}  // namespace bd::flight
