/*
 * Gathers the coins of one request in a single vector. AddFile reads a file and passes its bytes
 * to AddData, which signals the start, unpacks, tests the running total and appends. Each failure
 * is logged and returned before coins_ changes, so coins from earlier inputs stay.
 */
#include "internal/api/coin_input.h"

#include <iterator>
#include <utility>

#include "internal/files/files.h"

namespace bd::api {

CoinInputs::CoinInputs(std::function<void()> unpacking, unpacker::Limits limits)
    : unpacking_(std::move(unpacking)), readers_(unpacker::NewMainUnpacker(limits)) {}

perror::Result<std::span<const brisel::Brisel>> CoinInputs::AddFile(const logger::Context& ctx,
                                                                   const std::string& path) {
  auto data = files::Current().ReadRegular(path, readers_.limits().maxInputBytes);
  if (!data) {
    logger::L(ctx).Errorf("Failed to read file %s: %s", path, data.error().Text());
    return perror::Fail(perror::ERROR_FILESYSTEM, "Failed to read file: " + data.error().Text());
  }
  return AddData(ctx, *data);
}

perror::Result<std::span<const brisel::Brisel>> CoinInputs::AddData(const logger::Context& ctx,
                                                                   unpacker::Data data) {
  // Calling an empty std::function throws, hence the test.
  if (unpacking_) unpacking_();
  auto got = readers_.Unpack(ctx, data);
  if (!got) {
    logger::L(ctx).Errorf("Failed to unpack coin: %s", got.error().Text());
    return perror::Fail(perror::ERROR_UNPACK, "Failed to unpack coin: " + got.error().Text());
  }
  const size_t limit = readers_.limits().maxCoins;
  // The total counts, not the input alone: with a limit of 100, 60 coins held and 50 new ones are
  // refused.
  if (coins_.size() + got->size() > limit) {
    logger::L(ctx).Errorf("More than %d coins in one request", limit);
    return perror::Fail(perror::ERROR_UNPACK,
                        "Failed to unpack coin: more than " + std::to_string(limit) + " coins in one request");
  }
  // An index, because the insert may reallocate and invalidate pointers. With 3 coins held and 2
  // added, the result covers indices 3 and 4.
  const size_t first = coins_.size();
  // A large stack alone is taken over rather than copied.
  if (coins_.empty()) {
    coins_ = std::move(*got);
  } else {
    coins_.insert(coins_.end(), std::make_move_iterator(got->begin()), std::make_move_iterator(got->end()));
  }
  return std::span<const brisel::Brisel>(coins_).subspan(first);
}

}  // namespace bd::api
