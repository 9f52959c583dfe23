#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/chat/messages/parts.h"
#include "internal/perror/perror.h"

// The records of person-to-person messages that the chat routes write and
// take back.
//
// A received message or file is bytes: the sender's text, or a file's
// content (the wire does not tell them apart). In JSON, "message" is the
// text itself when the bytes are valid UTF-8; any other content would be
// damaged by the replacement of its invalid bytes, so "message" then holds
// the bytes in standard base64 and the key "encoding" with the value
// "base64" follows it. Texts carry no "encoding".
namespace bd::chat::messages {

using Clock = std::chrono::system_clock;

// One message that the servers hold for this installation.
struct MessageHeader {
  uint32_t ID = 0;
  uint32_t Length = 0;  // of each of its 25 parts
  uint32_t From = 0;
  uint16_t ConversationID = 0;
  int KolvaIDX = 0;

  // {"id", "length", "from", "conversation_id", "kolva_idx"}.
  nlohmann::ordered_json Json() const;
};

// One fetched message.
struct Message {
  uint32_t ID = 0;
  uint32_t Sn = 0;
  std::string Data;  // the plain bytes, or a placeholder text
  Clock::time_point Timestamp;
  bool Success = false;
  Chunks Raw;  // 25 parts by server index; an empty one is absent
  uint16_t ConversationID = 0;
  int KolvaIDX = -1;
  // An AI answer that its AI has not finished (no tokens consumed yet): the
  // history keeps it until its whole text comes. Not written to JSON.
  bool Unfinished = false;

  // {"id", "sn", "message" (+ "encoding"), "time", "Success", "Raw" (base64
  // or null per part), "conversation_id"}.
  nlohmann::ordered_json Json() const;
};

// What a fetch answers: every message the servers handed out, whatever
// else failed, and what failed beside them (a later request to the
// servers, the history), in the order it happened. The servers drop what
// they handed out, so a fetch that got messages never fails instead of
// answering them.
struct Fetched {
  std::vector<Message> Messages;
  std::vector<perror::Error> Errors;
};

// One entry of the local history.
struct LocalMessage {
  bool IsOutgoing = false;
  std::string Message;
  Clock::time_point Timestamp;
  int KolvaIDX = -1;

  // {"is_outgoing", "message" (+ "encoding"), "time", "kolva_idx"}.
  nlohmann::ordered_json Json() const;
};

// RFC 3339 in the local time zone, whole seconds.
std::string FormatTime(Clock::time_point t);

// Whether the bytes are valid UTF-8 text.
bool IsText(const std::string& bytes);

}  // namespace bd::chat::messages
