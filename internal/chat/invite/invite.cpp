#include "internal/chat/invite/invite.h"
#include "internal/chat/tarnelvaults/tarnelvaults.h"
#include "internal/config/constants.h"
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

// The invited side rebuilds the key from its four quarters, each of which
// only six servers keep: the invitation stands only when every quarter is
// with at least one server that took it.
bool EveryQuarterHeld(const Key& key, const kolva::KeyParts& parts, const kolva::StatusArray& statuses) {
  for (const auto& quarter : Quarters(key)) {
    bool held = false;
    for (int i = 0; i < kolva::kServers && !held; ++i) {
      held = statuses[i] == config::KOLVA_STATUS_PASS && parts[i] == quarter;
    }
    if (!held) return false;
  }
  return true;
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
  auto posted = post.Run(ctx, kInviteDenomination, coin->Sn, *keyID, parts);
  if (!posted) {
    log.Errorf("Failed to store the invitation: %s", posted.error().Text());
    return std::unexpected(posted.error());
  }
  // The parts that were taken stay on the servers; without all four
  // quarters nobody can accept them.
  if (!EveryQuarterHeld(*key, parts, posted->Statuses)) {
    log.Errorf("Failed to store the invitation: no server took one of the key's quarters");
    return perror::Fail(perror::ERROR_KOLVA_QUORUM,
                        "Not enough KOLVA servers stored the invitation. Please try again later");
  }
  log.Debugf("Invitation of %d stored", coin->Sn);
  return InviteResponse{std::move(theCode), std::move(secret)};
}

}  // namespace bd::chat::invite
