/*
 * Recognises a null JSON body and parses the serial number of a path by hand, so that numbers of
 * any length end in a defined 32-bit value.
 */
#include "internal/chat/api/decode.h"

#include <limits>

namespace bd::chat::api {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool IsNullBody(std::string_view body) {
  while (!body.empty() && IsBlank(body.front())) body.remove_prefix(1);
  while (!body.empty() && IsBlank(body.back())) body.remove_suffix(1);
  return body == "null";
}

perror::Result<uint32_t> PathSn(const bd::api::Request& r) {
  if (!r.HasVar("sn")) return perror::Fail(perror::ERROR_VALIDATE, "Contact SN Missing");
  const std::string var = r.Var("sn");
  std::string_view text = var;
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return perror::Fail(perror::ERROR_VALIDATE, "Contact SN is incorrect");
  // The 64-bit value stops growing once it passes this limit. The largest step is 4294967295 * 10
  // + 9, far below overflow, while later characters are still checked as digits.
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return perror::Fail(perror::ERROR_VALIDATE, "Contact SN is incorrect");
    // Past the 32-bit range the number only needs to stay out of it.
    if (value <= kMax) value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  // "-5" becomes 4294967295, but "-0" falls through and gives 0.
  if (negative && value != 0) return static_cast<uint32_t>(kMax);
  return static_cast<uint32_t>(value > kMax ? kMax : value);
}

}  // namespace bd::chat::api
