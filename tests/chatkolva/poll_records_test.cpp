#include "internal/chatkolva/poll_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "internal/chatkolva/frame.h"
#include "tests/support/log_context.h"

// The reading of one server's poll answer, and the merge of every
// server's records into one ordered list.
namespace bd::chatkolva::testing {
namespace {

using ::bd::testlog::kCtx;

// An entry and the run it came from, to see the merge keep the runs' order
// among equal keys.
using Entry = std::pair<int, int>;  // key, run

TEST(MergeRuns, OrdersTheRunsStably) {
  struct Case {
    const char* what;
    std::vector<std::vector<int>> runs;
  };
  const std::vector<Case> cases{
      {"one run", {{1, 2, 3}}},
      {"two runs", {{1, 4, 9}, {2, 3, 10}}},
      {"an odd number of runs", {{5}, {1, 7}, {3, 4}}},
      {"empty runs among them", {{}, {2, 2}, {}, {1, 3}, {}}},
      {"equal keys in every run", {{1, 2}, {1, 2}, {1}, {2}, {0, 1, 2}}},
      {"one long run and many short", {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {4}, {4}, {11}, {-1}, {4}, {5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Entry> list;
    std::vector<size_t> starts;
    for (size_t r = 0; r < c.runs.size(); ++r) {
      starts.push_back(list.size());
      for (int key : c.runs[r]) list.emplace_back(key, static_cast<int>(r));
    }
    std::vector<Entry> want = list;
    std::stable_sort(want.begin(), want.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; });
    MergeRuns(list, starts, [](const Entry& a, const Entry& b) { return a.first < b.first; });
    EXPECT_EQ(list, want);
  }
}

// A record: id, sender (3 bytes), length.
void Put(Bytes& out, uint32_t id, uint32_t from, uint16_t length) {
  for (int s : {24, 16, 8, 0}) out.push_back(static_cast<uint8_t>(id >> s));
  for (int s : {16, 8, 0}) out.push_back(static_cast<uint8_t>(from >> s));
  for (int s : {8, 0}) out.push_back(static_cast<uint8_t>(length >> s));
}

TEST(ReadPollAnswer, KeepsTheFirstRecordOfEachIdInTheOrderOfTheIds) {
  Bytes body;
  Put(body, 7, 0x010203, 5);
  Put(body, 3, 0x0A0B0C, 9);
  Put(body, 7, 0x111111, 6);  // named again: its first record holds
  Put(body, 1, 0x222222, 1);
  std::vector<PollRecord> own{{99, 0, 0, 0}};
  ASSERT_EQ(ReadPollAnswer(kCtx, 4, body, 9, 10, own), PollAnswer::Read);
  ASSERT_EQ(own.size(), 3u);
  EXPECT_EQ(own[0].ID, 1u);
  EXPECT_EQ(own[1].ID, 3u);
  EXPECT_EQ(own[1].From, 0x0A0B0Cu);
  EXPECT_EQ(own[1].Length, 9);
  EXPECT_EQ(own[2].ID, 7u);
  EXPECT_EQ(own[2].From, 0x010203u);
  EXPECT_EQ(own[2].Length, 5);

  EXPECT_EQ(ReadPollAnswer(kCtx, 4, body, 9, 3, own), PollAnswer::TooMany);
  EXPECT_TRUE(own.empty());
  body.pop_back();
  EXPECT_EQ(ReadPollAnswer(kCtx, 4, body, 9, 10, own), PollAnswer::NotWhole);
  EXPECT_TRUE(own.empty());
}

}  // namespace
}  // namespace bd::chatkolva::testing
