#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/logger/logger.h"
#include "internal/perror/perror.h"
#include "internal/tasks/progress.h"
#include "internal/tasks/tasks.h"
#include "internal/wallets/wallet.h"
#include "internal/worker/worker.h"

// Backup: every coin of a wallet's "Bank" and "Fracked" as one-coin files in
// one zip archive in a folder of the user's. The coins stay where they are
// and no server is asked.
namespace bd::backup {

// The progress units a backup task counts: its coins are spread over them,
// one unit at most per coin, so that the task never shows more than all.
inline constexpr int64_t kProgressUnits = 75;

struct BackupResult {
  uint64_t TotalCoins = 0;  // units: the value of the coins written
  std::string FileName;     // the archive's full path

  // {"TotalCoins", "FileName"}
  nlohmann::ordered_json Json() const;
};

struct Backup : worker::Worker {
  std::optional<wallets::Wallet> Wallet;  // not used: the wallet is an argument
  tasks::TaskPtr Task;
  // The moment of writing, for the archive's name (tests set it).
  std::function<std::chrono::system_clock::time_point()> Now = [] { return std::chrono::system_clock::now(); };

  // The wallet loaded with its index. Refused before any file is read: a
  // tag with "\", "/" or ":" (ERROR_VALIDATE), a folder that is not one or
  // that a user may not name (exporter::CheckFolder, ERROR_BACKUP_FOLDER). A coin whose file cannot be read fails the whole
  // backup (ERROR_FILESYSTEM, nothing written): an archive with a hole would
  // be reported as the wallet's backup. The archive is created exclusively
  // (mode 0600), whole and flushed; a name that is taken, like any failure
  // to write, is ERROR_WRITE_FILE "Failed to write zip file: " and the reason.
  perror::Result<BackupResult> Run(const logger::Context& ctx, wallets::Wallet& wallet,
                                   const std::filesystem::path& folder, std::string_view tag);
};

Backup New(tasks::ProgressChannel progressChannel, tasks::TaskPtr task);

// "<total units>.Backup.<tag, QX when empty>.<YYYY-MM-DD-hh-mm-ss local>.zip".
std::string ArchiveName(uint64_t total, std::string_view tag, std::chrono::system_clock::time_point at);

}  // namespace bd::backup
