/*
 * Joins the bytes of several coin files into one buffer, and moves paid files into the sent folder
 * under ROOT_PATH. Both functions first pass the path through InHomeFolder and fail for one that
 * it does not accept.
 */
#include "internal/config/config.h"
#include "internal/chat/oldqxmigration/kinds.h"
#include "internal/chat/oldqxmigration/oldqxmigration.h"
#include "internal/files/files.h"

// Reading the files of a payment and moving them away once paid.
namespace bd::chat::oldqxmigration {

namespace fs = std::filesystem;

perror::Result<std::vector<uint8_t>> GetData(const logger::Context& ctx, std::span<const fs::path> paths) {
  std::vector<uint8_t> joined;
  for (const fs::path& path : paths) {
    const auto below = InHomeFolder(path);
    // The limit shrinks by what is already joined, so it holds for the sum: after files of 300 and
    // 200 bytes, the third may have kMaxPayBytes - 500.
    auto data = below ? files::Current().ReadBelow(*below, kMaxPayBytes - joined.size())
                      : perror::Result<files::Bytes>(perror::FailPlain("open " + path.string() + ": not in the home folder"));
    // A file of any size is never read whole when it cannot be paid anyway.
    if (!data && files::IsTooLarge(data.error())) return perror::Fail(TooManyCoins());
    // One unreadable file fails the whole call, and the bytes joined so far are dropped.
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
  const auto below = InHomeFolder(path);
  // The prefix tells the kinds apart in the one shared folder: "5.c" paid as QX is moved under the
  // name "QX_5.c".
  auto moved = below ? files::RenameToFreeName(files::Current(), *below, dir, prefix + "_" + path.filename().string())
                     : perror::Result<fs::path>(perror::FailPlain("rename " + path.string() + ": not in the home folder"));
  if (!moved) {
    // Logged at debug level only, because PayKind reports the failure itself and records the path
    // as unmoved.
    logger::L(ctx).Debugf("Failed to move %s to %s: %s", path.string(), dir.string(), moved.error().Text());
  }
  return moved;
}

}  // namespace bd::chat::oldqxmigration
