#include "internal/tasks/fold.h"

#include "internal/config/constants.h"
#include "internal/utils/utils.h"

namespace bd::tasks {

namespace {

// The details of an "error" message: a list of texts, or none.
std::optional<std::vector<std::string>> DetailsOf(const nlohmann::ordered_json& data) {
  if (data.is_null()) return std::nullopt;
  std::vector<std::string> details;
  if (data.is_array()) {
    for (const auto& item : data) {
      details.push_back(item.is_string() ? item.get<std::string>() : perror::DumpCompact(item));
    }
  } else {
    details.push_back(data.is_string() ? data.get<std::string>() : perror::DumpCompact(data));
  }
  return details;
}

std::string CountersText(const std::map<int, int64_t>& counters) {
  std::string text;
  for (int i = 0; i < config::TOTAL_KOLVA_NUMBER; i++) {
    auto it = counters.find(i);
    text += std::to_string(it == counters.end() ? 0 : it->second);
  }
  return text;
}

}  // namespace

void MarkFailed(TaskRecord& rec, int64_t code, std::string errorText,
                std::optional<std::vector<std::string>> details, int64_t now) {
  rec.Status = "error";
  rec.Message = "Error Occured";
  rec.Data = perror::ProgramError{code, std::move(errorText), std::move(details)}.Json();
  rec.Progress = 100;
  rec.Finished = now;
}

bool Fold(TaskRecord& rec, FoldState& state, int64_t totalIterations, const ProgressBatch& batch, int64_t now) {
  if (batch.Status == "error") {
    MarkFailed(rec, batch.Code, batch.Message, DetailsOf(batch.Data), now);
    return true;
  }

  if (batch.Progress != 0) {
    // Without a positive total there is no share to add: the increment is
    // zero rather than a division by zero.
    state.last_increment =
        totalIterations > 0 ? 100.0 / static_cast<double>(totalIterations) * static_cast<double>(batch.Progress) : 0;
  }
  rec.Status = batch.Status;
  rec.Message = batch.Message;
  rec.Progress = utils::RoundFloat(rec.Progress + state.last_increment, 2);

  if (batch.Status == "running" && batch.Data.is_number_integer()) {
    const int64_t index = batch.Data.get<int64_t>();
    // Only servers 0 to 24 are shown; a counter outside them could never appear.
    if (index >= 0 && index < config::TOTAL_KOLVA_NUMBER) state.item_counters[static_cast<int>(index)]++;
    rec.Data = CountersText(state.item_counters);
  } else {
    rec.Data = batch.Data;
  }

  if (batch.Status == "completed") {
    rec.Message = "Command Completed";
    rec.Progress = 100;
    rec.Finished = now;
    return true;
  }
  return false;
}

}  // namespace bd::tasks
