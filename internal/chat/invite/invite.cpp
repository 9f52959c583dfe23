#include "internal/chat/invite/invite.h"
#include "internal/chat/tarnelvaults/tarnelvaults.h"
#include "internal/kolva/post_key.h"
#include "internal/locker/locker.h"

namespace bd::chat::invite {

namespace {

// The denomination byte of an invitation's coin: the chat identity coin
// has none of its own.
constexpr uint8_t kInviteDenomination = 0;

perror::Result<Key> DrawUsableKey(const logger::Context& ctx, const KeySource& draw) {
  for (int attempt = 0; attempt < kMaxKeyDraws; ++attempt) {
    auto key = draw();
    if (!key) {
      logger::L(ctx).Errorf("Failed to draw an invitation key: %s", key.error().Text());
      return std::unexpected(key.error());
    }
    if (UsableKey(*key)) return *key;
    // A zero quarter or two equal ones could never be rebuilt by the
    // accepting side.
    logger::L(ctx).Warnf("The invitation key drawn cannot be rebuilt; drawing again");
  }
  logger::L(ctx).Errorf("No usable invitation key in %d draws", kMaxKeyDraws);
  return perror::Fail(perror::ERROR_GENERATE_RANDOM, "Failed to generate an invitation key");
}

}  // namespace

perror::Result<InviteResponse> Invite(const logger::Context& ctx, std::string_view code) {
  return Invite(ctx, code, DrawSecureKey);
}

perror::Result<InviteResponse> Invite(const logger::Context& ctx, std::string_view code, const KeySource& draw) {
  const auto& log = logger::L(ctx);
  std::string theCode(code);
  if (theCode.empty()) {
    auto made = locker::GenerateTransmitCode(ctx);
    if (!made) return std::unexpected(made.error());
    theCode = std::move(*made);
  }
  auto keyID = GetKeyIDFromCode(ctx, theCode);
  if (!keyID) return std::unexpected(keyID.error());
  auto key = DrawUsableKey(ctx, draw);
  if (!key) return std::unexpected(key.error());

  const kolva::KeyParts parts = BuildKeyParts(*key);
  std::string secret = SecretOf(Quarters(*key));

  auto coin = tarnelvaults::GetMyIDCoin(ctx);
  if (!coin) return std::unexpected(coin.error());

  kolva::PostKey post(kolva::NewServant(nullptr));
  if (auto posted = post.Run(ctx, kInviteDenomination, coin->Sn, *keyID, parts); !posted) {
    log.Errorf("Failed to store the invitation: %s", posted.error().Text());
    return std::unexpected(posted.error());
  }
  log.Debugf("Invitation of %d stored", coin->Sn);
  return InviteResponse{std::move(theCode), std::move(secret)};
}

}  // namespace bd::chat::invite
