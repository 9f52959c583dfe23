// The binary reader of the import chain: coins or "not mine", never another
// error (a PNG must still get its turn), and never more coins than the
// bytes can hold.
#include "internal/perror/codes.h"
#include "internal/unpacker/unpacker.h"
#include "tests/fuzz/unpacker_seeds.h"

namespace bd::fuzz {

std::vector<Bytes> Seeds() {
  return {SeedBinaryStack(), fixtures::OldFile({fixtures::Coin(5), fixtures::Coin(6)}),
          fixtures::CurrentFile(config::COIN_ID.load(), {fixtures::Coin(7)})};
}

void One(Input data) {
  const unpacker::BinaryUnpacker reader;
  auto coins = reader.Unpack(kCtx, data);
  if (!coins) {
    Require(coins.error().CodeOr(0) == perror::ERROR_UNPACKER_NOT_MATCH, "a binary failure is 'not mine'");
    return;
  }
  Require(!coins->empty(), "a binary stack read holds coins");
  Require(coins->size() <= (data.size() - brisel::kHeaderSize) / brisel::kRecordSize,
          "no more coins than records fit the bytes");
  for (const auto& c : *coins) Require(brisel::IsValidDenomination(c.Denomination), "valid denominations only");
}

}  // namespace bd::fuzz
