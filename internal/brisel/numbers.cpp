/*
 * Converts 16-byte numbers to and from hex, keeps 25 of them in a lazily allocated list, and
 * derives two kinds of number by MD5. NumberList treats a null pointer as 25 zeros: reads go to a
 * shared zero array, and writes reach memory through Storage, which allocates on first use.
 */
#include "internal/brisel/numbers.h"

#include <algorithm>

#include "internal/utils/utils.h"

namespace bd::brisel {

namespace {

// Nibble values by character; 0xFF for a character that is no hex digit.
constexpr std::array<uint8_t, 256> kNibbles = [] {
  std::array<uint8_t, 256> t{};
  t.fill(0xFF);
  for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<uint8_t>(c);
  for (int c = 0; c < 6; ++c) {
    t['a' + c] = static_cast<uint8_t>(10 + c);
    t['A' + c] = static_cast<uint8_t>(10 + c);
  }
  return t;
}();

constexpr char kDigits[] = "0123456789abcdef";

}  // namespace

std::optional<Number> NumberFromHex(std::string_view hex) {
  if (hex.size() != 2 * kNumberSize) return std::nullopt;
  Number out{};
  uint8_t bad = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    // The cast keeps the index in 0..255 where char is signed. "a7" gives hi 10 and lo 7, so the
    // byte is 0xA7.
    const uint8_t hi = kNibbles[static_cast<uint8_t>(hex[2 * i])];
    const uint8_t lo = kNibbles[static_cast<uint8_t>(hex[2 * i + 1])];
    bad |= hi | lo;
    out[i] = static_cast<uint8_t>(hi << 4 | (lo & 0x0F));
  }
  // A real digit is at most 0x0F, so a high bit in bad means some lookup gave 0xFF. One test after
  // the loop covers all 32 characters.
  if (bad & 0xF0) return std::nullopt;
  return out;
}

std::string NumberHex(const Number& n) {
  std::string s(2 * kNumberSize, '0');
  for (size_t i = 0; i < n.size(); ++i) {
    s[2 * i] = kDigits[n[i] >> 4];
    s[2 * i + 1] = kDigits[n[i] & 0x0F];
  }
  return s;
}

NumberList::NumberList(const NumberList& other)
    : numbers_(other.numbers_ ? std::make_unique<Array>(*other.numbers_) : nullptr) {}

NumberList& NumberList::operator=(const NumberList& other) {
  if (this == &other) return *this;
  if (!other.numbers_) {
    numbers_.reset();
  } else if (numbers_) {
    *numbers_ = *other.numbers_;
  } else {
    // The new array is built before numbers_ changes, so a failed allocation leaves the list as it
    // was.
    numbers_ = std::make_unique<Array>(*other.numbers_);
  }
  return *this;
}

NumberList::Array& NumberList::Storage() {
  if (!numbers_) numbers_ = std::make_unique<Array>();
  return *numbers_;
}

void NumberList::Set(size_t idx, const Number& n) {
  // Writing zero to an unallocated list changes nothing readable, so no memory is taken. Once
  // storage exists, a zero is written like any other number.
  if (!numbers_ && n == kZeroNumber) return;
  Storage()[idx] = n;
}

void NumberList::Assign(std::span<const uint8_t> bytes) {
  Array& all = Storage();
  // Only whole numbers are copied: 40 bytes fill entries 0 and 1, and later entries keep their
  // values. Bytes past the 400th are ignored.
  for (size_t i = 0; i < all.size() && (i + 1) * kNumberSize <= bytes.size(); ++i) {
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i * kNumberSize), kNumberSize, all[i].begin());
  }
}

void NumberList::Assign(const Array& all) { Storage() = all; }

void NumberList::AppendTo(std::vector<uint8_t>& out) const {
  // Grown once, then filled number by number.
  size_t at = out.size();
  out.resize(at + kBytes);
  for (const Number& n : *this) {
    std::copy(n.begin(), n.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    at += kNumberSize;
  }
}

// Both ranges span 25 entries, so an unallocated list equals one that stores only zeros.
bool operator==(const NumberList& a, const NumberList& b) { return std::equal(a.begin(), a.end(), b.begin()); }

}  // namespace bd::brisel

namespace bd::brisel {

Number PickupNumber(uint8_t denomination, uint32_t sn, std::span<const uint8_t, 16> seed) {
  std::array<uint8_t, 16> input{};
  input[0] = denomination;
  const auto snBytes = utils::ExplodeSn(sn);
  std::copy(snBytes.begin(), snBytes.end(), input.begin() + 1);
  // Seed bytes 5 to 15 keep their positions, behind one denomination byte and the serial number at
  // 1 to 4.
  std::copy(seed.begin() + 5, seed.end(), input.begin() + 5);
  return utils::GetMD5Bytes(input);
}

Number FixedNumber(int server, uint8_t denomination, uint32_t sn, std::span<const uint8_t, 16> pg) {
  // 22 bytes: server, denomination, 4 of serial number, 16 of seed. The order is part of the hash.
  std::array<uint8_t, 22> input{};
  input[0] = static_cast<uint8_t>(server);
  input[1] = denomination;
  const auto snBytes = utils::ExplodeSn(sn);
  std::copy(snBytes.begin(), snBytes.end(), input.begin() + 2);
  std::copy(pg.begin(), pg.end(), input.begin() + 6);
  return utils::GetMD5Bytes(input);
}

}  // namespace bd::brisel
