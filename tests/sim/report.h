#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/sim/sim_case.h"

// What a run of the simulation came to: per kind the cases played and the
// crash points they cover; per invariant the cases that broke it; and each
// distinct fault (a kind, an invariant and what broke, numbers left out)
// with the splits, readings of the find and crash phases it showed in and
// its first case. Reports of separate processes merge.
namespace bd::sim {

class Report {
 public:
  void Add(const Case& c, const Outcome& o);
  void Merge(const Report& other);

  // Cases with a violation.
  uint64_t Failed() const { return failed_; }
  uint64_t Cases() const;
  // The distinct faults, each as "<kind> | <invariant> | <what>".
  std::set<std::string> FaultKeys() const;
  std::string Text() const;

  nlohmann::json Json() const;
  static Report FromJson(const nlohmann::json& j);

 private:
  struct PerKind {
    uint64_t cases = 0;
    uint64_t flightCrashes = 0;    // cases killed in the flight
    uint64_t recoveryCrashes = 0;  // ... and in its recovery
    uint64_t cuts = 0;
    uint64_t failed = 0;
    int mostFlightSteps = 0;
    int mostRecoverySteps = 0;
  };
  struct Fault {
    uint64_t cases = 0;
    std::set<std::string> splits, finds, phases, moments;
    std::string first;  // the first case it showed in, described
  };
  std::map<std::string, PerKind> kinds_;
  std::array<uint64_t, 9> byInvariant_{};
  std::map<std::string, Fault> faults_;  // by "<kind> | <invariant> | <what>"
  uint64_t failed_ = 0;
};

// The text of a violation with its numbers left out, so that one fault in
// many coins or counts reads the same.
std::string Shape(const std::string& what);

}  // namespace bd::sim
