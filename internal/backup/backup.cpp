/*
 * Gathers the wallet's coins, with their contents read from disk, into a zip built in memory, then
 * writes it to the folder in a single step. The archive's name carries the total value, so it can
 * be formed only after the reading loop. An error at any stage returns at once, and the file is
 * created last, so a failed read or zip leaves no archive behind.
 */
#include "internal/backup/backup.h"

#include <time.h>

#include <cstdio>
#include <vector>

#include "internal/brisel/brisel.h"
#include "internal/coinzip/coinzip.h"
#include "internal/config/config.h"
#include "internal/exporter/exporter.h"
#include "internal/files/files.h"

namespace bd::backup {

nlohmann::ordered_json BackupResult::Json() const {
  nlohmann::ordered_json j;
  j["TotalCoins"] = TotalCoins;
  j["FileName"] = FileName;
  return j;
}

Backup New(tasks::ProgressChannel progressChannel, tasks::TaskPtr task) {
  Backup b;
  b.progressChannel = std::move(progressChannel);
  b.Task = std::move(task);
  return b;
}

// A total of 250 with an empty tag at 03:04:05 on 2 January 2024 local time gives
// "250.Backup.QX.2024-01-02-03-04-05.zip".
std::string ArchiveName(uint64_t total, std::string_view tag, std::chrono::system_clock::time_point at) {
  const time_t secs = std::chrono::system_clock::to_time_t(at);
  struct tm local {};
  // localtime_r fills the caller's own struct, so concurrent calls share no static buffer.
  localtime_r(&secs, &local);
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d-%02d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return std::to_string(total) + ".Backup." + (tag.empty() ? std::string("QX") : std::string(tag)) + "." + stamp +
         ".zip";
}

perror::Result<BackupResult> Backup::Run(const logger::Context& ctx, wallets::Wallet& wallet,
                                         const std::filesystem::path& folder, std::string_view tag) {
  const auto& log = logger::L(ctx);
  if (auto ok = exporter::CheckTag(ctx, tag); !ok) return perror::Fail(ok.error());
  if (auto ok = exporter::CheckFolder(ctx, *this, folder); !ok) return perror::Fail(ok.error());

  // Denominations from the smallest up, each list in the wallet's order:
  // "Bank" before "Fracked".
  size_t count = 0;
  // This count only scales the progress; the total and the archive come from the coins read below.
  for (const auto& [code, list] : wallet.CoinsByDenomination) count += list.size();
  std::vector<brisel::Brisel> coins;
  coins.reserve(count);
  uint64_t total = 0;
  int64_t unitsSent = 0;
  for (uint8_t code : config::AllDenominations) {
    const auto list = wallet.CoinsByDenomination.find(code);
    if (list == wallet.CoinsByDenomination.end()) continue;
    for (const auto& indexed : list->second) {
      // One unit per coin while the coins are fewer than the units; beyond
      // that the coins share them, so the sum never passes the whole.
      const size_t done = coins.size() + 1;
      const size_t room = kProgressUnits - 1;  // the completion ends at 100 itself
      // With 3 coins the due units are 1, 2, 3. With 148 coins, room is 74: coin 1 gives 74 / 148
      // = 0 and sends nothing, coin 2 gives 1, and coin 148 gives 74.
      const int64_t due = static_cast<int64_t>(count <= room ? done : done * room / count);
      if (due > unitsSent && progressChannel) {
        progressChannel->Send(tasks::ProgressBatch{.Status = "running",
                                                   .Message = "Coin #" + std::to_string(indexed.Sn),
                                                   .Code = 0,
                                                   .Data = nullptr,
                                                   .Progress = due - unitsSent});
        unitsSent = due;
      }
      // ReadCoin works on a copy, so the wallet's indexed entry is not the object handed to it.
      brisel::Brisel coin = indexed;
      if (auto ok = wallet.ReadCoin(ctx, coin); !ok) {
        log.Errorf("Failed to read coin %d:%d for the backup: %s", coin.Denomination, coin.Sn, ok.error().Text());
        return perror::Fail(perror::ERROR_FILESYSTEM, "Failed to read coin " + std::to_string(coin.Sn) +
                                                          ": " + ok.error().Text());
      }
      total += coin.GetValue();
      coins.push_back(std::move(coin));
    }
  }
  auto archive = coinzip::ZipCoins(ctx, coins, "backup");
  if (!archive) return perror::Fail(archive.error());

  const std::filesystem::path path = folder / ArchiveName(total, tag, Now());
  // Names differ by total, tag and second, so two equal backups within one second collide;
  // exclusive creation then fails and the earlier archive stays.
  if (auto ok = files::Current().CreateExclusive(path, *archive, files::kFileMode); !ok) {
    log.Errorf("Failed to write zip file %s: %s", path.string(), ok.error().Text());
    return perror::Fail(perror::ERROR_WRITE_FILE, "Failed to write zip file: " + ok.error().Text());
  }
  return BackupResult{total, path.string()};
}

}  // namespace bd::backup
