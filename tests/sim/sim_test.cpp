#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/sim/open_faults.h"
#include "tests/sim/report.h"
#include "tests/sim/space.h"

// A seeded sample of the simulation's space, one test per kind of flight:
// every split under one reading of the find, each flown uncrashed and
// killed at a few file steps of the flight and of its recovery, with a copy
// cut short where one can be. A case may break an invariant only in a way
// that open_faults.txt lists (a fault not mended yet). BD_SIM_SEED picks
// another sample; make sim walks the whole space.
namespace bd::sim {
namespace {

uint64_t SeedOf() {
  const char* text = std::getenv("BD_SIM_SEED");
  return text ? std::strtoull(text, nullptr, 10) : 1;
}

class SimSample : public ::testing::TestWithParam<Kind> {};

}  // namespace

// The kind by its name in the test's description.
void PrintTo(Kind k, std::ostream* os) { *os << KindName(k); }

namespace {

TEST_P(SimSample, HoldsTheInvariants) {
  LogLines log;
  ASSERT_TRUE(log.Catching());
  std::unique_ptr<ChatServers> chat;
  if (PaysChat(GetParam())) {
    auto started = ChatServers::Start();
    ASSERT_TRUE(started) << started.error().Text();
    chat = std::move(*started);
  }
  const Sample sample{SeedOf()};
  Report report;
  for (const Group& g : SampledGroupsOf(GetParam(), sample)) {
    Walk(g, &sample, chat.get(), log, [&](const Case& c, const Outcome& o) { report.Add(c, o); });
  }
  std::cout << "seed " << sample.seed << "\n" << report.Text();
  const auto open = ReadOpenFaults();
  ASSERT_TRUE(open) << open.error().Text();
  for (const std::string& fault : report.FaultKeys()) {
    EXPECT_TRUE(open->contains(fault)) << "seed " << sample.seed << ": a fault that " << OpenFaultsFile().string()
                                       << " does not list: " << fault;
  }
}

INSTANTIATE_TEST_SUITE_P(Flights, SimSample, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           std::string name = KindName(info.param);
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace bd::sim
