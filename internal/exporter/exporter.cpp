/*
 * Writes coins of a wallet into one new file and then books them as sent. Export refuses what it
 * can without a coin, reads the contents, picks coins for the amount and hands them to
 * ExportCommon. That method repeats the checks, as it can also be called directly with coins
 * already picked, then builds the bytes, creates the file, moves the coins and books the
 * transaction, in that order.
 */
#include "internal/exporter/exporter.h"

#include <cstdio>

#include "internal/coinzip/coinzip.h"
#include "internal/core/user_path.h"
#include "internal/files/files.h"
#include "internal/utils/utils.h"
#include "internal/worker/exchange.h"

namespace bd::exporter {

namespace {

// FileName prints eight decimals because of this value; the two must change together.
constexpr uint64_t kUnitsPerCoin = 100000000;

perror::Result<> CheckType(const logger::Context& ctx, std::string_view etype) {
  if (etype == kTypeBin || etype == kTypeZip) return {};
  logger::L(ctx).Errorf("Export type %s is not recognized", etype);
  return perror::Fail(perror::ERROR_INVALID_EXPORT_TYPE, "Invalid export type");
}

perror::Result<> CheckBalance(const wallets::Wallet& wallet, uint64_t amount) {
  // An amount equal to the balance passes, so a wallet can be emptied to its last unit.
  if (wallet.Balance < amount) return perror::Fail(perror::ERROR_NOT_ENOUGH_COINS, "Not enough coins");
  return {};
}

}  // namespace

Exporter New(tasks::ProgressChannel progressChannel) {
  Exporter e;
  e.progressChannel = std::move(progressChannel);
  return e;
}

std::string FileName(uint64_t total, std::string_view tag, std::string_view etype) {
  char amount[48];
  // Integer division and remainder keep the amount exact: 150000000 units give "1.50000000". The
  // zero padding matters for small remainders: 5 units give "0.00000005", not "0.5".
  std::snprintf(amount, sizeof amount, "%llu.%08llu", static_cast<unsigned long long>(total / kUnitsPerCoin),
                static_cast<unsigned long long>(total % kUnitsPerCoin));
  return std::string(amount) + ".Brisel." + std::string(tag) + "." + std::string(etype);
}

std::vector<uint8_t> Stack(std::span<const brisel::Brisel> coins) {
  std::vector<uint8_t> out;
  // There is no first coin to take a header from, so no coins give no bytes.
  if (coins.empty()) return out;
  out = coins.front().GetHeader();
  // The high byte goes first: 300 coins give 1 and 44 (1 * 256 + 44). Two bytes hold at most
  // 65535, which is why ExportCommon checks kMaxExportCoins before it calls this.
  out[6] = static_cast<uint8_t>(coins.size() >> 8);
  out[7] = static_cast<uint8_t>(coins.size());
  out.reserve(out.size() + coins.size() * brisel::kRecordSize);
  for (const auto& c : coins) c.AppendContentData(out);
  return out;
}

perror::Result<> CheckFolder(const logger::Context& ctx, const worker::Worker& w, const std::filesystem::path& folder) {
  // The rule on the path comes first, so a folder it refuses is not looked at by ValidateFolder.
  if (auto ok = core::CheckUserPath(folder); !ok) {
    logger::L(ctx).Errorf("Can't write into %s: %s", folder.string(), ok.error().Text());
    return perror::Fail(perror::ERROR_BACKUP_FOLDER, "folder " + ok.error().Text());
  }
  return w.ValidateFolder(ctx, folder);
}

perror::Result<> CheckTag(const logger::Context& ctx, std::string_view tag) {
  // The tag goes into the file name as it is, and the name is joined to the folder: a slash in it
  // would put the file into another folder than the one checked.
  if (tag.find_first_of("\\/:") == std::string_view::npos) return {};
  logger::L(ctx).Errorf("Tag %s cannot be part of a file name", tag);
  return perror::Fail(perror::ERROR_VALIDATE, "The tag must not hold a slash, a backslash or a colon");
}

perror::Result<std::vector<uint8_t>> Exporter::Export(const logger::Context& ctx, wallets::Wallet& wallet,
                                                      uint64_t amount, std::string_view tag,
                                                      const std::filesystem::path& folder, std::string_view etype) {
  const auto& log = logger::L(ctx);
  // Picking may break a coin at the servers: whatever can refuse the export
  // without a coin refuses it first.
  if (auto ok = CheckTag(ctx, tag); !ok) return perror::Fail(ok.error());
  if (auto ok = CheckType(ctx, etype); !ok) return perror::Fail(ok.error());
  if (auto ok = CheckFolder(ctx, *this, folder); !ok) return perror::Fail(ok.error());
  if (auto ok = CheckBalance(wallet, amount); !ok) return perror::Fail(ok.error());

  if (auto ok = wallet.ReadAllCoinContents(ctx); !ok) {
    log.Errorf("Failed to read coins: %s", ok.error().Text());
    return perror::Fail(ok.error());
  }
  auto coins = GetCoinsToDealWith(ctx, wallet, amount);
  if (!coins) {
    log.Errorf("Failed to pick coins to export: %s", coins.error().Text());
    return perror::Fail(coins.error());
  }
  auto out = ExportCommon(ctx, wallet, *coins, tag, folder, etype);
  // Coins still in limbo do not fail the export: the file is written, and the log tells what is
  // missing from it.
  if (out && inFlight > 0) {
    log.Warnf("The export wrote %.8f, %.8f awaits limbo recovery", utils::GetBalanceFloat(amount),
              utils::GetBalanceFloat(inFlight));
  }
  return out;
}

perror::Result<std::vector<uint8_t>> Exporter::ExportCommon(const logger::Context& ctx, wallets::Wallet& wallet,
                                                            std::span<brisel::Brisel> coins, std::string_view tag,
                                                            const std::filesystem::path& folder,
                                                            std::string_view etype) {
  const auto& log = logger::L(ctx);
  if (auto ok = CheckTag(ctx, tag); !ok) return perror::Fail(ok.error());
  // Summed from the coins themselves, so the balance check, the file name and the booking speak of
  // what is really exported, not of an amount asked for.
  const uint64_t total = brisel::GetTotalAmount(coins);
  if (auto ok = CheckBalance(wallet, total); !ok) return perror::Fail(ok.error());
  if (auto ok = CheckFolder(ctx, *this, folder); !ok) return perror::Fail(ok.error());
  // Holds for a zip as well as for a stack: 65534 coins pass, 65535 are refused.
  if (coins.size() > kMaxExportCoins) {
    log.Errorf("Can't export so many coins: %d", coins.size());
    return perror::Fail(perror::ERROR_TOO_MANY_COINS, "Can't export so many coins. Try exporting less");
  }
  if (auto ok = CheckType(ctx, etype); !ok) return perror::Fail(ok.error());

  std::vector<uint8_t> content;
  // CheckType has let through just the two types, so the other branch is the zip.
  if (etype == kTypeBin) {
    content = Stack(coins);
  } else {
    auto zipped = coinzip::ZipCoins(ctx, coins, "zipped");
    if (!zipped) return perror::Fail(perror::ERROR_ZIP, "Failed to zip file: " + zipped.error().Text());
    content = std::move(*zipped);
  }

  const std::string name = FileName(total, tag, etype);
  const std::filesystem::path path = folder / name;
  auto& env = files::Current();
  // A failed look is passed over here: the exclusive creation below decides whether the name is
  // free.
  auto exists = env.Exists(path);
  if (exists && *exists) {
    log.Errorf("File %s already exists", path.string());
    return perror::Fail(perror::ERROR_FILESYSTEM, "Exporting file already exists");
  }
  // Exclusive: a file that appeared meanwhile is never replaced.
  if (auto ok = env.CreateExclusive(path, content, files::kFileMode); !ok) {
    // Looks again to tell a name taken in the meantime from other failures, so that it gives the
    // same error as the check above.
    auto now = env.Exists(path);
    if (now && *now) {
      log.Errorf("File %s already exists", path.string());
      return perror::Fail(perror::ERROR_FILESYSTEM, "Exporting file already exists");
    }
    return perror::Fail(perror::ERROR_SAVE_COIN, "Failed to save file " + name + ": " + ok.error().Text());
  }

  // Comes after the file is written: if the coins moved first, a failed write would leave them in
  // "Sent" with no file that holds them.
  if (auto ok = wallet.SetCoinsFolder(ctx, coins, wallets::kSent); !ok) {
    return perror::Fail(perror::ERROR_UPDATE_COIN_STATUS, "Failed to update coin status: " + ok.error().Text());
  }

  auto rid = utils::GenerateReceiptID();
  if (!rid) return perror::Fail(rid.error());
  // A path that ends in a slash has an empty filename(): for "/home/u/out/" the parent path is
  // "/home/u/out", which gives "out", the same as without the slash.
  const std::string from = folder.filename().empty() ? folder.parent_path().filename().string()
                                                     : folder.filename().string();
  const auto t = worker::Booking(total, tag, "Export", from, *rid, true, coins);
  if (auto ok = wallet.AppendTransaction(ctx, t); !ok) {
    log.Warnf("Failed to save transaction for wallet %s:%s", wallet.Name, ok.error().Text());
    return perror::Fail(perror::ERROR_SAVE_TRANSACTION, "Failed to save transaction: " + ok.error().Text());
  }
  return content;
}

}  // namespace bd::exporter
