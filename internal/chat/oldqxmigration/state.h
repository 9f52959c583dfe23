#pragma once

#include <cstdint>
#include <filesystem>

#include "internal/chat/oldqxmigration/kinds.h"

// What the take-over keeps between calls, beside the folders themselves:
// ROOT_PATH/.oldqx.state, JSON, rewritten whole (temporary file, flushed,
// renamed over the old one), mode 0600:
//
//   {"unmoved":["/home/u/brisel_manager/Wallets/Default/Bank/x.bin"],"credit_units":50000000}
//
// "unmoved": the absolute paths, sorted, of files that were paid but could
// not be moved into "AlienCoinsSent"; they are never counted, taken or paid
// again. A path's "%", control bytes and bytes from 0x80 up are written as
// %XX, so that a file name that is no UTF-8 reads back as the same path. "credit_units": units of 10^-8 coin that were paid and are not yet
// credited to the billing, whose counters take whole tokens of one coin:
// what stays below one coin, or a credit whose saving failed. The next
// take-over credits it with its own.
namespace bd::chat::oldqxmigration {

inline constexpr const char* kStateFileName = ".oldqx.state";

struct State {
  Skipped unmoved;
  uint64_t creditUnits = 0;
};

// ROOT_PATH/.oldqx.state
std::filesystem::path StatePath();

// The state; an empty one when there is no file. A file that cannot be
// read or is not such a record is an error: without it a paid file could
// be paid again. After a failed save, the state that could not be saved
// (this process's memory is then newer than the file).
perror::Result<State> LoadState(const logger::Context& ctx);
// Writes the state; on failure the error, and LoadState gives this state
// until a later save succeeds.
perror::Result<> SaveState(const logger::Context& ctx, const State& state);
// Saves the state whose save failed, if there is one.
perror::Result<> SaveUnsavedState(const logger::Context& ctx);

}  // namespace bd::chat::oldqxmigration
