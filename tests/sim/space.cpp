/*
 * Lists the groups of a kind and plays the cases of one group. Walk first plays the uncrashed
 * case, whose step count bounds the flight's crash points; each flight crash played then gives the
 * step count for its own recovery crashes. Every outcome goes to `played`. Without a sample all
 * steps are walked, with one only a few.
 */
#include "tests/sim/space.h"

#include <random>
#include <set>

namespace bd::sim {

std::vector<Group> GroupsOf(Kind kind) {
  std::vector<Group> out;
  for (int s = 0; s < static_cast<int>(Splits().size()); ++s) {
    for (FindModel f : {FindModel::UnderTheKey, FindModel::UnderNone}) out.push_back({kind, s, f});
  }
  return out;
}

std::vector<Group> SampledGroupsOf(Kind kind, const Sample& sample) {
  std::vector<Group> out;
  for (int s = 0; s < static_cast<int>(Splits().size()); ++s) {
    // The reading depends on seed, kind and split alone, so a seed gives the same groups again.
    const uint64_t draw = sample.seed * 31 + static_cast<uint64_t>(kind) * 7 + static_cast<uint64_t>(s);
    out.push_back({kind, s, (std::mt19937_64(draw)() & 1) != 0 ? FindModel::UnderNone : FindModel::UnderTheKey});
  }
  return out;
}

void Walk(const Group& g, const Sample* sample, ChatServers* chat, LogLines& log, const Played& played) {
  Case c{g.kind, g.split, g.find};
  // Each group draws from a stream of its own, so that a sample does not
  // depend on which groups run before it.
  std::mt19937_64 draw(sample ? sample->seed * 1000003 + static_cast<uint64_t>(g.kind) * 1009 +
                                    static_cast<uint64_t>(g.split) * 17 + static_cast<uint64_t>(g.find)
                              : 0);
  auto pick = [&draw](int n) { return std::uniform_int_distribution<int>(1, n)(draw); };

  const Outcome uncrashed = Play(c, chat, log);
  played(c, uncrashed);
  std::set<int> crashes;
  for (int k = 1; k <= uncrashed.flightSteps; ++k) crashes.insert(k);
  if (sample) {
    std::set<int> some;
    // Capped by the steps there are, or the loop below could never find enough distinct ones:
    // asking for 3 out of 2 steps gives 2.
    const int n = std::min<int>(sample->flightCrashes, static_cast<int>(crashes.size()));
    while (static_cast<int>(some.size()) < n) some.insert(pick(uncrashed.flightSteps));
    crashes = std::move(some);
  }
  // Step 0 keeps the uncrashed flight in the walk, for its recovery crashes and cut.
  crashes.insert(0);
  for (int crash : crashes) {
    c.crash = crash;
    c.recoveryCrash = 0;
    c.cut = false;
    // The uncrashed case was already played and reported above.
    const Outcome first = crash == 0 ? uncrashed : Play(c, chat, log);
    if (crash != 0) played(c, first);
    std::set<int> recoveryCrashes;
    if (sample) {
      // pick needs at least one step to draw from.
      if (first.recoverySteps > 0) recoveryCrashes.insert(pick(first.recoverySteps));
    } else {
      for (int k = 1; k <= first.recoverySteps; ++k) recoveryCrashes.insert(k);
    }
    for (int r : recoveryCrashes) {
      c.recoveryCrash = r;
      played(c, Play(c, chat, log));
    }
    // A cut is played without a recovery crash; the two are never combined.
    if (first.cuttable) {
      c.recoveryCrash = 0;
      c.cut = true;
      played(c, Play(c, chat, log));
    }
  }
}

}  // namespace bd::sim
