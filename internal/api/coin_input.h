#pragma once

#include <string>

#include "internal/logger/logger.h"
#include "internal/perror/perror.h"
#include "internal/unpacker/unpacker.h"

// How the task routes that take coin files (import, detect, convert) read
// and recognise them, with the texts their tasks end with.
namespace bd::api {

// The whole coin file at a path the page names: only a regular file, and
// no larger than one input may be (unpacker::Limits). 4097 "Failed to read
// file: " and the file system's text otherwise.
perror::Result<unpacker::MainUnpacker::Bytes> ReadCoinFile(const logger::Context& ctx, const std::string& path);

// The coins of one input; 4123 "Failed to unpack coin: " and the text form
// of the readers' error otherwise.
perror::Result<unpacker::Coins> UnpackCoins(const logger::Context& ctx, const unpacker::MainUnpacker& readers,
                                            unpacker::Data data);

}  // namespace bd::api
