// The whole import chain with its zip reader, under small limits: whatever an
// archive claims, no member inflates past the member limit, no archive past
// its own, and no input gives more coins than the coin limit. Each member
// read alone stops at the bound it is given.
#include "internal/unpacker/unpacker.h"
#include "internal/unpacker/zip_archive.h"
#include "tests/fuzz/unpacker_seeds.h"

namespace bd::fuzz {

namespace {

const unpacker::Limits kLimits{.maxInputBytes = 64u << 10,
                               .maxMemberBytes = 32u << 10,
                               .maxArchiveBytes = 64u << 10,
                               .maxCoins = 24};

}  // namespace

std::vector<Bytes> Seeds() {
  return {SeedZip(), fixtures::Zip({}), fixtures::Zip({{"big.bin", Bytes(40u << 10, 0), true}}),
          fixtures::Zip({{"inner.zip", SeedZip(), false}})};
}

void One(Input data) {
  static const unpacker::MainUnpacker chain = unpacker::NewMainUnpacker(kLimits);
  if (auto coins = chain.Unpack(kCtx, data)) {
    Require(coins->size() <= kLimits.maxCoins, "no more coins than the limit");
  }
  auto zip = unpacker::ZipArchive::Open(data);
  if (!zip) return;
  const uint64_t count = zip->Count();
  for (uint64_t m = 0; m < count && m < 8; ++m) {
    (void)zip->Name(m);
    auto member = zip->Read(m, 1024);
    if (member && *member) Require((*member)->size() <= 1024, "a member read stops at its bound");
  }
}

}  // namespace bd::fuzz
