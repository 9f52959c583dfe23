#include "internal/config/config.h"
#include "internal/chat/oldqxmigration/oldqxmigration.h"
#include "internal/files/files.h"

// Reading the files of a payment and moving them away once paid.
namespace bd::chat::oldqxmigration {

namespace fs = std::filesystem;

namespace {

perror::Error TooManyCoins() { return perror::New(perror::ERROR_TOO_MANY_COINS, "Too many coins. Try to select less of them"); }

}  // namespace

perror::Result<std::vector<uint8_t>> GetData(const logger::Context& ctx, std::span<const fs::path> paths) {
  std::vector<uint8_t> joined;
  for (const fs::path& path : paths) {
    // The size first: a file of any size is never read whole when it
    // cannot be paid anyway.
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    if (!ec && size > kMaxPayBytes - joined.size()) return perror::Fail(TooManyCoins());
    auto data = files::Current().ReadRegular(path, kMaxPayBytes - joined.size());
    if (!data) {
      logger::L(ctx).Errorf("Failed to read %s: %s", path.string(), data.error().Text());
      return perror::Fail(data.error());
    }
    joined.insert(joined.end(), data->begin(), data->end());
  }
  return joined;
}

perror::Result<fs::path> MoveToSent(const logger::Context& ctx, const std::string& prefix, const fs::path& path) {
  const fs::path dir = fs::path(config::ROOT_PATH.get()) / kSentFolder;
  auto moved = files::RenameToFreeName(files::Current(), path, dir, prefix + "_" + path.filename().string());
  if (!moved) {
    logger::L(ctx).Debugf("Failed to move %s to %s: %s", path.string(), dir.string(), moved.error().Text());
  }
  return moved;
}

}  // namespace bd::chat::oldqxmigration
