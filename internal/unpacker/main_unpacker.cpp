/*
 * Turns one input into a list of coins. Unpack checks the size, sniffs the type and sends the data
 * either straight to the reader chain in DoUnpack or to UnpackArchive, which inflates each member
 * with ReadZip and runs the same chain on it. The methods are const and share just the chain and
 * the limits; the running byte total of an archive lives in UnpackArchive and is handed to ReadZip
 * by reference.
 */
#include "internal/unpacker/sniff.h"
#include "internal/unpacker/unpacker.h"
#include "internal/unpacker/zip_archive.h"

namespace bd::unpacker {

MainUnpacker::MainUnpacker(std::vector<std::unique_ptr<Unpacker>> unpackers, Limits limits)
    : unpackers_(std::move(unpackers)), limits_(limits) {}

MainUnpacker NewMainUnpacker(Limits limits) {
  std::vector<std::unique_ptr<Unpacker>> chain;
  chain.push_back(std::make_unique<JsonUnpacker>(limits.maxCoins));
  // Must stand before a reader that should still get its turn: a failure here passes the data on,
  // while a bad JSON stack ends the chain.
  chain.push_back(std::make_unique<BinaryUnpacker>());
  chain.push_back(std::make_unique<PNGUnpacker>(limits.maxCoins));
  return MainUnpacker(std::move(chain), limits);
}

perror::Result<> MainUnpacker::CheckCoinCount(size_t count) const {
  // The limit itself is allowed: with the default, 50000 coins pass and 50001 fail.
  if (count <= limits_.maxCoins) return {};
  return perror::Fail(perror::ERROR_UNPACK,
                      "Too many coins in one input: more than " + std::to_string(limits_.maxCoins));
}

perror::Result<Coins> MainUnpacker::Unpack(const logger::Context& ctx, Data data) const {
  const auto& log = logger::L(ctx);
  if (data.size() > limits_.maxInputBytes) {
    return perror::Fail(perror::ERROR_UNPACK,
                        "The data is larger than " + std::to_string(limits_.maxInputBytes) + " bytes");
  }
  const std::string type = DetectContentType(data);
  log.Debugf("Detected filetype %s", type);
  if (type == kMimeZip || type == kMimeGzip) return UnpackArchive(ctx, data);
  auto coins = DoUnpack(ctx, data);
  if (!coins) return coins;
  // The binary reader is given no coin limit, so its result is bounded here, after the parse.
  if (auto ok = CheckCoinCount(coins->size()); !ok) return std::unexpected(ok.error());
  return coins;
}

perror::Result<MainUnpacker::Bytes> MainUnpacker::ReadZip(const ZipArchive& zip, uint64_t member,
                                                          size_t& inflated) const {
  const std::string failed = "Failed to read file " + zip.Name(member) + " in the archive: ";
  // The min keeps the unsigned subtraction from wrapping. With the default limits and 60 MiB
  // already inflated, 4 MiB are left, and that replaces the 16 MiB member limit.
  const size_t left = limits_.maxArchiveBytes - std::min(inflated, limits_.maxArchiveBytes);
  const size_t limit = std::min(limits_.maxMemberBytes, left);
  auto bytes = zip.Read(member, limit);
  if (!bytes) return perror::Fail(perror::ERROR_UNZIP, failed + bytes.error().Text());
  // An empty optional is no libzip failure: the member went over the limit. If both limits are
  // equal, the text blames the member.
  if (!*bytes) {
    const std::string why = limit == limits_.maxMemberBytes
                                ? "the file is larger than " + std::to_string(limit) + " bytes"
                                : "the archive holds more than " + std::to_string(limits_.maxArchiveBytes) + " bytes";
    return perror::Fail(perror::ERROR_UNZIP, failed + why);
  }
  inflated += (*bytes)->size();
  return std::move(**bytes);
}

perror::Result<Coins> MainUnpacker::UnpackArchive(const logger::Context& ctx, Data data) const {
  const auto& log = logger::L(ctx);
  // Gzip data comes here too and is refused by the zip reader: a gzip file
  // holds no member list to take coins from.
  auto zip = ZipArchive::Open(data);
  if (!zip) {
    log.Errorf("Failed to unzip data: %s", zip.error().Text());
    return perror::Fail(perror::ERROR_UNZIP, "Failed to unzip data");
  }
  Coins all;
  size_t inflated = 0;
  const uint64_t count = zip->Count();
  for (uint64_t i = 0; i < count; ++i) {
    auto bytes = ReadZip(*zip, i, inflated);
    // One bad member fails the whole archive; coins gathered from earlier members are dropped.
    if (!bytes) return std::unexpected(bytes.error());
    // Members are not searched for archives of their own.
    auto coins = DoUnpack(ctx, *bytes);
    if (!coins) return coins;
    all.insert(all.end(), std::make_move_iterator(coins->begin()), std::make_move_iterator(coins->end()));
    // Checked on the running total after each member, so the next one is not inflated once the
    // limit is passed.
    if (auto ok = CheckCoinCount(all.size()); !ok) return std::unexpected(ok.error());
  }
  return all;
}

perror::Result<Coins> MainUnpacker::DoUnpack(const logger::Context& ctx, Data data) const {
  const auto& log = logger::L(ctx);
  for (const auto& u : unpackers_) {
    auto coins = u->Unpack(ctx, data);
    // An empty coin list is a success too and ends the search.
    if (coins) return coins;
    if (coins.error().CodeOr(0) == perror::ERROR_UNPACKER_NOT_MATCH) {
      log.Debugf("Unpacker %s cant unpack this data. Trying next unpacker", u->GetName());
      continue;
    }
    log.Errorf("Unpacker %s failed to unpack the data", u->GetName());
    return coins;
  }
  return perror::Fail(perror::ERROR_UNPACK, "Failed to find the Unpacker to decode this data");
}

}  // namespace bd::unpacker
