#pragma once

#include <cstdint>

// The statuses that the servers of the network (coin servers and chat
// servers alike) put into byte 2 of an answer. Their meaning is the
// servers'; both clients take the same numbers from here.
namespace bd::config::answer_statuses {

inline constexpr uint8_t RESPONSE_STATUS_INVALID_FRAME_COUNT = 15;
inline constexpr uint8_t RESPONSE_STATUS_INVALID_KOLVA = 18;
inline constexpr uint8_t RESPONSE_STATUS_INVALID_COMMAND = 24;
inline constexpr uint8_t RESPONSE_STATUS_ORDER_OR_LOSS = 31;
inline constexpr uint8_t RESPONSE_STATUS_INVALID_LENGTH = 32;
inline constexpr uint8_t RESPONSE_STATUS_INVALID_END_COMMAND = 33;
inline constexpr uint8_t RESPONSE_STATUS_SERVER_ENCRYPTION = 34;
inline constexpr uint8_t RESPONSE_STATUS_ECHO_SUCCESS = 40;
inline constexpr uint8_t RESPONSE_STATUS_FAILED_AUTH = 64;
inline constexpr uint8_t RESPONSE_STATUS_PAGE_NOT_FOUND = 66;
inline constexpr uint8_t RESPONSE_STATUS_WORKING = 96;
inline constexpr uint8_t RESPONSE_STATUS_NO_STATEMENTS = 120;
inline constexpr uint8_t RESPONSE_STATUS_STATEMENTS_DELETED = 195;
inline constexpr uint8_t RESPONSE_STATUS_FIND_NONE = 208;
inline constexpr uint8_t RESPONSE_STATUS_FIND_AN = 209;
inline constexpr uint8_t RESPONSE_STATUS_FIND_PAN = 210;
inline constexpr uint8_t RESPONSE_STATUS_FIND_MIX = 211;
inline constexpr uint8_t RESPONSE_STATUS_CONVERT_CONTINUOUS = 213;
inline constexpr uint8_t RESPONSE_STATUS_CONVERT_NON_CONTINUOUS = 214;
inline constexpr uint8_t RESPONSE_STATUS_ALL_PASS = 241;
inline constexpr uint8_t RESPONSE_STATUS_ALL_FAIL = 242;
inline constexpr uint8_t RESPONSE_STATUS_MIX = 243;
inline constexpr uint8_t RESPONSE_STATUS_TICKET_NOT_FOUND = 245;
inline constexpr uint8_t RESPONSE_STATUS_SUCCESS = 250;
inline constexpr uint8_t RESPONSE_STATUS_FAIL = 251;

}  // namespace bd::config::answer_statuses
