#include "internal/chat/invite/invite.h"
#include "internal/utils/utils.h"

namespace bd::chat::invite {

perror::Result<KeyID> GetKeyIDFromCode(const logger::Context& ctx, std::string_view code) {
  const size_t dash = code.find('-');
  if (dash == std::string_view::npos) {
    // The code is the invitation's only secret: it stays out of the log.
    logger::L(ctx).Errorf("Invalid invitation code: it has no dash");
    return perror::Fail(perror::ERROR_INVALID_REGEX, "Invalid code");
  }
  std::string_view second = code.substr(dash + 1);
  second = second.substr(0, second.find('-'));  // further fields play no part
  std::string text(code.substr(0, dash));
  text.append("-").append(second);
  return utils::GetMD5Bytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

}  // namespace bd::chat::invite
