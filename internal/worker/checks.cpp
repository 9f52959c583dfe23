/*
 * These are the worker's checks before an operation and its channel for progress messages. The
 * checks return an error for the caller to pass on and change nothing, and the progress channel
 * given to New is the one SendProgress later uses.
 */
#include <system_error>

#include "internal/config/config.h"
#include "internal/kolva/kolva_list.h"
#include "internal/worker/worker.h"

namespace bd::worker {

Worker New(tasks::ProgressChannel progressChannel) {
  Worker w;
  w.progressChannel = std::move(progressChannel);
  return w;
}

perror::Result<> CheckKOLVA(const logger::Context& ctx) {
  const auto active = kolva::KolvaList.ActiveAddresses();
  int missing = 0;
  // The position in the list is the server's number in the log, and an empty address marks a
  // server as unavailable.
  for (size_t i = 0; i < active.size(); ++i) {
    if (!active[i].empty()) continue;
    logger::L(ctx).Debugf("kolva%d is not available", i);
    ++missing;
  }
  // The limit itself already fails: MIN_QUORUM_COUNT missing servers are refused, one fewer
  // passes.
  if (missing >= config::MIN_QUORUM_COUNT) {
    return perror::Fail(perror::ERROR_CONNECT,
                        "Not enough KOLVA could be contacted. Check that your internet is workng and that no "
                        "ports are being blocked");
  }
  return {};
}

perror::Result<> Worker::CheckKOLVA(const logger::Context& ctx) const { return worker::CheckKOLVA(ctx); }

perror::Result<> Worker::ValidateFolder(const logger::Context& ctx, const std::filesystem::path& path) const {
  std::error_code ec;
  // The error_code form reports failure without throwing. Links are followed, so a link to a
  // directory passes.
  const auto st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(st)) {
    // Absence can be reported without an error code, so a text is supplied for that case.
    const std::string reason = ec ? ec.message() : std::make_error_code(std::errc::no_such_file_or_directory).message();
    logger::L(ctx).Errorf("Failed to stat folder %s: %s", path.string(), reason);
    return perror::Fail(perror::ERROR_BACKUP_FOLDER, "Failed to stat folder " + reason);
  }
  if (!std::filesystem::is_directory(st)) {
    logger::L(ctx).Errorf("folder %s is not a directory", path.string());
    return perror::Fail(perror::ERROR_BACKUP_FOLDER, "Folder is not a directory");
  }
  return {};
}

void Worker::SendProgress(const std::string& message) const {
  // A worker without a channel runs silently, so callers need no check of their own.
  if (!progressChannel) return;
  progressChannel->Send(tasks::ProgressBatch{
      .Status = "running", .Message = message, .Code = 0, .Data = nullptr, .Progress = 1});
}

}  // namespace bd::worker
