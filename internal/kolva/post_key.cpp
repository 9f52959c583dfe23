/*
 * Hides one key part per server at a random offset in a fixed-size block and posts it under a key
 * id. Run first turns away unhealthy connections and oversized parts, then CallServers asks the
 * body lambda for each server's request and PostKeySuccessFunction judges each answer by its
 * status alone.
 */
#include "internal/kolva/post_key.h"

#include "internal/kolva/command_call.h"
#include "internal/kolva/commands.h"
#include "internal/utils/utils.h"

namespace bd::kolva {

std::pair<Verdict, std::monostate> PostKey::PostKeySuccessFunction(const logger::Context& ctx,
                                                                   std::span<brisel::Brisel>,
                                                                   const packet::Response& response) const {
  if (response.Header.Status == RESPONSE_STATUS_SUCCESS) return {config::KOLVA_STATUS_PASS, {}};
  logger::L(ctx).Errorf("KOLVA%d (PostKey) Invalid Status %d", response.Header.KolvaID, response.Header.Status);
  return {config::KOLVA_STATUS_ERROR, {}};
}

perror::Result<PostKeyOutput> PostKey::Run(const logger::Context& ctx, uint8_t den, uint32_t sn,
                                           std::span<const uint8_t> keyID, const KeyParts& keyParts) {
  const auto& log = logger::L(ctx);
  if (auto healthy = RequireHealthy(ctx); !healthy) return std::unexpected(healthy.error());
  // Every part is checked before anything is sent, so one oversized part cannot leave the others
  // already posted. At the largest offset, 31, a part of 97 bytes ends exactly at byte 128.
  for (int i = 0; i < kServers; ++i) {
    if (keyParts[i].size() > kMaxPartSize) {
      log.Errorf("The key part for KOLVA%d is too long: %d bytes", i, keyParts[i].size());
      return perror::Fail(perror::ERROR_INTERNAL, "Key part is too long");
    }
  }
  // One draw serves the whole call: the part starts at the same place in every server's block.
  const auto offset = static_cast<size_t>(utils::GenerateRandomNumber(0, kMaxOffset + 1));
  log.Debugf("Posting a key for coin %d:%d", den, sn);

  // The unused rest of the block stays zero, and the two closing bytes give the part's place: with
  // offset 5 and a part of 32 bytes, it fills bytes 5 to 36.
  auto body = [&](int server) {
    const packet::Bytes& part = keyParts[server];
    packet::Bytes b(keyID.begin(), keyID.end());
    b.insert(b.end(), 16, 0);
    b.push_back(den);
    const auto snBytes = utils::ExplodeSn(sn);
    b.insert(b.end(), snBytes.begin(), snBytes.end());
    packet::Bytes block(kBlockSize, 0);
    std::copy(part.begin(), part.end(), block.begin() + static_cast<std::ptrdiff_t>(offset));
    b.insert(b.end(), block.begin(), block.end());
    b.push_back(static_cast<uint8_t>(offset));
    b.push_back(static_cast<uint8_t>(part.size()));
    return b;
  };
  const Call call{.group = COMMAND_GROUP_KKE, .command = COMMAND_KKE_POST_KEY, .bodyFor = body};
  // The coin only names the poster, so no coin records are passed and the outcome is held in the
  // statuses alone.
  const auto answers = CallServers(ctx, call, {}, Bind(this, &PostKey::PostKeySuccessFunction));
  if (answers.quorumError) return std::unexpected(*answers.quorumError);
  return PostKeyOutput{answers.statuses};
}

}  // namespace bd::kolva
