#include "internal/unpacker/sniff.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace bd::unpacker {

namespace {

constexpr size_t kSniffLen = 512;

struct Signature {
  std::string_view bytes;
  const char* type;
};

using namespace std::string_view_literals;

// In the order the rules try them: byte order marks, images, archives.
constexpr std::array kSignatures{
    Signature{"\xFE\xFF"sv, "text/plain; charset=utf-16be"},
    Signature{"\xFF\xFE"sv, "text/plain; charset=utf-16le"},
    Signature{"\xEF\xBB\xBF"sv, kMimeText},
    Signature{"\x89PNG\r\n\x1A\n"sv, kMimePng},
    Signature{"\x1F\x8B\x08"sv, kMimeGzip},
    Signature{"PK\x03\x04"sv, kMimeZip},
    Signature{"PK\x05\x06"sv, kMimeZip},
};

bool StartsWith(std::span<const uint8_t> data, std::string_view sig) {
  return data.size() >= sig.size() && std::equal(sig.begin(), sig.end(), data.begin(),
                                                 [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

// The "binary data bytes" of the rules: control bytes that text does not use.
bool IsBinaryByte(uint8_t b) { return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F); }

}  // namespace

std::string DetectContentType(std::span<const uint8_t> data) {
  const auto head = data.first(std::min(data.size(), kSniffLen));
  for (const auto& s : kSignatures) {
    if (StartsWith(head, s.bytes)) return s.type;
  }
  if (std::none_of(head.begin(), head.end(), IsBinaryByte)) return kMimeText;
  return kMimeBinary;
}

}  // namespace bd::unpacker
