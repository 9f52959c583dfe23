#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "tests/sim/sim_case.h"

// The space of the simulation: every kind of flight, every split, both
// readings of the find, and for each the flight uncrashed and killed after
// each of its file steps; for each of those the first recovery killed
// after each of its own; and, where the crash left a copy the wallet can
// do without, the same crash with that copy cut short. A group (kind,
// split, find) is walked in that order, whole, or as a sample that a seed
// picks: one reading of the find a split, a few crash points of the
// flight, each with one crash point of its recovery.
namespace bd::sim {

struct Group {
  Kind kind = Kind::Break;
  int split = 0;
  FindModel find = FindModel::UnderTheKey;
};

// The groups of one kind.
std::vector<Group> GroupsOf(Kind kind);

struct Sample {
  uint64_t seed = 0;
  int flightCrashes = 2;  // crash points of the flight besides none
};

// The groups of a kind that a sample walks: each split once, under the
// reading of the find that the seed picks for it.
std::vector<Group> SampledGroupsOf(Kind kind, const Sample& sample);

using Played = std::function<void(const Case&, const Outcome&)>;

// Plays the cases of the group, each given to `played` as it ends: all of
// them without a sample.
void Walk(const Group& g, const Sample* sample, ChatServers* chat, LogLines& log, const Played& played);

}  // namespace bd::sim
