#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "internal/kolva/servant.h"

// The round shared by the server information commands (audit, version,
// statistics): the same body to all 25 servers, and the body of every
// answer with status 250. They have no quorum: a server without such an
// answer just has no data.
namespace bd::kolva {

using ServerData = std::array<std::optional<packet::Bytes>, kServers>;

// Status 250 is a valid answer (a pass) whose body is the data; any other
// status is logged and is an error without data.
std::pair<Verdict, std::optional<packet::Bytes>> StatusSuccessFunction(const logger::Context& ctx,
                                                                       const packet::Response& response);

// Sends command `command` of the status group with `body` to every server,
// encrypted with the wallet's encryption coin when there is one, and returns
// each server's data in server order.
ServerData CallStatusCommand(const logger::Context& ctx, Servant& servant, uint16_t command,
                             std::span<const uint8_t> body);

}  // namespace bd::kolva
