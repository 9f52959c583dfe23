/*
 * Checks how one pass's statuses and latencies decide which servers are cut as too slow. Answering
 * builds the input, Update runs the rule and Cut lists the servers left without a response. The
 * threshold is the mean plus twice the sigma, and a server is cut when the step up to it in sorted
 * order exceeds that. The last threshold stays in a process-wide config value, so tests that read
 * it first set it or run an update that stores it.
 */
#include <vector>

#include <gtest/gtest.h>

#include "internal/config/config.h"
#include "internal/monitor/latency.h"
#include "tests/support/log_context.h"

namespace bd::monitor {
namespace {

using ::bd::testlog::kCtx;

using config::Verdict;

// Both lists are indexed by server number.
struct Pass {
  std::vector<Verdict> statuses;
  std::vector<int64_t> latencies;
};

// 25 answering servers with these latencies.
Pass Answering(std::vector<int64_t> latencies) {
  return {std::vector<Verdict>(latencies.size(), config::KOLVA_STATUS_PASS), latencies};
}

// The last argument asks for the threshold to be stored in the config value.
kolva::StatusArray Update(const Pass& p) { return UpdatePownArrayCommon(kCtx, p.statuses, p.latencies, true); }

// A server that was silent on input is listed as well, since it carries the same status as one cut
// for slowness.
std::vector<int> Cut(const kolva::StatusArray& out) {
  std::vector<int> cut;
  for (int i = 0; i < 25; ++i) {
    if (out[i] == config::KOLVA_STATUS_NORESPONSE) cut.push_back(i);
  }
  return cut;
}

TEST(Latency, SlowServerOfTheWorkedExampleIsCut) {
  std::vector<int64_t> l(25, 100);
  l[17] = 2000;
  PairList sample;
  for (int i = 0; i < 25; ++i) sample.push_back({i, l[i]});
  // Mean 4400 / 25 = 176; the squared deviations average 138624, whose root is cut to 372; 176 + 2
  // x 372 = 920. The step from 100 to 2000 is 1900, well above it.
  const LatencyStats s = ComputeStats(sample);
  EXPECT_EQ(s.n, 25);
  EXPECT_EQ(s.mean, 176);
  EXPECT_EQ(s.sigma, 372);
  EXPECT_EQ(s.threshold, 920);

  // Cleared so that the 920 read below cannot be left over from an earlier update.
  config::GLOBAL_NEXT_2ND_DEVIATION_TIMEOUT_MS = 0;
  EXPECT_EQ(Cut(Update(Answering(l))), std::vector<int>{17});
  EXPECT_EQ(config::GLOBAL_NEXT_2ND_DEVIATION_TIMEOUT_MS.load(), 920);
}

TEST(Latency, EvenlySpreadLatenciesCutNobody) {
  std::vector<int64_t> l;
  // Latencies run from 50 to 70 in steps of at most 1 ms, far below a threshold that is never less
  // than the mean.
  for (int i = 0; i < 25; ++i) l.push_back(50 + (i * 20) / 24);
  EXPECT_TRUE(Cut(Update(Answering(l))).empty());
}

TEST(Latency, GapEqualToTheThresholdDoesNotCutOneMoreDoes) {
  // 24 servers at 50 ms and one at 135: mean 53, sigma 16, threshold 85,
  // gap 85. At 136 the threshold stays 85 and the gap is 86.
  std::vector<int64_t> l(25, 50);
  l[3] = 135;
  EXPECT_TRUE(Cut(Update(Answering(l))).empty());
  EXPECT_EQ(config::GLOBAL_NEXT_2ND_DEVIATION_TIMEOUT_MS.load(), 85);
  l[3] = 136;
  // Whole-number arithmetic matters here: with fractions kept, the threshold would be about 87 and
  // a gap of 86 would not cut.
  EXPECT_EQ(Cut(Update(Answering(l))), std::vector<int>{3});
  EXPECT_EQ(config::GLOBAL_NEXT_2ND_DEVIATION_TIMEOUT_MS.load(), 85);
}

TEST(Latency, StepFromZeroIsNotTestedButALaterOneIs) {
  // 21 servers at 0 ms and 4 at 1000: threshold 892, and the step of 1000
  // from 0 is not tested, so nobody is cut.
  std::vector<int64_t> zeros(25, 0);
  for (int i = 21; i < 25; ++i) zeros[i] = 1000;
  EXPECT_TRUE(Cut(Update(Answering(zeros))).empty());
  EXPECT_EQ(config::GLOBAL_NEXT_2ND_DEVIATION_TIMEOUT_MS.load(), 892);

  // 20 at 0, 4 at 1000, one at 5000: threshold 2390; the step of 4000 is cut.
  std::vector<int64_t> later(25, 0);
  for (int i = 20; i < 24; ++i) later[i] = 1000;
  later[24] = 5000;
  EXPECT_EQ(Cut(Update(Answering(later))), std::vector<int>{24});
}

TEST(Latency, CutTakesEveryServerSlowerThanTheGap) {
  // Sorted, the wide step is from 10 to 2900, against a threshold of 2312. The later steps of 100
  // are small, yet everything above the wide one goes.
  std::vector<int64_t> l(25, 10);
  l[2] = 3000;
  l[9] = 3100;
  l[11] = 2900;
  EXPECT_EQ(Cut(Update(Answering(l))), (std::vector<int>{2, 9, 11}));
}

TEST(Latency, SilentServersAreOutOfTheSampleAndErrorsAndUntriedAreIn) {
  Pass p = Answering(std::vector<int64_t>(25, 100));
  p.statuses[0] = config::KOLVA_STATUS_NORESPONSE;  // silent: not in the sample, stays so
  p.latencies[0] = 0;
  p.statuses[1] = config::KOLVA_STATUS_ERROR;  // an error answer: in the sample, stays active
  p.statuses[2] = config::KOLVA_STATUS_UNTRIED;  // untried, latency 0: in the sample
  p.latencies[2] = 0;
  const auto out = Update(p);
  EXPECT_EQ(out[0], config::KOLVA_STATUS_NORESPONSE);
  EXPECT_EQ(out[1], config::KOLVA_STATUS_ERROR);
  EXPECT_EQ(out[2], config::KOLVA_STATUS_UNTRIED);
  // The untried server's 0 does not get the others cut, as the step from 0 to 100 is not tested.
  EXPECT_EQ(Cut(out), std::vector<int>{0});
  // 24 in the sample: 23 x 100 and a 0 give mean 95, sigma 20.
  EXPECT_EQ(config::GLOBAL_NEXT_2ND_DEVIATION_TIMEOUT_MS.load(), 95 + 2 * 20);
}

TEST(Latency, SingleAnsweringServerIsNeverCut) {
  Pass p{std::vector<Verdict>(25, config::KOLVA_STATUS_NORESPONSE), std::vector<int64_t>(25, 0)};
  p.statuses[6] = config::KOLVA_STATUS_PASS;
  p.latencies[6] = 700;
  const auto out = Update(p);
  EXPECT_EQ(out[6], config::KOLVA_STATUS_PASS);
  // One value gives mean 700 and sigma 0, and there is no second latency to form a step with.
  EXPECT_EQ(config::GLOBAL_NEXT_2ND_DEVIATION_TIMEOUT_MS.load(), 700);
}

TEST(Latency, NoAnswerLeavesStatusesAndThresholdAlone) {
  // A marker value: if it is still there afterwards, nothing was stored.
  config::GLOBAL_NEXT_2ND_DEVIATION_TIMEOUT_MS = 42;
  Pass p{std::vector<Verdict>(25, config::KOLVA_STATUS_NORESPONSE), std::vector<int64_t>(25, 0)};
  const auto out = Update(p);
  EXPECT_EQ(Cut(out).size(), 25u);
  EXPECT_EQ(config::GLOBAL_NEXT_2ND_DEVIATION_TIMEOUT_MS.load(), 42);

  // Without calcDeviation the threshold is not stored.
  UpdatePownArrayCommon(kCtx, Answering(std::vector<int64_t>(25, 5)).statuses,
                        Answering(std::vector<int64_t>(25, 5)).latencies, false);
  // Storing would have left 5 here, the mean of equal latencies with sigma 0.
  EXPECT_EQ(config::GLOBAL_NEXT_2ND_DEVIATION_TIMEOUT_MS.load(), 42);
}

TEST(Latency, ShortInputsAreNeverReadPastTheirEnd) {
  const std::vector<Verdict> statuses(10, config::KOLVA_STATUS_PASS);
  const std::vector<int64_t> latencies(3, 10);
  const auto out = UpdatePownArrayCommon(kCtx, statuses, latencies, false);
  // Servers 3 to 9 have a status but no latency and keep their status; those past the end of the
  // statuses come out untried.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], config::KOLVA_STATUS_PASS);
  for (int i = 10; i < 25; ++i) EXPECT_EQ(out[i], config::KOLVA_STATUS_UNTRIED);
}

}  // namespace
}  // namespace bd::monitor
