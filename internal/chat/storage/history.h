#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/files/files.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// The local copy of every person-to-person and AI message that this
// installation sends or fetches: one file per other party and conversation
// in the folder "db" of the root folder, "db<sn>.<conversation>.db".
//
// A file is a sequence of records in the order they were stored, each one
// line of five fields separated by single blanks and ended by CR LF:
//
//   <Unix seconds> <O|I|U> <server index> <text in standard base64> <message id>
//
// "O" marks a message sent from here (stored with id 0 and, person to
// person, server index -1), "I" a received one, "U" a received AI answer
// that its AI had not finished (earlier versions read it as received). A
// line of another shape is
// skipped by the readers. No line is longer than kMaxRecord bytes (before
// its line end), which holds the longest text the chat servers can bring
// or take: a store whose record would be longer is refused, and a reader
// that meets a longer line fails instead of cutting it. Files of earlier
// versions, whose lines were at most 65535 bytes, read as they did.
//
// Files and folder hold private text: the files are made 0600, the folder
// 0700. A store that rewrites a file writes the whole new file to a
// temporary name, flushes it and renames it over the old one, so a crash
// leaves the old file whole. One process-wide mutex serialises every read of
// a conversation and every store from its look at the conversation to the
// end of its write; the listing does not take it. No log line holds a
// record's text.
//
// A store costs what it writes, however long the conversation: under the
// mutex the stores keep, for the conversations stored into lately, an index
// of their received records (id, server index, whether the text is a text,
// a placeholder or an unfinished answer, where its line lies), built from
// the file once and kept in step with every store; a record's text is read
// back from its place only when its id comes again. A file that changed
// behind it (its files::Stamp differs) is read again.
// Only the first store into a conversation after the program starts, and a
// store that takes the place of records (a text over a placeholder or an
// unfinished answer), read or rewrite the whole file.
namespace bd::chat::storage {

using Clock = std::chrono::system_clock;

// The longest text a record holds: the 16 data parts of a message whose
// parts have the longest length the chat servers announce (16 bits). No
// text or file sent or received, and no AI answer (16 bits of length), is
// longer.
inline constexpr size_t kMaxText = 16 * size_t{0xFFFF};
// The longest record, without its line end: the text in base64 and the
// four other fields with their blanks (time 20, direction 1, server index
// 11 and id 10 bytes at most).
inline constexpr size_t kMaxRecord = (kMaxText + 2) / 3 * 4 + 20 + 1 + 11 + 10 + 4;

// The largest conversation file that is read: the texts of ten thousand
// answers of the longest length the servers announce, and more.
inline constexpr uint64_t kMaxHistoryFile = uint64_t{1} << 30;

// The texts that stand for a received message that could not be read: the
// history keeps a readable text over them.
inline constexpr std::string_view kNotAssembled = "* Failed to put the message together *";
inline constexpr std::string_view kNotDecrypted = "* Failed to decrypt message *";
inline constexpr std::string_view kUnknownSender = "* This message was sent to you before the contact was added. *";
bool IsPlaceholder(std::string_view text);

// One record as read back.
struct StorageMessage {
  std::string ID;        // field 5 exactly as stored
  std::string Message;   // field 4 decoded
  Clock::time_point Timestamp;
  bool IsOutgoing = false;  // field 2 is exactly "O"
  bool Unfinished = false;  // field 2 is exactly "U"
  int KolvaIDX = 0;         // field 3; 0 when it is no decimal integer
};

// One conversation of the listing.
struct Conversation {
  uint32_t Sn = 0;
  int ConversationID = 0;
  std::string Title;
  Clock::time_point Timestamp;
};

// ROOT_PATH/db/db<sn>.<conversationID>.db
files::Path GetMessageFilename(uint32_t sn, uint16_t conversationID);

// Makes the folder "db" of the root folder (0700) when it is missing.
perror::Result<> CreateMessagesFolder(const logger::Context& ctx);

// The records of one conversation in file order; none when it has no file.
// 4100 "Failed to open message file" when the file cannot be read (details:
// why, e.g. that it is no regular file or larger than kMaxHistoryFile), 4100
// "Failed to read messages file" (details naming the line) when a line is
// longer than kMaxRecord.
perror::Result<std::vector<StorageMessage>> GetMessages(const logger::Context& ctx, uint32_t sn,
                                                        uint16_t conversationID);

// Stores one message (its time as whole Unix seconds). A sent message is
// appended. A received one is kept once per id and server index (the file
// is its sender's), and a kept text keeps its place: when the conversation
// holds a received record of the same id and server index,
//   - the same text, a placeholder, or an unfinished answer over a text
//     stores nothing;
//   - another text over a text is refused: 4128 "Another text is kept
//     under this message id", the file untouched (a sender chooses its ids
//     and may send one again);
//   - a text over a placeholder or an unfinished answer, and an unfinished
//     answer over a placeholder or another unfinished one, takes the place
//     of every such record (it follows the others then).
// So a fetch while a server misbehaves never turns a readable record into
// a placeholder, and no later message changes what was received. Other
// errors: those of GetMessages; 4100 "Failed to open message file" when
// the file (or folder) cannot be opened; 4100 "Failed to add message" when
// the write fails or the record would be longer than kMaxRecord (details
// say so). A failed store leaves the file as it was. `unfinished` marks a
// received AI answer whose AI has not finished it (stored as "U").
perror::Result<> AddMessage(const logger::Context& ctx, uint32_t sn, uint32_t msgID, uint16_t conversationID,
                            std::string_view text, bool outgoing, int kolvaIDX, Clock::time_point time,
                            bool unfinished = false);

// One message of a store (AddMessages): as AddMessage's arguments.
struct NewMessage {
  uint32_t ID = 0;
  std::string_view Text;
  bool Outgoing = false;
  int KolvaIDX = 0;
  bool Unfinished = false;
};

// Stores the messages of one conversation, in order, each as AddMessage
// would (a later one is judged against the earlier ones), in one pass: the
// conversation is looked at once and the new records are appended together
// (in writes of a few MB). One result per message, in order.
std::vector<perror::Result<>> AddMessages(const logger::Context& ctx, uint32_t sn, uint16_t conversationID,
                                          std::span<const NewMessage> messages, Clock::time_point time);

// The conversations of the folder "db" in the order of their file names:
// every "db<sn>.<conversation>.db" whose first line is a title line
// ("<Unix seconds> <any> <title in base64>") or a record, whose time and
// text then give the entry's time and title. Files of other names or with
// another first line are skipped. A missing folder holds none; only a
// failure to list the folder is an error (the file layer's, unchanged).
perror::Result<std::vector<Conversation>> ListConversations(const logger::Context& ctx);

}  // namespace bd::chat::storage
