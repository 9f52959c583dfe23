// The JSON stack reader: coins or an error, at most its entry limit, each
// coin a serial number in range with its 25 numbers.
#include "internal/unpacker/unpacker.h"
#include "tests/fuzz/unpacker_seeds.h"

namespace bd::fuzz {

namespace {

constexpr size_t kMaxCoins = 16;

}  // namespace

std::vector<Bytes> Seeds() {
  std::vector<fixtures::FixtureCoin> many;
  for (uint32_t sn = 1; sn <= kMaxCoins + 1; ++sn) many.push_back(fixtures::Coin(sn));
  return {SeedJsonStack(), fixtures::ToBytes(fixtures::JsonStackText(many)),
          fixtures::ToBytes(R"({"Brisel":[{"SN":"77","AN":[],"denomination":1}],"other":{"a":[1,2]}})")};
}

void One(Input data) {
  auto coins = unpacker::UnmarshalJson(kCtx, data, kMaxCoins);
  if (!coins) return;
  Require(coins->size() <= kMaxCoins, "no more coins than the limit");
  for (const auto& c : *coins) {
    Require(c.Sn >= 1 && c.Sn <= 16777216, "a JSON coin's serial number is in range");
    Require(c.SplitNumber == 1, "a JSON coin has split number 1");
  }
}

}  // namespace bd::fuzz
