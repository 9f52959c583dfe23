#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "internal/config/answer_statuses.h"

// The command codes of the chat servers and the statuses of their answers.
// The servers rely on these numbers: they are the protocol's, not ours.
namespace bd::chatkolva {

inline constexpr uint16_t COMMAND_POWN = 0;
inline constexpr uint16_t COMMAND_DETECT = 1;
inline constexpr uint16_t COMMAND_FIND = 2;
inline constexpr uint16_t COMMAND_FIX = 3;
inline constexpr uint16_t COMMAND_ECHO = 4;
inline constexpr uint16_t COMMAND_GETTICKET = 11;
inline constexpr uint16_t COMMAND_VERSION = 15;
inline constexpr uint16_t COMMAND_PANG = 21;
inline constexpr uint16_t COMMAND_FREECOIN = 30;
inline constexpr uint16_t COMMAND_FIX_V2 = 50;
inline constexpr uint16_t COMMAND_ECHO_EXT = 51;
inline constexpr uint16_t COMMAND_HASH_DETECT = 52;
inline constexpr uint16_t COMMAND_HASH_PANG = 53;
inline constexpr uint16_t COMMAND_DEPOSIT = 100;
inline constexpr uint16_t COMMAND_WITHDRAW = 104;
inline constexpr uint16_t COMMAND_TRANSFER = 108;
inline constexpr uint16_t COMMAND_BALANCE = 110;
inline constexpr uint16_t COMMAND_SHOW_REGISTRY = 112;
inline constexpr uint16_t COMMAND_SHOW_COINS_BY_DENOMINATION = 114;
inline constexpr uint16_t COMMAND_SHOW_CHANGE = 116;
inline constexpr uint16_t COMMAND_BREAK = 122;
inline constexpr uint16_t COMMAND_BREAK_IN_BANK = 123;
inline constexpr uint16_t COMMAND_SHOW_STATEMENT = 130;
inline constexpr uint16_t COMMAND_DELETE_ALL_STATEMENTS = 131;
inline constexpr uint16_t COMMAND_SHOW_PAYMENT = 132;
inline constexpr uint16_t COMMAND_SYNC_OWNER_ADD = 150;
inline constexpr uint16_t COMMAND_SYNC_OWNER_DELETE = 152;
inline constexpr uint16_t COMMAND_POLL_MESSAGES = 172;
inline constexpr uint16_t COMMAND_POST_MESSAGE = 173;
inline constexpr uint16_t COMMAND_GET_MESSAGES = 174;
inline constexpr uint16_t COMMAND_AI_POLL_MESSAGES = 182;
inline constexpr uint16_t COMMAND_AI_POST_MESSAGE = 183;
inline constexpr uint16_t COMMAND_AI_GET_MESSAGE = 184;
inline constexpr uint16_t COMMAND_AI_PAY = 185;
inline constexpr uint16_t COMMAND_AI_POST_STREAM_MESSAGE = 186;
inline constexpr uint16_t COMMAND_UPGRADE = 215;
inline constexpr uint16_t COMMAND_CLAIM = 216;

// Code -> name of the 37 commands; built once, read by every thread.
const std::map<uint16_t, std::string>& CommandNames();
// The name of a code, "" for a code that is not a command.
std::string CommandName(uint16_t code);

// The answer statuses, named here as RESPONSE_STATUS_*.
using namespace config::answer_statuses;

// The statuses of a damaged or refused request: an answer with one of them
// does not count as a good answer for the fan-out's timer.
bool IsFrameErrorStatus(uint8_t status);

}  // namespace bd::chatkolva
