/*
 * Turns chat work away early when the local list is in use and no primary chat server has an
 * address.
 */
#include "internal/chatkolva/reachable.h"

#include <algorithm>

#include "internal/chatkolva/server_lists.h"
#include "internal/config/config.h"

namespace bd::chatkolva {

perror::Result<> ChatServersReachable(const logger::Context& ctx) {
  if (!config::USE_LOCAL_KOLVAS.load()) return {};
  const auto addresses = ChatLists.Primary().addresses;
  // One address is enough: this is no quorum check.
  if (std::any_of(addresses.begin(), addresses.end(), [](const std::string& a) { return !a.empty(); })) return {};
  logger::L(ctx).Errorf("%s", kNoChatServersText);
  return perror::Fail(perror::ERROR_KOLVA_UNAVAILABLE, kNoChatServersText);
}

}  // namespace bd::chatkolva
