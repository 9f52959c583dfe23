/*
 * Maps command codes to readable names through one shared table. CommandName only searches it, so
 * a new command code needs an entry here or it reads as "Unknown".
 */
#include "internal/kolva/commands.h"

namespace bd::kolva {

const std::map<uint16_t, std::string>& CommandNames() {
  // Built on the first call, which C++ makes thread-safe for a local static, and then shared by
  // reference. Codes must differ: of two entries with the same code the map would keep just one.
  static const std::map<uint16_t, std::string> names{
      {COMMAND_ECHO, "Echo"},
      {COMMAND_VERSION, "Version"},
      {COMMAND_SHOW_STATS, "ShowStats"},
      {COMMAND_AUDIT, "Audit"},
      {COMMAND_DETECT, "Detect"},
      {COMMAND_DETECT_SUM, "DetectSum"},
      {COMMAND_POWN, "Pown"},
      {COMMAND_POWN_SUM, "PownSum"},
      {COMMAND_GET_TICKET, "GetTicket"},
      {COMMAND_KKE_POST_KEY, "PostKey"},
      {COMMAND_KKE_GET_KEY, "GetKey"},
      {COMMAND_KKE_KEY_ALERT, "KeyAlert"},
      {COMMAND_FIND, "Find"},
      {COMMAND_FIX, "Fix"},
      {COMMAND_STORE_SUM, "StoreSum"},
      {COMMAND_LOCKER_PEEK, "LockerPeek"},
      {COMMAND_LOCKER_REMOVE, "LockerRemove"},
      {COMMAND_GET_AVAILABLE_CHANGE_SNS, "GetChangeSNs"},
      {COMMAND_BREAK, "Break"},
      {COMMAND_JOIN, "Join"},
      {COMMAND_GET_AVAILABLE_SNS, "GetAvailableSNs"},
      {COMMAND_CREATE_COINS, "CreateCoins"},
      {COMMAND_DELETE_COINS, "DeleteCoins"},
      {COMMAND_FREE_COINS, "FreeCoins"},
      {COMMAND_GET_ALL_SNS, "GetAllSNs"},
      {COMMAND_SWITCH_SHARD, "SwitchShard"},
      {COMMAND_PICKUP_COINS, "PickupCoins"},
  };
  return names;
}

std::string CommandName(uint16_t code) {
  const auto& names = CommandNames();
  // Searching with find adds nothing to the table: 20 gives "Pown", while 5 has no entry and gives
  // "Unknown".
  auto it = names.find(code);
  return it == names.end() ? "Unknown" : it->second;
}

}  // namespace bd::kolva
