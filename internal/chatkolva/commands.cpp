/*
 * Gives command codes their protocol names and sorts out the answer statuses that mean a damaged
 * or refused request. Both are plain look-ups that change no state.
 */
#include "internal/chatkolva/commands.h"

namespace bd::chatkolva {

const std::map<uint16_t, std::string>& CommandNames() {
  // A function-local static is initialised once even when several threads arrive together, and the
  // const map needs no lock afterwards. A new command code needs an entry here too, or CommandName
  // returns an empty string for it. The names do not always follow the constants: COMMAND_FREECOIN
  // is "freeid".
  static const std::map<uint16_t, std::string> names{
      {COMMAND_POWN, "pown"},
      {COMMAND_DETECT, "detect"},
      {COMMAND_FIND, "find"},
      {COMMAND_FIX, "fix"},
      {COMMAND_ECHO, "echo"},
      {COMMAND_GETTICKET, "getticket"},
      {COMMAND_VERSION, "version"},
      {COMMAND_PANG, "pang"},
      {COMMAND_FREECOIN, "freeid"},
      {COMMAND_FIX_V2, "fix2"},
      {COMMAND_ECHO_EXT, "echoext"},
      {COMMAND_HASH_DETECT, "hashdetect"},
      {COMMAND_HASH_PANG, "hashpang"},
      {COMMAND_DEPOSIT, "deposit"},
      {COMMAND_WITHDRAW, "withdraw"},
      {COMMAND_TRANSFER, "transfer"},
      {COMMAND_BALANCE, "balance"},
      {COMMAND_SHOW_REGISTRY, "show_registry"},
      {COMMAND_SHOW_COINS_BY_DENOMINATION, "show_coins_by_denomination"},
      {COMMAND_SHOW_CHANGE, "show_change"},
      {COMMAND_BREAK, "break"},
      {COMMAND_BREAK_IN_BANK, "break_in_bank"},
      {COMMAND_SHOW_STATEMENT, "show_statement"},
      {COMMAND_DELETE_ALL_STATEMENTS, "delete_all_statements"},
      {COMMAND_SHOW_PAYMENT, "show_payment"},
      {COMMAND_SYNC_OWNER_ADD, "sync_owner_add"},
      {COMMAND_SYNC_OWNER_DELETE, "sync_owner_delete"},
      {COMMAND_POLL_MESSAGES, "poll_messages"},
      {COMMAND_POST_MESSAGE, "post_message"},
      {COMMAND_GET_MESSAGES, "get_messages"},
      {COMMAND_AI_POLL_MESSAGES, "poll_ai_messages"},
      {COMMAND_AI_POST_MESSAGE, "post_ai_message"},
      {COMMAND_AI_GET_MESSAGE, "get_ai_message"},
      {COMMAND_AI_PAY, "get_ai_pay"},
      {COMMAND_AI_POST_STREAM_MESSAGE, "post_stream_ai_message"},
      {COMMAND_UPGRADE, "upgrade"},
      {COMMAND_CLAIM, "claim"},
  };
  return names;
}

std::string CommandName(uint16_t code) {
  const auto& names = CommandNames();
  // Uses find because operator[] would insert missing codes and does not work on a const map. Code
  // 182 gives "poll_ai_messages", while 5 has no entry and gives "".
  const auto it = names.find(code);
  return it == names.end() ? std::string() : it->second;
}

bool IsFrameErrorStatus(uint8_t status) {
  switch (status) {
    case RESPONSE_STATUS_INVALID_FRAME_COUNT:
    case RESPONSE_STATUS_INVALID_KOLVA:
    case RESPONSE_STATUS_INVALID_COMMAND:
    case RESPONSE_STATUS_ORDER_OR_LOSS:
    case RESPONSE_STATUS_INVALID_LENGTH:
    case RESPONSE_STATUS_INVALID_END_COMMAND:
    case RESPONSE_STATUS_SERVER_ENCRYPTION:
      return true;
    // A status that is not listed, even an unknown one, is not a frame error; a new status of that
    // kind must be added above.
    default:
      return false;
  }
}

}  // namespace bd::chatkolva
