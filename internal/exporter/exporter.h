#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/brisel/brisel.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"
#include "internal/tasks/progress.h"
#include "internal/wallets/wallet.h"
#include "internal/worker/worker.h"

// Export: an amount taken out of a wallet into a file in a folder of the
// user's, as one binary stack ("bin") or as a zip archive of one-coin files
// ("zip"). The exported coins go to "Sent" and an "Export" transaction is
// booked with its receipt.
namespace bd::exporter {

inline constexpr const char* kTypeBin = "bin";
inline constexpr const char* kTypeZip = "zip";

// The most coins one stack can count (its 16-bit count field, less one).
inline constexpr size_t kMaxExportCoins = 65534;

struct Exporter : worker::Worker {
  // The caller holds the wallet's lock and passes it loaded with its
  // contents. Every check that needs no coin comes first (tag, type,
  // folder, balance), so that nothing is broken at the servers for an
  // export that cannot be written; the folder as CheckFolder wants it.
  // Returns the bytes written.
  perror::Result<std::vector<uint8_t>> Export(const logger::Context& ctx, wallets::Wallet& wallet, uint64_t amount,
                                              std::string_view tag, const std::filesystem::path& folder,
                                              std::string_view etype);

  // The same for coins already picked. The file is created exclusively
  // (mode 0600: it holds the coins' numbers), whole and flushed, before any
  // coin moves to "Sent".
  perror::Result<std::vector<uint8_t>> ExportCommon(const logger::Context& ctx, wallets::Wallet& wallet,
                                                    std::span<brisel::Brisel> coins, std::string_view tag,
                                                    const std::filesystem::path& folder, std::string_view etype);
};

Exporter New(tasks::ProgressChannel progressChannel);

// "<whole>.<8 decimals>.Brisel.<tag>.<type>" of a total in units.
std::string FileName(uint64_t total, std::string_view tag, std::string_view etype);

// The stack of the coins: the first coin's header with the coin count in
// bytes 6-7 (big-endian), then each coin's 407-byte record.
std::vector<uint8_t> Stack(std::span<const brisel::Brisel> coins);

// ERROR_VALIDATE for a text that would leave its place in a file name: one
// holding "\", "/" or ":".
perror::Result<> CheckTag(const logger::Context& ctx, std::string_view tag);

// The folder that an export or a backup writes into, whoever calls: one a
// user may name (core::CheckUserPath: absolute, outside the root folder,
// where a file would count in no wallet or keep a wallet from being
// deleted), and an existing folder. ERROR_BACKUP_FOLDER otherwise, "folder "
// and the rule's reason.
perror::Result<> CheckFolder(const logger::Context& ctx, const worker::Worker& w, const std::filesystem::path& folder);

}  // namespace bd::exporter
