#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/brisel/brisel.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// Recognition of the containers that coins arrive in: JSON stacks of legacy
// coins, binary coin files and stacks (current and older format), PNG images
// that carry a stack in their "tMVq" chunk, and zip archives of any of them.
// The readers only turn bytes into coins: they talk to no server and touch no
// wallet; the caller decides what becomes of the coins.
//
// A reader that answers ERROR_UNPACKER_NOT_MATCH says "not my format", and
// the chain tries the next one; any other error says "my format, but bad" and
// ends the recognition.
namespace bd::unpacker {

using Coins = std::vector<brisel::Brisel>;
using Data = std::span<const uint8_t>;

class Unpacker {
 public:
  virtual ~Unpacker() = default;
  // The reader's name, for the log.
  virtual std::string GetName() const = 0;
  virtual perror::Result<Coins> Unpack(const logger::Context& ctx, Data data) const = 0;
};

// A JSON stack: {"brisel": [{"sn": .., "an": [..], "denomination": ..}]}.
// Its coins have split number 1 and carry the legacy value of their serial
// number in the denomination byte.
class JsonUnpacker final : public Unpacker {
 public:
  // More entries than `maxCoins` end the parse with ERROR_UNPACK.
  explicit JsonUnpacker(size_t maxCoins);
  std::string GetName() const override { return "json"; }
  perror::Result<Coins> Unpack(const logger::Context& ctx, Data data) const override;

 private:
  size_t maxCoins_;
};

// A binary coin file or stack of the current or the older format; every
// failure is "not mine", so that a PNG still gets its turn.
class BinaryUnpacker final : public Unpacker {
 public:
  std::string GetName() const override { return "binary"; }
  perror::Result<Coins> Unpack(const logger::Context& ctx, Data data) const override;
};

// A PNG image whose "tMVq" chunk holds a JSON or a binary stack.
class PNGUnpacker final : public Unpacker {
 public:
  // A JSON stack in the chunk is held to `maxCoins` entries.
  explicit PNGUnpacker(size_t maxCoins);
  std::string GetName() const override { return "PNG"; }
  perror::Result<Coins> Unpack(const logger::Context& ctx, Data data) const override;

 private:
  size_t maxCoins_;
};

// What one input may hold. Archive members are inflated one at a time, so
// these bound what an archive can make the wallet allocate, however small
// the archive is.
struct Limits {
  size_t maxInputBytes = 16u << 20;    // one file or inline item
  size_t maxMemberBytes = 16u << 20;   // one archive member, inflated
  size_t maxArchiveBytes = 64u << 20;  // all members of one archive, inflated
  size_t maxCoins = 50'000;            // coins of one input
};

class ZipArchive;

class MainUnpacker {
 public:
  using Bytes = std::vector<uint8_t>;

  explicit MainUnpacker(std::vector<std::unique_ptr<Unpacker>> unpackers, Limits limits = {});

  // The coins of the whole input in input order: a zip archive (or data
  // sniffed as gzip, which the zip reader then refuses) member by member,
  // anything else through the reader chain. A failure returns no coins.
  perror::Result<Coins> Unpack(const logger::Context& ctx, Data data) const;
  // The reader chain on one byte list; ERROR_UNPACK when no reader knows the
  // data.
  perror::Result<Coins> DoUnpack(const logger::Context& ctx, Data data) const;

  const Limits& limits() const { return limits_; }

 private:
  perror::Result<Coins> UnpackArchive(const logger::Context& ctx, Data data) const;
  // One member inflated whole within the member and archive limits
  // (`inflated` counts the archive's bytes so far); ERROR_UNZIP on failure.
  perror::Result<Bytes> ReadZip(const ZipArchive& zip, uint64_t member, size_t& inflated) const;
  perror::Result<> CheckCoinCount(size_t count) const;

  std::vector<std::unique_ptr<Unpacker>> unpackers_;
  Limits limits_;
};

// The chain every caller uses: JSON, binary, PNG, in that order.
MainUnpacker NewMainUnpacker(Limits limits = {});

// The stack parsers, also used on the data of a PNG chunk.
perror::Result<Coins> UnmarshalJson(const logger::Context& ctx, Data data, size_t maxCoins);
perror::Result<Coins> UnmarshalBinary(const logger::Context& ctx, Data data);

// The rules of one JSON stack entry: a serial number from 1 to 16777216 and
// exactly 25 numbers of 32 hex digits. The validation text names each
// failing field and the rule it broke, e.g. "Ans: (3: must be in a valid
// format.); Sn: cannot be blank."; none when the entry is good.
std::optional<std::string> ValidateCoin(int64_t sn, const std::vector<std::string>& ans);

}  // namespace bd::unpacker
