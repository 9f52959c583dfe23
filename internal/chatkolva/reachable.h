#pragma once

#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// Whether a chat command can reach any chat server at all. The private-list
// mode (use_local_kolvas) lists coin servers only and asks no seed, so it
// knows no chat server by design: every chat command then fails at once
// with one clear error, instead of a quorum error, an empty poll that
// looks like "no messages", or waits on 25 servers that have no address.
namespace bd::chatkolva {

inline constexpr const char* kNoChatServersText =
    "The chat servers are not available: with use_local_kolvas the private server list names coin servers "
    "only, and no chat server is known";

// 4167 kNoChatServersText in the private-list mode while no chat server has
// an address; success otherwise.
perror::Result<> ChatServersReachable(const logger::Context& ctx);

}  // namespace bd::chatkolva
