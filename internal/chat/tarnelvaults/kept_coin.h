#pragma once

#include "internal/chat/chatcoin/chatcoin.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// Inside the package: the changes to the kept identity coin.
namespace bd::chat::tarnelvaults {

// The kept coin takes the statuses, pown string and grade of `coin` (the
// same serial number; nothing when none is kept). With writeBack the kept
// coin is then written to its file, whole, under the same lock; the
// write's error.
perror::Result<> UpdateKept(const logger::Context& ctx, const chatcoin::Brisel& coin, bool writeBack);

void ResetStatusForTest();

}  // namespace bd::chat::tarnelvaults
