#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "internal/config/answer_statuses.h"

// The command groups, command codes and shared answer statuses of the coin
// servers.
namespace bd::kolva {

// Command groups (the CG byte). Banking, chat data and blockchain are
// declared for completeness; no command of this client uses them.
inline constexpr uint8_t COMMAND_GROUP_STATUS = 0;
inline constexpr uint8_t COMMAND_GROUP_AUTH = 1;
inline constexpr uint8_t COMMAND_GROUP_HEALING = 2;
inline constexpr uint8_t COMMAND_GROUP_STABLE = 3;
inline constexpr uint8_t COMMAND_GROUP_KKE = 4;
inline constexpr uint8_t COMMAND_GROUP_BANKING = 5;
inline constexpr uint8_t COMMAND_GROUP_CHAT_DATA = 6;
inline constexpr uint8_t COMMAND_GROUP_BLOCKCHAIN = 7;
inline constexpr uint8_t COMMAND_GROUP_LOCKER = 8;
inline constexpr uint8_t COMMAND_GROUP_CHANGE = 9;
inline constexpr uint8_t COMMAND_GROUP_SHARD = 10;

// Command codes (the CM byte).
inline constexpr uint16_t COMMAND_ECHO = 0;
inline constexpr uint16_t COMMAND_VERSION = 1;
inline constexpr uint16_t COMMAND_SHOW_STATS = 2;
inline constexpr uint16_t COMMAND_AUDIT = 3;
inline constexpr uint16_t COMMAND_DETECT = 10;
inline constexpr uint16_t COMMAND_DETECT_SUM = 11;
inline constexpr uint16_t COMMAND_POWN = 20;
inline constexpr uint16_t COMMAND_POWN_SUM = 21;
inline constexpr uint16_t COMMAND_GET_TICKET = 40;
inline constexpr uint16_t COMMAND_KKE_POST_KEY = 41;
inline constexpr uint16_t COMMAND_KKE_GET_KEY = 42;
inline constexpr uint16_t COMMAND_KKE_KEY_ALERT = 43;
inline constexpr uint16_t COMMAND_FIND = 60;
inline constexpr uint16_t COMMAND_FIX = 80;
inline constexpr uint16_t COMMAND_STORE_SUM = 82;
inline constexpr uint16_t COMMAND_LOCKER_PEEK = 83;
inline constexpr uint16_t COMMAND_LOCKER_REMOVE = 84;
inline constexpr uint16_t COMMAND_GET_AVAILABLE_CHANGE_SNS = 91;
inline constexpr uint16_t COMMAND_BREAK = 92;
inline constexpr uint16_t COMMAND_JOIN = 93;
inline constexpr uint16_t COMMAND_GET_AVAILABLE_SNS = 120;
inline constexpr uint16_t COMMAND_CREATE_COINS = 130;
inline constexpr uint16_t COMMAND_DELETE_COINS = 140;
inline constexpr uint16_t COMMAND_FREE_COINS = 150;
inline constexpr uint16_t COMMAND_GET_ALL_SNS = 160;
inline constexpr uint16_t COMMAND_SWITCH_SHARD = 170;
inline constexpr uint16_t COMMAND_PICKUP_COINS = 171;

// The answer statuses, named here as RESPONSE_STATUS_*.
using namespace config::answer_statuses;

// Code -> name of every command code, filled once.
const std::map<uint16_t, std::string>& CommandNames();
// The name of a code, or "Unknown".
std::string CommandName(uint16_t code);

}  // namespace bd::kolva
