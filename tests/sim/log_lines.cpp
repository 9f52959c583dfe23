/*
 * Sends the logger's files to a fresh temporary folder and its console lines into a locked buffer
 * that Take empties; the destructor shuts the logger down before it deletes the folder.
 */
#include "tests/sim/log_lines.h"

#include <stdlib.h>

#include "internal/logger/logger.h"

namespace bd::sim {

LogLines::LogLines() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "sim-log-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return;
  dir_ = tmpl;
  logger::Options opts;
  // The callback shares ownership of the buffer, so the buffer lives as long as the logger holds
  // the callback.
  opts.console = [buffer = buffer_](std::string_view line) {
    std::lock_guard lock(buffer->mu);
    buffer->text += line;
  };
  catching_ = logger::Init(dir_.string(), true, opts).has_value();
}

LogLines::~LogLines() {
  logger::Shutdown();
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::string LogLines::Take() {
  logger::Flush();
  std::lock_guard lock(buffer_->mu);
  return std::exchange(buffer_->text, {});
}

}  // namespace bd::sim
