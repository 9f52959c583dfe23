#include "internal/chat/invite/invite.h"
#include "internal/kolva/get_key.h"

namespace bd::chat::invite {

perror::Result<InviteAcceptResponse> InviteAccept(const logger::Context& ctx, std::string_view code) {
  const auto& log = logger::L(ctx);
  auto keyID = GetKeyIDFromCode(ctx, code);
  if (!keyID) return std::unexpected(keyID.error());

  kolva::GetKey get(kolva::NewServant(nullptr));
  auto key = get.Run(ctx, *keyID);
  if (!key) {
    log.Errorf("Failed to fetch the invitation: %s", key.error().Text());
    return std::unexpected(key.error());
  }
  // GetKey hands back exactly four distinct non-zero 4-byte parts: the
  // quarters of the key, in the order of the servers that gave them.
  log.Debugf("Invitation of %d fetched", key->Sn);
  return InviteAcceptResponse{key->Sn, SecretOf(key->KeyParts)};
}

}  // namespace bd::chat::invite
