// Binary coin files and stacks. The current format is read by the coin
// file reader of package brisel; the older one-coin format is recognised by
// its size here and each of its records read there as well.
#include "internal/config/config.h"
#include "internal/unpacker/unpacker.h"

namespace bd::unpacker {

namespace {

constexpr size_t kOldRecordSize = brisel::kOldBodyMinSize;  // 416

}  // namespace

perror::Result<Coins> UnmarshalBinary(const logger::Context& ctx, Data data) {
  const auto& log = logger::L(ctx);
  const size_t header = brisel::kHeaderSize;
  // The format byte 9 names the current format whatever the size, so a file
  // with proposed numbers (records of 807 bytes, as "Limbo" and "Suspect"
  // keep them) is read as what it is rather than as an older coin.
  if (data.size() <= header || (data.size() - header) % brisel::kRecordSize == 0 ||
      data[0] == config::COIN_FORMAT_TYPE_9) {
    return brisel::NewFromBinary(ctx, data);
  }
  log.Debug("This is not a KOLVAX Coin. Maybe it is QX2?");
  if (data[0] != 0) {
    log.Errorf("Header0 is %d", data[0]);
    return perror::Fail(perror::ERROR_INVALID_COIN_BODY_SIZE, "Invalid coin type");
  }
  const size_t body = data.size() - header;
  if (body % kOldRecordSize != 0) {
    return perror::Fail(perror::ERROR_INVALID_COIN_BODY_SIZE, "Invalid coin QX2 size");
  }
  const size_t n = body / kOldRecordSize;
  Coins coins;
  coins.reserve(n);
  const auto head = data.first(header);
  for (size_t i = 0; i < n; ++i) {
    auto coin = brisel::NewFromOldBinary(ctx, head, data.subspan(header + kOldRecordSize * i, kOldRecordSize));
    if (!coin) return std::unexpected(coin.error());
    coins.push_back(std::move(*coin));
  }
  return coins;
}

perror::Result<Coins> BinaryUnpacker::Unpack(const logger::Context& ctx, Data data) const {
  auto coins = UnmarshalBinary(ctx, data);
  if (!coins) {
    // Whatever is wrong, the data may still be another reader's.
    return perror::Fail(perror::ERROR_UNPACKER_NOT_MATCH, "No match:" + coins.error().Text());
  }
  logger::L(ctx).Debugf("Unpacked %d coins", coins->size());
  return coins;
}

}  // namespace bd::unpacker
