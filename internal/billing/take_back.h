#pragma once

#include <span>
#include <vector>

#include "internal/billing/billing.h"

// Taking back the coins of a payment whose outcome is unknown. The chat
// server knows the numbers they were sent with and may take them at any
// time, so they count again only once the coin servers hold them under
// fresh numbers of the wallet's own; from then on the chat server can no
// longer take them, and the debt they were to pay is paid anew.
//
// A take-back is a pown with fresh proposals through the landing of
// exchanges: a copy with the proposals lies in "Limbo" beside the coin as
// it was sent before the request leaves, and is filed by its grade once 14
// servers or more took the proposals; the coin as sent goes then. A coin
// that the servers no longer hold under the numbers sent (14 or more
// answered so; one that was not asked tells nothing) was taken by the chat
// server: it is paid. Anything else waits in "Limbo": the copy
// with its proposals tells the next try, after a restart too, what may
// have reached the servers.
namespace bd::billing {

struct TakenBack {
  std::vector<brisel::Brisel> paid;      // the chat server has them (as sent)
  std::vector<brisel::Brisel> returned;  // filed under fresh numbers
  size_t waiting = 0;                    // coins whose state is still unknown
};

// Whether a coin file carries proposals of a take-back: numbers it may
// have handed to the servers beside those it was sent with.
bool HoldsProposals(const brisel::Brisel& coin);

// `sent` are the payment's coins in "Limbo" with the numbers they were sent
// with; `proposed` the copies of an earlier take-back still in "Limbo", read
// with their proposals. The caller holds the wallet's lock.
TakenBack TakeBack(const logger::Context& ctx, const wallets::Wallet& wallet, const Deps& deps,
                   std::span<const brisel::Brisel> sent, std::span<const brisel::Brisel> proposed);

}  // namespace bd::billing
