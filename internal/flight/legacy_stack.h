#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/brisel/brisel.h"
#include "internal/perror/perror.h"
#include "internal/wallets/wallet.h"

// The legacy coins of a conversion, kept beside its record in "Limbo" under
// the record's name and ".legacy" (mode 0600): their numbers are what the
// shard switch proves, and a switch sent again needs them. Written whole and
// flushed before the switch leaves; removed with the record.
namespace bd::flight {

std::string LegacyStackName(std::string_view record);

// The bytes of the stack, and back: "legacy 1\n", the count (4 bytes), then
// per coin its shard, face value, serial number (4 bytes) and 25 numbers.
// Parse gives nothing for anything that is not one whole stack.
brisel::Bytes FormatLegacyStack(std::span<const brisel::Brisel> coins);
std::optional<std::vector<brisel::Brisel>> ParseLegacyStack(std::span<const uint8_t> bytes);

perror::Result<> WriteLegacyStack(const wallets::Ctx& ctx, const wallets::Wallet& wallet, std::string_view record,
                                  std::span<const brisel::Brisel> coins);
// The stack as "Limbo" holds it. Missing: it was never written whole (the
// switch never left) or it went with its record; Unreadable: it is there
// but does not read (or cannot be read now).
struct LegacyStack {
  enum class State : uint8_t { Missing, Read, Unreadable };
  State state = State::Missing;
  std::vector<brisel::Brisel> coins;  // Read only
};
LegacyStack ReadLegacyStack(const wallets::Ctx& ctx, const wallets::Wallet& wallet, std::string_view record);
void RemoveLegacyStack(const wallets::Ctx& ctx, const wallets::Wallet& wallet, std::string_view record);

}  // namespace bd::flight
