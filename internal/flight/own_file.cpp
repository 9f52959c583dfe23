/*
 * Reads a coin's file back from the wallet, compares it with what the caller expects, and only
 * then lets it be moved to Sent. SendAway goes through ReadOwnFile first, so a missing or
 * differing file stops the move before anything is written or removed. Flush is a separate step
 * that the caller must run itself.
 */
#include "internal/flight/own_file.h"

#include "internal/files/files.h"

namespace bd::flight {

perror::Result<brisel::Bytes> ReadOwnFile(const Ctx& ctx, const wallets::Wallet& wallet, const Brisel& file,
                                          const brisel::NumberList& numbers) {
  const wallets::Path path = wallet.CoinOrigPath(file);
  auto exists = files::Current().Exists(path);
  if (!exists) return perror::Fail(exists.error());
  // A lookup that failed has already returned its own error, so a coin is called gone only on a
  // definite no.
  if (!*exists) {
    return perror::Fail(perror::ERROR_COIN_INVALID_LOCATION,
                        "The file of coin " + std::to_string(file.Sn) + " is no longer in " + file.Folder);
  }
  auto bytes = files::Current().Read(path);
  if (!bytes) return perror::Fail(bytes.error());
  auto coins = brisel::NewFromBinary(ctx, *bytes);
  if (!coins) return perror::Fail(coins.error());
  // The size test comes first because front() on an empty list is undefined; a file of two coins
  // is refused even if its first matches.
  if (coins->size() != 1 || coins->front().Sn != file.Sn || coins->front().Denomination != file.Denomination ||
      coins->front().Ans != numbers) {
    logger::L(ctx).Warnf("The file of coin %d:%d in %s holds other numbers than its flight knows", file.Denomination,
                         file.Sn, file.Folder);
    return perror::Fail(perror::ERROR_SN_MISMATCH,
                        "The file of coin " + std::to_string(file.Sn) + " holds other numbers than its flight");
  }
  return bytes;
}

perror::Result<> SendAway(const Ctx& ctx, const wallets::Wallet& wallet, Brisel& file) {
  auto bytes = ReadOwnFile(ctx, wallet, file, file.Ans);
  if (!bytes) return perror::Fail(bytes.error());
  auto& env = files::Current();
  const wallets::Path from = wallet.CoinOrigPath(file);
  const wallets::Path to = wallet.Root() / wallets::kSent / file.OrigFilename;
  if (auto ok = env.WriteWhole(to, *bytes, files::kFileMode); !ok) {
    logger::L(ctx).Errorf("Failed to move coin %d:%d to Sent: %s", file.Denomination, file.Sn, ok.error().Text());
    return perror::Fail(perror::ERROR_SAVE_COIN, "Failed to move coin " + std::to_string(file.Sn) + " to Sent");
  }
  // On failure Folder keeps its old value, so a repeated call reads the same source and overwrites
  // the file in Sent.
  if (auto ok = env.Remove(from); !ok) {
    logger::L(ctx).Errorf("Coin %d:%d stays in %s beside its file in Sent: %s", file.Denomination, file.Sn,
                          file.Folder, ok.error().Text());
    return perror::Fail(ok.error());
  }
  file.Folder = wallets::kSent;
  return {};
}

// Syncs the Limbo folder alone and hands its error on unchanged.
perror::Result<> Flush(const Ctx& ctx, const wallets::Wallet& wallet) {
  if (auto ok = files::Current().Sync(wallet.Root() / wallets::kLimbo); !ok) {
    logger::L(ctx).Errorf("Failed to flush wallet %s: %s", wallet.Name, ok.error().Text());
    return ok;
  }
  return {};
}

}  // namespace bd::flight
