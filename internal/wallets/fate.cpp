/*
 * Tallies the servers' verdicts into passes and refusals and lets whichever side reaches the
 * quorum decide the fate.
 */
#include "internal/wallets/fate.h"

namespace bd::wallets {

bool Unanswered(config::Verdict v) { return v == config::KOLVA_STATUS_ERROR || v == config::KOLVA_STATUS_NORESPONSE; }

Fate FateOf(std::span<const config::Verdict> statuses) {
  int passed = 0;
  int refused = 0;
  for (const config::Verdict v : statuses) {
    passed += v == config::KOLVA_STATUS_PASS;
    refused += v == config::KOLVA_STATUS_FAIL || v == config::KOLVA_STATUS_UNTRIED;
  }
  // With a quorum of 14, 13 passes and 12 refusals reach neither branch and stay unknown.
  if (passed >= config::MIN_PASSED_NUM_TO_BE_AUTHENTIC) return Fate::Taken;
  if (refused >= config::MIN_PASSED_NUM_TO_BE_AUTHENTIC) return Fate::Refused;
  return Fate::Unknown;
}

}  // namespace bd::wallets
