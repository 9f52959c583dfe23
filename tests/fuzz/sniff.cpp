// The content sniffer: one of its known types for any bytes, decided by the
// first 512 bytes alone.
#include <algorithm>
#include <string>

#include "internal/unpacker/sniff.h"
#include "tests/fuzz/unpacker_seeds.h"

namespace bd::fuzz {

// The two one-member images differ in the kind of stack they carry nowhere else than here; the
// rest are containers, bare stacks, an empty archive and inputs cut down to a few leading bytes.
std::vector<Bytes> Seeds() {
  return {SeedZip(), SeedPng(SeedBinaryStack()), SeedJsonStack(), SeedBinaryStack(), fixtures::Zip({}),
          Bytes{0x1F, 0x8B, 0x08, 0}, Bytes{0xFE, 0xFF, 0, 'a'}, Bytes{0xEF, 0xBB, 0xBF, '{'}};
}

void One(Input data) {
  const std::string type = unpacker::DetectContentType(data);
  // The list is closed, so a type the sniffer gains later fails here until it is added.
  static const std::string kKnown[] = {unpacker::kMimeZip,  unpacker::kMimeGzip,   unpacker::kMimePng,
                                       unpacker::kMimeText, unpacker::kMimeBinary, "text/plain; charset=utf-16be",
                                       "text/plain; charset=utf-16le"};
  Require(std::find(std::begin(kKnown), std::end(kKnown), type) != std::end(kKnown), "a known type");
  // An input of 512 bytes or fewer is its own prefix and would prove nothing, and first(512) needs
  // at least that many bytes.
  if (data.size() > 512) {
    Require(unpacker::DetectContentType(data.first(512)) == type, "only the first 512 bytes count");
  }
}

}  // namespace bd::fuzz
