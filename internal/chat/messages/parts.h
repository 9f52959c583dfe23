#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// The split of an encrypted message into 25 parts with parity, and their
// assembly. Part i is the cell of row i div 5 and column i mod 5 of a 5 x 5
// grid; the 16 data parts D0..D15 fill rows 1 to 4, columns 0 to 3, in
// order (Dd is part 5 x (d div 4 + 1) + d mod 4):
//
//   row 0 |  0 col-0 par |  1 col-1 par |  2 col-2 par |  3 col-3 par |  4 anti-diag par
//   row 1 |  5 D0        |  6 D1        |  7 D2        |  8 D3        |  9 row-1 par
//   row 2 | 10 D4        | 11 D5        | 12 D6        | 13 D7        | 14 row-2 par
//   row 3 | 15 D8        | 16 D9        | 17 D10       | 18 D11       | 19 row-3 par
//   row 4 | 20 D12       | 21 D13       | 22 D14       | 23 D15       | 24 row-4 par
//
// Part c (c < 4) is the XOR of the rest of its column, part 5r+4 of the rest
// of its row, part 4 of parts 8, 12, 16 and 20. The encrypted text, padded
// with 1 to 16 zero bytes to a multiple of 16, is spread bit by bit (bit k is
// bit k mod 8 of byte k div 8): bit k goes to bit (k div 16) mod 8 of byte
// k div 128 of data part D(k mod 16). Every part is a sixteenth of the
// padded text long. A missing part is an empty one.
namespace bd::chat::messages {

using Bytes = std::vector<uint8_t>;
using Chunks = std::vector<Bytes>;

inline constexpr int kParts = 25;
inline constexpr int kDataParts = 16;

// The part index of data part d (0..15).
constexpr int DataPartIndex(int d) { return 5 * (d / 4 + 1) + d % 4; }

// Where one bit of the padded text goes.
struct BitPos {
  int Part = 0;     // part index, 5..23
  size_t Byte = 0;  // byte of that part
  int Bit = 0;      // bit of that byte, 0 the least significant
};
BitPos getBitPosNew(size_t bitIndex);
// The bit of the padded text that bit `bit` of byte `byte` of data part
// `dataNumber` holds: the inverse of getBitPosNew.
size_t getBufferPosNew(int dataNumber, size_t byte, int bit);

// The 25 parts of an encrypted text; never fails. The split and the assembly
// move sixteen bytes of text at a time, as getBitPosNew and getBufferPosNew
// place each bit.
Chunks SplitMessageBitByBitNew(std::span<const uint8_t> message);

// The n-th (1..4) other cell of baseIdx's column (row 0's parity included),
// of its row (the row parity included), and of the anti-diagonal 4, 8, 12,
// 16, 20 (only for 8, 12, 16 and 20).
int GetVerticalIdx(int baseIdx, int n);
int GetHorizontalIdx(int baseIdx, int n);
int GetDiagonalIdx(int baseIdx, int n);

// The XOR of the four parts idx0..idx3, stored at chunks[target] and
// returned; nothing when one of them is missing or their lengths differ.
std::optional<Bytes> RecoverCommon(const logger::Context& ctx, Chunks& chunks, int target, int idx0, int idx1,
                                   int idx2, int idx3);
// The missing part `target` rebuilt from its column, its row or its
// anti-diagonal (the last only for 8, 12, 16 and 20), stored in chunks.
std::optional<Bytes> RecoverNewVertical(const logger::Context& ctx, Chunks& chunks, int target);
std::optional<Bytes> RecoverNewHorizontal(const logger::Context& ctx, Chunks& chunks, int target);
std::optional<Bytes> RecoverNewDiagonal(const logger::Context& ctx, Chunks& chunks, int target);

// The encrypted text of 25 parts as received (a missing one empty), with at
// most 16 trailing zero bytes cut off. Missing data parts are rebuilt from
// the parities in eight passes, each rebuilding at most one (the first that
// can be rebuilt, in data order, trying column, row, anti-diagonal), and
// written into chunks; parity parts are never rebuilt. Failures (code 4100):
// "Can't put the message together. Invalid number of message chunks. The
// number of chunks must be 25"; "Chunk for K<i> is missing. We failed to
// recover it from the checksums"; "Can't put the message together. Some
// chunks are of a different size. All chunks must be the same size".
// Nothing checks that present parts agree with the parities: Decrypt's tag
// does.
perror::Result<Bytes> AssembleMessageNew(const logger::Context& ctx, Chunks& chunks);

// The data parts that a single altered part could be, by the parities: each
// present one that a whole line (column, row or anti-diagonal, all five
// parts present) runs through, where every such line disagrees with its
// parity. A part that a whole, agreeing line runs through is sound, and one
// that no whole line runs through cannot be rebuilt.
std::vector<int> SuspectParts(const Chunks& chunks);

// Assembles the parts and hands the text to `opens`, which tells whether it
// is the message (its tag verifies). When it is not, one suspect part at a
// time is left out and rebuilt from the parities, and the text assembled
// again (at most 16 tries): a single server that altered its part spoils
// nothing. True, with chunks as the text that opened was assembled from
// (the altered part rebuilt, logged by server), or false when no single
// part explains the failure (chunks as received, rebuilt parts filled in);
// the errors of AssembleMessageNew for the parts as received.
perror::Result<bool> AssembleAndOpen(const logger::Context& ctx, Chunks& chunks,
                                     const std::function<bool(std::span<const uint8_t>)>& opens);

}  // namespace bd::chat::messages
