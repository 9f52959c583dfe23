#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/chatkolva/servant.h"

// Free identity (command 30 "freeid"): the 25 chat servers each issue an
// authenticity number for a new identity coin of the serial number the
// caller chose. The same 3-byte body goes to every server, over WebSocket.
namespace bd::chatkolva {

struct FreecoinOutput {
  // Entry i: server i's number as lowercase hex; 32 zeros when server i did
  // not pass.
  std::vector<std::string> Ans;
};

class Freecoin {
 public:
  explicit Freecoin(Servant servant) : servant_(std::move(servant)) {}

  // Needs 13 servers to pass, else the plain error "error". A server passes
  // only with a number of exactly 16 bytes (CommonSuccessFunction), so no
  // entry of a record is ever short. coinType is not sent: the request
  // carries coin id 3 in any case.
  perror::Result<FreecoinOutput> Get(const logger::Context& ctx, uint32_t sn, uint16_t coinType);

  Servant& servant() { return servant_; }

 private:
  Servant servant_;
};

}  // namespace bd::chatkolva
