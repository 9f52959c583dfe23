#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/config/constants.h"

// The numbers a coin carries for the KOLVA servers: one authenticity number
// per server, and the proposed number that replaces it after a pown. Each is
// 16 bytes, held as bytes; hex digits are spoken only where a text carries a
// number (JSON, configuration), through NumberFromHex and NumberHex.
namespace bd::brisel {

inline constexpr int kServers = config::TOTAL_KOLVA_NUMBER;
inline constexpr size_t kNumberSize = 16;

using Number = std::array<uint8_t, kNumberSize>;
inline constexpr Number kZeroNumber{};

// 32 hex digits of either case as a number; none for any other text.
std::optional<Number> NumberFromHex(std::string_view hex);
// The number as 32 lowercase hex digits.
std::string NumberHex(const Number& n);

// The 25 numbers of one kind, entry i for server i. The list takes memory
// only once a number other than zero is put in: until then every entry
// reads as zero, which is how a coin indexed from its file name looks until
// its file is read. A copy copies the numbers; lists compare by value.
class NumberList {
 public:
  using Array = std::array<Number, kServers>;
  // 400 bytes: the numbers of server 0 to 24, in that order.
  static constexpr size_t kBytes = kNumberSize * kServers;

  NumberList() = default;
  NumberList(const NumberList& other);
  NumberList& operator=(const NumberList& other);
  NumberList(NumberList&&) noexcept = default;
  NumberList& operator=(NumberList&&) noexcept = default;
  ~NumberList() = default;

  static constexpr size_t size() { return kServers; }
  // idx must lie in 0..24.
  const Number& operator[](size_t idx) const { return numbers_ ? (*numbers_)[idx] : kZeros[idx]; }
  const Number* begin() const { return numbers_ ? numbers_->data() : kZeros.data(); }
  const Number* end() const { return begin() + kServers; }

  void Set(size_t idx, const Number& n);
  // The 400 bytes of a coin file record, number 0 first.
  void Assign(std::span<const uint8_t> bytes);
  void Assign(const Array& all);
  // Appends the 400 bytes (zeros for a list that holds none).
  void AppendTo(std::vector<uint8_t>& out) const;
  // Whether the list holds storage of its own.
  bool Stored() const { return numbers_ != nullptr; }

  friend bool operator==(const NumberList& a, const NumberList& b);

 private:
  static constexpr Array kZeros{};
  Array& Storage();

  std::unique_ptr<Array> numbers_;
};

}  // namespace bd::brisel

namespace bd::brisel {

// The number a server makes for a coin it hands out in a pick-up, from the
// 16 bytes of the seed it was given: the MD5 of the denomination code, the
// serial number (big-endian) and bytes 5 to 15 of the seed. The wallet
// makes the same number, so that the coin's proposals are on disk before
// the seed leaves.
Number PickupNumber(uint8_t denomination, uint32_t sn, std::span<const uint8_t, 16> seed);

// The number server `server` takes for a coin it fixes with the seed `pg`:
// the MD5 of the server's index, the denomination code, the serial number
// (big-endian) and the 16 bytes of the seed.
Number FixedNumber(int server, uint8_t denomination, uint32_t sn, std::span<const uint8_t, 16> pg);

}  // namespace bd::brisel
