/*
 * Keeps the one in-memory identity coin and its file in step. GetMyIDCoin fills the cache from the
 * file on first use and hands out copies; UpdateKept brings changes made to such a copy back into
 * the cache and, when asked, to the file. Both hold coinMu across their file access, so a load and
 * a write back cannot overlap.
 */
#include <mutex>
#include <optional>

#include "internal/chat/tarnelvaults/kept_coin.h"
#include "internal/chat/tarnelvaults/tarnelvaults.h"
#include "internal/config/config.h"
#include "internal/files/files.h"

namespace bd::chat::tarnelvaults {

namespace {

// The file is 448 or 848 bytes; nothing longer is read.
constexpr uint64_t kFileLimit = 64 * 1024;

// The kept coin: set by the first load, never replaced; read, changed and
// written back only under the lock.
std::mutex coinMu;
std::optional<chatcoin::Brisel> kept;

}  // namespace

std::filesystem::path IDCoinPath() {
  return std::filesystem::path(config::ROOT_PATH.get()) / chatcoin::kIDCoinFileName;
}

perror::Result<chatcoin::Brisel> GetMyIDCoin(const logger::Context& ctx) {
  const auto& log = logger::L(ctx);
  std::lock_guard lock(coinMu);
  if (kept) {
    log.Debugf("Returning cached ID coin: %d %s", kept->Sn, kept->GetPownString());
    return *kept;
  }
  const auto path = IDCoinPath();
  auto data = files::Current().Read(path, kFileLimit);
  if (!data) {
    log.Errorf("Failed to read coin %s: %s", path.string(), data.error().Text());
    return perror::Fail(data.error());
  }
  auto coin = chatcoin::NewFromFile(ctx, *data);
  if (!coin) {
    log.Errorf("Failed to parse coin %s: %s", path.string(), coin.error().Text());
    return perror::Fail(perror::ERROR_READING_COIN, "Failed to parse ID coin");
  }
  // Set only after a successful read and parse: a failed load leaves the cache empty, and the next
  // call reads the file again, which is how a coin downloaded later is found.
  kept = std::move(*coin);
  log.Debugf("My ID Coin %d", kept->Sn);
  return *kept;
}

perror::Result<> UpdateKept(const logger::Context& ctx, const chatcoin::Brisel& coin, bool writeBack) {
  std::lock_guard lock(coinMu);
  // No kept coin, or another serial number, counts as success and writes nothing.
  if (!kept || kept->Sn != coin.Sn) return {};
  kept->Statuses = coin.Statuses;
  kept->PownString = coin.PownString;
  kept->Grade();
  if (!writeBack) return {};
  auto data = kept->GetData();
  if (!data) return perror::Fail(data.error());
  const auto path = IDCoinPath();
  // If this fails, the kept coin still has the new values, and the next write back includes them.
  if (auto ok = files::Current().WriteWhole(path, *data, files::kFileMode); !ok) {
    logger::L(ctx).Errorf("Failed to save file %s: %s", path.string(), ok.error().Text());
    return ok;
  }
  return {};
}

void ResetForTest() {
  {
    std::lock_guard lock(coinMu);
    kept.reset();
  }
  ResetStatusForTest();
  SetServerDetection({});
}

}  // namespace bd::chat::tarnelvaults
