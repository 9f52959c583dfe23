/*
 * Runs lists of progress batches through Fold, one case at a time, and compares the resulting task
 * record with the expected one. Each case starts from a fresh record and a fresh fold state, which
 * are then carried through its messages in order. A second test pins the JSON text of a record.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/tasks/fold.h"
#include "tests/tasks/batches.h"

namespace bd::tasks {
namespace {

using json = nlohmann::ordered_json;

using batches::Answer;
using batches::Done;
using batches::Step;
ProgressBatch Failed(int64_t code, std::string message, json details) {
  return {"error", std::move(message), code, std::move(details), 100};
}

std::vector<ProgressBatch> Times(int n, const ProgressBatch& b) { return std::vector<ProgressBatch>(n, b); }
// Concatenates the parts in the order given, which matters because Fold depends on the messages
// that came before.
std::vector<ProgressBatch> Join(std::vector<std::vector<ProgressBatch>> parts) {
  std::vector<ProgressBatch> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
std::vector<ProgressBatch> AnswersFromEveryServer() {
  std::vector<ProgressBatch> all;
  for (int i = 0; i < 25; i++) all.push_back(Answer(i));
  return all;
}

// Passed to Fold as the current time, so the finish time can be compared exactly.
constexpr int64_t kNow = 1700000000;

// The total and the messages are the input; the other fields after the name are what the record
// must hold once the last message is folded.
struct Case {
  const char* name;
  int64_t total;
  std::vector<ProgressBatch> messages;
  double progress;
  std::string status;
  std::string message;
  json data;
  bool ended;  // by the last message
};

TEST(Fold, ProgressMessagesFoldIntoTheRecord) {
  const std::string ones(25, '1');
  // One unit is worth 100 / total per cent. In the worked example a total of 50 makes that 2: the
  // first step gives 2, the step without units repeats it for 4, and 25 answers add 50, hence 54.
  // Rounding happens after each addition: with a total of 3 the sums run 33.33, 66.66, 99.99 and
  // not 100, and with 800 a single unit of 0.125 becomes 0.13.
  const Case cases[] = {
      {"worked example", 50,
       Join({{Step("Placing Coins", 1), Step("Powning", 0)}, AnswersFromEveryServer()}),
       54, "running", "Last received response was from Kolva 24", ones, false},
      {"first message without units adds nothing", 25, {Step("Unpacking Coins", 0)},
       0, "running", "Unpacking Coins", nullptr, false},
      {"a message without units repeats the last increment", 25, {Step("Placing Coins", 1), Step("Powning", 0)},
       8, "running", "Powning", nullptr, false},
      {"units are multiplied", 50, {Step("Coins", 3)}, 6, "running", "Coins", nullptr, false},
      {"sum rounded to two decimals at each step", 3, Times(3, Step("Third", 1)),
       99.99, "running", "Third", nullptr, false},
      {"half a hundredth rounds up", 800, {Step("Tiny", 1)}, 0.13, "running", "Tiny", nullptr, false},
      {"progress is not capped", 25, Times(30, Step("Coin", 1)), 120, "running", "Coin", nullptr, false},
      {"no total: units add nothing", 0, {Step("Coin", 1), Step("Coin", 0), Answer(2)},
       0, "running", "Last received response was from Kolva 2", "0010000000000000000000000", false},
      {"counters above nine keep all digits", 25, Times(12, Answer(3)),
       48, "running", "Last received response was from Kolva 3", "00012000000000000000000000", false},
      {"a step clears the counters text", 25, {Answer(1), Answer(1), Step("Powning", 0)},
       12, "running", "Powning", nullptr, false},
      {"the counters come back with the next answer", 25, {Answer(1), Answer(1), Step("Powning", 0), Answer(2)},
       16, "running", "Last received response was from Kolva 2", "0210000000000000000000000", false},
      {"servers outside 0 to 24 are not shown", 25, {Answer(25), Answer(-1)},
       8, "running", "Last received response was from Kolva -1", std::string(25, '0'), false},
      {"other data is taken as it is", 25, {{"running", "Coin #7", 0, "seven", 1}},
       4, "running", "Coin #7", "seven", false},
      {"an index under another status is plain data", 25, {{"waiting", "Queued", 0, 4, 0}},
       0, "waiting", "Queued", 4, false},
      {"completion sets exactly 100", 3, {Step("Third", 1), Done({{"total", 3}})},
       100, "completed", "Command Completed", {{"total", 3}}, true},
      {"completion after more than 100", 25, Join({Times(30, Step("Coin", 1)), {Done(nullptr)}}),
       100, "completed", "Command Completed", nullptr, true},
      {"completion message is always the fixed text", 25, {{"completed", "All done", 0, nullptr, 0}},
       100, "completed", "Command Completed", nullptr, true},
      {"error without details", 25, {Step("Powning", 1), Failed(4104, "Not enough servers", nullptr)},
       100, "error", "Error Occured", {{"code", 4104}, {"message", "Not enough servers"}, {"details", nullptr}}, true},
      {"error with details", 25, {Failed(4100, "Internal Error: disk", json::array({"a", "b"}))},
       100, "error", "Error Occured",
       {{"code", 4100}, {"message", "Internal Error: disk"}, {"details", {"a", "b"}}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TaskRecord rec{"id", "running", 0, kNow - 5, 0, "", nullptr};
    // One state must serve all messages of a case: a step clears the counters from the record's
    // data, yet the next answer shows them again with their earlier counts, and a message without
    // units needs the last increment.
    FoldState state;
    bool ended = false;
    for (size_t i = 0; i < c.messages.size(); i++) {
      ended = Fold(rec, state, c.total, c.messages[i], kNow);
      // Only the last message may end the task. An earlier end stops the whole test, so the
      // remaining cases do not run.
      if (i + 1 < c.messages.size()) {
        ASSERT_FALSE(ended) << "message " << i;
      }
    }
    EXPECT_DOUBLE_EQ(rec.Progress, c.progress);
    EXPECT_EQ(rec.Status, c.status);
    EXPECT_EQ(rec.Message, c.message);
    EXPECT_EQ(rec.Data, c.data);
    EXPECT_EQ(ended, c.ended);
    // The finish time doubles as the end marker: it stays 0 while the task runs.
    EXPECT_EQ(rec.Finished, c.ended ? kNow : 0);
    EXPECT_TRUE(rec.Json()["progress"].is_number());
  }
}

TEST(TaskRecord, JsonKeysInOrder) {
  const TaskRecord rec{"5f0c", "running", 54, 1700000000, 0, "Powning", "0100000000000000000000000"};
  // Comparing the dumped text rather than values also pins the key order and the decimal in 54.0.
  EXPECT_EQ(rec.Json().dump(),
            R"({"id":"5f0c","status":"running","progress":54.0,"started":1700000000,"finished":0,)"
            R"("message":"Powning","data":"0100000000000000000000000"})");
}

}  // namespace
}  // namespace bd::tasks
