#pragma once

#include <span>

#include "internal/config/config.h"

// The one rule that tells, from the servers' answers to an exchange, what
// became of what was sent: every landing and every recovery decides by it.
namespace bd::wallets {

enum class Fate { Taken, Refused, Unknown };

// Whether a server's answer leaves open what it did: a time-out, a cut
// connection, an unreadable answer or an error status. Such a server may
// have applied the request; it never counts as a refusal.
bool Unanswered(config::Verdict v);

// Taken when 14 or more servers passed it; refused when 14 or more said no
// or were never asked (neither can hold what was sent); unknown otherwise:
// a split without a quorum on either side, or too many servers silent.
Fate FateOf(std::span<const config::Verdict> statuses);

}  // namespace bd::wallets
