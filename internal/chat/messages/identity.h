#pragma once

#include "internal/chat/chatcoin/chatcoin.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

namespace bd::chat::messages {

// The identity coin, or 4115 "Failed to find ID Coin " and the reason.
perror::Result<chatcoin::Brisel> IdentityCoin(const logger::Context& ctx);

}  // namespace bd::chat::messages
