#include "internal/api/coin_input.h"

#include "internal/files/files.h"

namespace bd::api {

perror::Result<unpacker::MainUnpacker::Bytes> ReadCoinFile(const logger::Context& ctx, const std::string& path) {
  auto data = files::Current().ReadRegular(path, unpacker::Limits{}.maxInputBytes);
  if (!data) {
    logger::L(ctx).Errorf("Failed to read file %s: %s", path, data.error().Text());
    return perror::Fail(perror::ERROR_FILESYSTEM, "Failed to read file: " + data.error().Text());
  }
  return data;
}

perror::Result<unpacker::Coins> UnpackCoins(const logger::Context& ctx, const unpacker::MainUnpacker& readers,
                                            unpacker::Data data) {
  auto coins = readers.Unpack(ctx, data);
  if (!coins) {
    logger::L(ctx).Errorf("Failed to unpack coin: %s", coins.error().Text());
    return perror::Fail(perror::ERROR_UNPACK, "Failed to unpack coin: " + coins.error().Text());
  }
  return coins;
}

}  // namespace bd::api
