/*
 * Splits bytes into 25 equal parts and puts them together again when some are missing or one is
 * damaged. Splitting pads the message, spreads each block of 16 bytes over the data parts and then
 * computes the column, row and diagonal parities. Assembly goes the other way: it rebuilds missing
 * data parts from the parities, gathers the blocks and cuts trailing zeros. An empty part stands
 * for a missing one throughout, and AssembleAndOpen uses that to have a suspect part rebuilt by
 * clearing it.
 */
#include "internal/chat/messages/parts.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>

namespace bd::chat::messages {

namespace {

constexpr size_t kBlock = 16;  // bytes of padded text per byte of each part

// Transposes the 8 x 8 bit matrix whose row a is byte a of x (bit r of the
// byte its column r): bit r of byte a becomes bit a of byte r.
uint64_t Transpose8(uint64_t x) {
  // Three rounds swap single bits, then 2 x 2 and 4 x 4 blocks across the diagonal. In each, t
  // marks where the two places differ, and XORing it into both swaps them. For x = 2, bit 1 of
  // byte 0, the first round gives t = 2 and x = 0x100, bit 0 of byte 1. Applied twice it restores
  // x, so splitting and gathering share it.
  uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAULL;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCULL;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ULL;
  x ^= t ^ (t << 28);
  return x;
}

// Eight bytes as one number, byte i at bits 8i..8i+7.
uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  // memcpy works at any address, and the swap on big-endian machines makes the parts identical on
  // every platform, which sender and receiver rely on.
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

void Store64(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  std::memcpy(p, &v, sizeof v);
}

// The four even bytes of x, packed into its low half.
uint64_t EvenBytes(uint64_t x) {
  // Each step halves the gaps between the bytes kept: 0x7766554433221100 becomes 0x66442200.
  x &= 0x00FF00FF00FF00FFULL;
  x = (x | (x >> 8)) & 0x0000FFFF0000FFFFULL;
  return (x | (x >> 16)) & 0x00000000FFFFFFFFULL;
}

// The inverse: the four low bytes of x spread over its even bytes.
uint64_t SpreadBytes(uint64_t x) {
  x &= 0x00000000FFFFFFFFULL;
  x = (x | (x << 16)) & 0x0000FFFF0000FFFFULL;
  return (x | (x << 8)) & 0x00FF00FF00FF00FFULL;
}

// Within one block of sixteen text bytes, bit r of byte 2a + h lands on
// bit a of data part 8h + r: the even bytes fill D0..D7, the odd ones
// D8..D15, each an 8 x 8 bit transpose.
void SpreadBlock(const uint8_t* block, const std::array<uint8_t*, kDataParts>& data, size_t j) {
  // Bit 3 of byte 5 has a = 2 and h = 1 and so goes to bit 2 of D11. That is text bit 43, for
  // which getBitPosNew gives the same place.
  const uint64_t lo = Load64(block), hi = Load64(block + 8);
  const uint64_t rows[2] = {EvenBytes(lo) | (EvenBytes(hi) << 32), EvenBytes(lo >> 8) | (EvenBytes(hi >> 8) << 32)};
  for (int h = 0; h < 2; ++h) {
    const uint64_t cols = Transpose8(rows[h]);
    for (int r = 0; r < 8; ++r) data[8 * h + r][j] = static_cast<uint8_t>(cols >> (8 * r));
  }
}

// Undoes SpreadBlock step by step: it collects byte j of the 16 data parts, transposes each half
// back and interleaves even and odd bytes.
void GatherBlock(const std::array<const uint8_t*, kDataParts>& data, size_t j, uint8_t* block) {
  uint64_t rows[2];
  for (int h = 0; h < 2; ++h) {
    uint64_t cols = 0;
    for (int r = 0; r < 8; ++r) cols |= static_cast<uint64_t>(data[8 * h + r][j]) << (8 * r);
    rows[h] = Transpose8(cols);
  }
  Store64(block, SpreadBytes(rows[0]) | (SpreadBytes(rows[1]) << 8));
  Store64(block + 8, SpreadBytes(rows[0] >> 32) | (SpreadBytes(rows[1] >> 32) << 8));
}

// The length of out sets the range, so the four sources must be at least as long; nothing checks
// that here.
void XorInto(Bytes& out, const Bytes& a, const Bytes& b, const Bytes& c, const Bytes& d) {
  // Plain pointers, so that the loop does not reload the vectors' own.
  uint8_t* o = out.data();
  const uint8_t *pa = a.data(), *pb = b.data(), *pc = c.data(), *pd = d.data();
  for (size_t i = 0, n = out.size(); i < n; ++i) o[i] = pa[i] ^ pb[i] ^ pc[i] ^ pd[i];
}

const char* const kSizeMismatch =
    "Can't put the message together. Some chunks are of a different size. All chunks must be the same size";

}  // namespace

// Bit 300 lies in data part 300 mod 16 = 12, at byte 300 / 128 = 2 and bit 18 mod 8 = 2.
// getBufferPosNew leads back: 12 + 256 + 32 = 300. It takes the data number, though, not the grid
// index returned here.
BitPos getBitPosNew(size_t bitIndex) {
  return BitPos{DataPartIndex(static_cast<int>(bitIndex % kDataParts)), bitIndex / 128,
                static_cast<int>((bitIndex / kDataParts) % 8)};
}

size_t getBufferPosNew(int dataNumber, size_t byte, int bit) {
  return static_cast<size_t>(dataNumber) + 128 * byte + static_cast<size_t>(16 * bit);
}

Chunks SplitMessageBitByBitNew(std::span<const uint8_t> message) {
  // There is always padding: 45 bytes grow to 48 and give parts of 3 bytes, 48 grow to 64 and give
  // 4, and an empty message gives parts of one zero byte.
  const size_t padded = message.size() + (kBlock - message.size() % kBlock);
  const size_t length = padded / kBlock;
  Chunks parts(kParts, Bytes(length, 0));
  std::array<uint8_t*, kDataParts> data;
  for (int d = 0; d < kDataParts; ++d) data[d] = parts[DataPartIndex(d)].data();

  for (size_t j = 0; j < length; ++j) {
    const size_t at = j * kBlock;
    std::array<uint8_t, kBlock> block{};
    // When the message fills its blocks exactly, the last block starts at its end and stays all
    // zeros.
    if (at < message.size()) std::memcpy(block.data(), message.data() + at, std::min(kBlock, message.size() - at));
    SpreadBlock(block.data(), data, j);
  }

  // The parities are computed from data parts alone, so their order among themselves is free, but
  // the data parts must be complete first.
  for (int c = 0; c < 4; ++c) XorInto(parts[c], parts[c + 5], parts[c + 10], parts[c + 15], parts[c + 20]);
  for (int r = 1; r < 5; ++r) {
    XorInto(parts[5 * r + 4], parts[5 * r], parts[5 * r + 1], parts[5 * r + 2], parts[5 * r + 3]);
  }
  XorInto(parts[4], parts[20], parts[16], parts[12], parts[8]);
  return parts;
}

// Steps n rows up and wraps from the top to the bottom. From 10, the steps 1 to 4 give 5, 0, 20
// and 15, the rest of the column.
int GetVerticalIdx(int baseIdx, int n) {
  const int idx = baseIdx - 5 * n;
  return idx < 0 ? idx + kParts : idx;
}

// Steps n columns left within the row: from 11 to 10, 14, 13 and 12.
int GetHorizontalIdx(int baseIdx, int n) {
  int column = baseIdx % 5 - n;
  if (column < 0) column += 5;
  return 5 * (baseIdx / 5) + column;
}

// Steps along the diagonal 4, 8, 12, 16, 20: from 8 to 4, 20, 16 and 12. The result means
// something only for an index on that diagonal.
int GetDiagonalIdx(int baseIdx, int n) {
  const int idx = baseIdx - 4 * n;
  return idx < 4 ? idx + 20 : idx;
}

std::optional<Bytes> RecoverCommon(const logger::Context& ctx, Chunks& chunks, int target, int idx0, int idx1,
                                   int idx2, int idx3) {
  const auto& log = logger::L(ctx);
  for (int idx : {idx0, idx1, idx2, idx3}) {
    if (chunks[idx].empty()) {
      log.Debugf("Can't recover K%d: K%d is missing too", target, idx);
      return std::nullopt;
    }
  }
  const size_t length = chunks[idx0].size();
  if (chunks[idx1].size() != length || chunks[idx2].size() != length || chunks[idx3].size() != length) {
    log.Debug("Length mismatch");
    return std::nullopt;
  }
  Bytes rebuilt(length);
  XorInto(rebuilt, chunks[idx0], chunks[idx1], chunks[idx2], chunks[idx3]);
  // Stored in place, so that the next recovery can use the rebuilt part as a source.
  chunks[target] = rebuilt;
  return rebuilt;
}

namespace {

template <class Neighbour>
std::optional<Bytes> RecoverLine(const logger::Context& ctx, Chunks& chunks, int target, Neighbour next) {
  return RecoverCommon(ctx, chunks, target, next(target, 1), next(target, 2), next(target, 3), next(target, 4));
}

}  // namespace

std::optional<Bytes> RecoverNewVertical(const logger::Context& ctx, Chunks& chunks, int target) {
  return RecoverLine(ctx, chunks, target, GetVerticalIdx);
}

std::optional<Bytes> RecoverNewHorizontal(const logger::Context& ctx, Chunks& chunks, int target) {
  return RecoverLine(ctx, chunks, target, GetHorizontalIdx);
}

std::optional<Bytes> RecoverNewDiagonal(const logger::Context& ctx, Chunks& chunks, int target) {
  // These four are the data parts on the diagonal; for others the steps would combine parts that
  // no parity ties together.
  if (target != 8 && target != 12 && target != 16 && target != 20) return std::nullopt;
  return RecoverLine(ctx, chunks, target, GetDiagonalIdx);
}

perror::Result<Bytes> AssembleMessageNew(const logger::Context& ctx, Chunks& chunks) {
  const auto& log = logger::L(ctx);
  if (chunks.size() != static_cast<size_t>(kParts)) {
    return perror::Fail(perror::ERROR_INTERNAL,
                        "Can't put the message together. Invalid number of message chunks. The number of chunks "
                        "must be " + std::to_string(kParts));
  }

  // Each pass rebuilds at most one part and then starts over, since that part may complete a line
  // for an earlier one. Eight passes suffice: the XOR of all row parities equals that of all
  // column parities, so these eight give seven independent equations and the diagonal adds one,
  // and no more than eight lost data parts can be determined.
  constexpr int kPasses = 8;
  for (int pass = 0; pass < kPasses; ++pass) {
    for (int d = 0; d < kDataParts; ++d) {
      const int idx = DataPartIndex(d);
      if (!chunks[idx].empty()) continue;
      if (RecoverNewVertical(ctx, chunks, idx) || RecoverNewHorizontal(ctx, chunks, idx) ||
          RecoverNewDiagonal(ctx, chunks, idx)) {
        log.Debugf("Recovered K%d", idx);
        break;
      }
      // Not final: a part rebuilt later can still make this one recoverable.
      log.Errorf("Failed to recover K%d", idx);
    }
  }

  size_t length = 0;
  std::array<const uint8_t*, kDataParts> data;
  for (int d = 0; d < kDataParts; ++d) {
    const int idx = DataPartIndex(d);
    const Bytes& part = chunks[idx];
    if (part.empty()) {
      return perror::Fail(perror::ERROR_INTERNAL, "Chunk for K" + std::to_string(idx) +
                                                      " is missing. We failed to recover it from the checksums");
    }
    if (d > 0 && part.size() != length) return perror::Fail(perror::ERROR_INTERNAL, kSizeMismatch);
    length = part.size();
    data[d] = part.data();
  }

  Bytes buffer(kBlock * length);
  for (size_t j = 0; j < length; ++j) GatherBlock(data, j, buffer.data() + j * kBlock);

  // The cut can reach into the message: 45 bytes ending in two zeros were padded with three, so
  // five go and 43 remain. Decrypt makes up for this by trying longer lengths.
  size_t cut = 0;
  while (cut < kBlock && cut < buffer.size() && buffer[buffer.size() - 1 - cut] == 0) ++cut;
  buffer.resize(buffer.size() - cut);
  return buffer;
}

namespace {

// The parts that the parities tie together: each is the XOR of the other
// four of its line.
constexpr std::array<std::array<int, 5>, 9> kLines{{
    {0, 5, 10, 15, 20},
    {1, 6, 11, 16, 21},
    {2, 7, 12, 17, 22},
    {3, 8, 13, 18, 23},
    {5, 6, 7, 8, 9},
    {10, 11, 12, 13, 14},
    {15, 16, 17, 18, 19},
    {20, 21, 22, 23, 24},
    {4, 8, 12, 16, 20},
}};

// Whole: all five present and of one length; then whether they XOR to zero.
std::optional<bool> LineAgrees(const Chunks& chunks, const std::array<int, 5>& line) {
  // No value means that the line cannot judge its parts, which is different from a line that
  // disagrees.
  const size_t length = chunks[line[0]].size();
  for (int idx : line) {
    if (chunks[idx].empty() || chunks[idx].size() != length) return std::nullopt;
  }
  for (size_t k = 0; k < length; ++k) {
    uint8_t x = 0;
    for (int idx : line) x ^= chunks[idx][k];
    if (x != 0) return false;
  }
  return true;
}

}  // namespace

std::vector<int> SuspectParts(const Chunks& chunks) {
  std::vector<int> out;
  if (chunks.size() != static_cast<size_t>(kParts)) return out;
  std::array<std::optional<bool>, kLines.size()> agrees;
  for (size_t l = 0; l < kLines.size(); ++l) agrees[l] = LineAgrees(chunks, kLines[l]);
  for (int d = 0; d < kDataParts; ++d) {
    const int idx = DataPartIndex(d);
    bool whole = false, sound = false;
    for (size_t l = 0; l < kLines.size(); ++l) {
      // One agreeing line clears a part. If only part 6 is damaged and all are present, its row
      // and column disagree; part 7 is cleared by its column and part 11 by its row, so 6 alone is
      // listed.
      if (!agrees[l] || std::find(kLines[l].begin(), kLines[l].end(), idx) == kLines[l].end()) continue;
      whole = true;
      sound = sound || *agrees[l];
    }
    if (whole && !sound) out.push_back(idx);
  }
  return out;
}

perror::Result<bool> AssembleAndOpen(const logger::Context& ctx, Chunks& chunks,
                                     const std::function<bool(std::span<const uint8_t>)>& opens) {
  // Copied before the assembly fills gaps in chunks. A rebuilt part agrees with its line by
  // construction and would hide damage from SuspectParts.
  const Chunks received = chunks;
  auto text = AssembleMessageNew(ctx, chunks);
  // An error means that the parts could not be put together; false, that they could but no attempt
  // opened.
  if (!text) return perror::Fail(text.error());
  if (opens(*text)) return true;
  for (int idx : SuspectParts(received)) {
    // Each trial starts from the parts as received, which also discards those rebuilt with the
    // help of the damaged one. Suspects are replaced one at a time, so two damaged data parts are
    // not both replaced in a trial.
    Chunks trial = received;
    trial[idx].clear();
    auto again = AssembleMessageNew(ctx, trial);
    if (!again || !opens(*again)) continue;
    logger::L(ctx).Warnf("The part of KOLVA%d disagrees with the parities; it was rebuilt from them", idx);
    chunks = std::move(trial);
    return true;
  }
  return false;
}

}  // namespace bd::chat::messages
