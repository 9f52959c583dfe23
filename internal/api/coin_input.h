#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "internal/brisel/brisel.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"
#include "internal/unpacker/unpacker.h"

// How the task routes that take coin inputs (import, detect, convert) read
// and recognise them, with the texts their tasks end with. One request is
// held to what one input may hold, whichever route reads it.
namespace bd::api {

class CoinInputs {
 public:
  // `unpacking` runs before each input is unpacked: the task's sign that it
  // is at work. `limits` bound each input and the request as a whole.
  explicit CoinInputs(std::function<void()> unpacking, unpacker::Limits limits = {});

  // The coin file at a path the page names, unpacked: only a regular file
  // no larger than one input may be, else ERROR_FILESYSTEM "Failed to read
  // file: " and the file system's text.
  //
  // Both adders return the coins they added (valid until the next one), or
  // fail, adding nothing: ERROR_UNPACK "Failed to unpack coin: " and the
  // text form of the readers' error, or when the request would hold more
  // coins than one input may.
  perror::Result<std::span<const brisel::Brisel>> AddFile(const logger::Context& ctx, const std::string& path);
  // Coin data the page sent (already decoded), unpacked.
  perror::Result<std::span<const brisel::Brisel>> AddData(const logger::Context& ctx, unpacker::Data data);

  // Every coin added, in input order.
  std::vector<brisel::Brisel>& Coins() { return coins_; }

 private:
  std::function<void()> unpacking_;
  unpacker::MainUnpacker readers_;
  std::vector<brisel::Brisel> coins_;
};

}  // namespace bd::api
