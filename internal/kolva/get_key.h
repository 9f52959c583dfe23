#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "internal/kolva/servant.h"

namespace bd::kolva {

struct GetKeyOutput {
  uint8_t Denomination = 0;  // of the coin that posted the key
  uint32_t Sn = 0;
  // The four distinct non-zero quarters, in the order of their servers.
  std::vector<packet::Bytes> KeyParts;
};

// Fetches the parts of a key posted under a key id and finds the posting
// coin by vote.
struct GetKey : Servant {
  explicit GetKey(Servant s) : Servant(std::move(s)) {}

  // An answer: denomination byte, serial number, the server's 4-byte part.
  static constexpr size_t kAnswerSize = 9;

  // Parts are taken only from the answers that named the coin that won the
  // vote: a server that names another coin holds a part of another key (or
  // lies), and a wrong part would make a wrong key that passes for the right
  // one. The poster gave quarter q to servers 1+6q to 6+6q (its parts
  // sorted, the zero part on server 0); a quarter is the part that more
  // than half of its group's answers naming the coin, and at least two,
  // agree on, so one server neither blocks nor forges a key.
  // ERROR_KOLVA_QUORUM when 12 or fewer servers are active, fewer than 13
  // answered, no coin was named by 13 ("Failed to combine results from KOLVA
  // servers") or the groups do not give four distinct non-zero quarters
  // ("Failed to build the key from KOLVA servers").
  perror::Result<GetKeyOutput> Run(const logger::Context& ctx, std::span<const uint8_t> keyID);

  // The key out of the servers' answers (the valid ones' bodies): the coin
  // that 13 or more answers of the right size name, and the quarters its
  // groups agree on; the errors of Run past the call.
  static perror::Result<GetKeyOutput> ReadKey(const logger::Context& ctx,
                                              const Processed<std::optional<packet::Bytes>>& answers);

  // Only 250 is a valid answer; its body is kept.
  std::pair<Verdict, std::optional<packet::Bytes>> GetKeySuccessFunction(const logger::Context& ctx,
                                                                         std::span<brisel::Brisel> coins,
                                                                         const packet::Response& response) const;
};

}  // namespace bd::kolva
