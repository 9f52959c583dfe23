#include <filesystem>
#include <system_error>

#include "internal/chat/contacts/contacts.h"
#include "internal/chat/messages/identity.h"
#include "internal/chat/messages/messages.h"
#include "internal/chat/messages/exchange.h"
#include "internal/chat/storage/history.h"
#include "internal/chat/tarnelvaults/tarnelvaults.h"
#include "internal/chatkolva/message_commands.h"
#include "internal/files/files.h"

namespace bd::chat::messages {

namespace {

// The secret of the first accepted contact of serial number `to` (in the
// list's order), after the checks that come before any sending.
perror::Result<std::string> RecipientSecret(const logger::Context& ctx, const chatcoin::Brisel& me, uint32_t to) {
  if (to == me.Sn) return perror::Fail(perror::ERROR_COIN_ALREADY_EXISTS, "Sending to yourself is not implemented");
  auto listed = contacts::ListContacts(ctx, false);
  if (!listed) return perror::Fail(listed.error());
  for (const auto& c : *listed) {
    if (c.Sn != to) continue;
    if (c.Secret.empty()) break;
    return c.Secret;
  }
  return perror::Fail(perror::ERROR_COIN_NOT_FOUND, "Contact with such SN does not exist");
}

// Encrypts, splits and sends; the 25 parts.
perror::Result<Chunks> Send(const logger::Context& ctx, const chatcoin::Brisel& me, uint32_t to,
                            std::string_view content, const std::string& secret) {
  auto encrypted = Encrypt(ctx, content, secret, Parties{me.Sn, to});
  if (!encrypted) return perror::Fail(encrypted.error());
  Chunks parts = SplitMessageBitByBitNew(*encrypted);
  if (auto ok = chatkolva::Post(ctx, me, to, parts); !ok) {
    return perror::Fail(perror::ERROR_KOLVA_UNAVAILABLE, "Failed to post message: " + ok.error().Text());
  }
  return parts;
}

// The servers took the message but its copy in the history failed: said,
// so that no one takes the history for complete.
std::unexpected<perror::Error> NotKept(const logger::Context& ctx, const perror::Error& why) {
  logger::L(ctx).Errorf("The message was sent, but its copy could not be stored: %s", why.Text());
  return perror::Fail(perror::ERROR_FILESYSTEM, "The message was sent, but its copy could not be stored: " + Why(why));
}

}  // namespace

perror::Result<chatcoin::Brisel> IdentityCoin(const logger::Context& ctx) {
  auto coin = tarnelvaults::GetMyIDCoin(ctx);
  if (!coin) return perror::Fail(perror::ERROR_WALLET_NOT_FOUND, "Failed to find ID Coin " + coin.error().Text());
  return coin;
}

// The history keeps the copy of every text sent, and every text or file
// received: the parts of one message never carry more than a record holds.
static_assert(uint64_t{kDataParts} * chatkolva::kMaxFragmentSize <= storage::kMaxText);
static_assert(uint64_t{kDataParts} * 0xFFFF <= storage::kMaxText, "a received part announces its length in 16 bits");

uint64_t MaxFileSize() {
  // 16 data parts of at most one fragment each, less the padding's byte at
  // least and what the encryption adds.
  return uint64_t{kDataParts} * chatkolva::kMaxFragmentSize - 1 - kEncryptionOverhead;
}

perror::Result<Chunks> Post(const logger::Context& ctx, uint32_t to, const std::string& message) {
  auto me = IdentityCoin(ctx);
  if (!me) return perror::Fail(me.error());
  auto secret = RecipientSecret(ctx, *me, to);
  if (!secret) return perror::Fail(secret.error());
  auto parts = Send(ctx, *me, to, message, *secret);
  if (!parts) return parts;
  if (auto kept = AddLocal(ctx, to, 0, message, -1); !kept) return NotKept(ctx, kept.error());
  return parts;
}

perror::Result<Chunks> PostFile(const logger::Context& ctx, uint32_t to, const std::filesystem::path& path) {
  const auto& log = logger::L(ctx);
  auto me = IdentityCoin(ctx);
  if (!me) return perror::Fail(me.error());
  auto secret = RecipientSecret(ctx, *me, to);
  if (!secret) return perror::Fail(secret.error());
  auto data = files::Current().ReadRegular(path, MaxFileSize());
  if (!data) {
    log.Errorf("Failed to read file: %s", data.error().Text());
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && std::filesystem::is_regular_file(path, ec) && size > MaxFileSize()) {
      return perror::Fail(perror::ERROR_INTERNAL, "File is too large to send. The largest file is " +
                                                      std::to_string(MaxFileSize()) + " bytes");
    }
    return perror::Fail(perror::ERROR_INTERNAL, "Failed to read file");
  }
  const std::string_view content(reinterpret_cast<const char*>(data->data()), data->size());
  auto parts = Send(ctx, *me, to, content, *secret);
  if (!parts) return parts;
  if (auto kept = AddLocal(ctx, to, 0, path.string() + " (" + std::to_string(data->size()) + " b) ", -1); !kept) {
    return NotKept(ctx, kept.error());
  }
  return parts;
}

}  // namespace bd::chat::messages
