#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "internal/chat/messages/parts.h"
#include "internal/chat/messages/records.h"
#include "internal/chatkolva/message_commands.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// The parts of person-to-person messages that the chat servers handed out,
// kept on disk until each message is whole. A server drops what it hands
// out: the parts of a fetch that fell short of its quorum, or of a message
// too few servers gave at once, would otherwise be lost, and the message
// with them. Kept by sender and id, with what each server said of the
// message: its part, that it named the sender without a part that could be
// read, that it holds no part of it, or nothing yet. A later fetch joins
// what it gets to what is kept.
//
// The file ".chat.parts" of the root folder (0600), written whole (a
// temporary file, flushed, renamed in) before a fetch goes on with what it
// got:
//
//   "BDPARTS1", next order (8), count (4), then per message:
//   sender (4), id (4), length (4), order (8), per server: what it said (1)
//   and its time stamp (4); then the parts it gave, at the length each, in
//   server order. Numbers big-endian.
//
// Bounded, so that no server can fill the disk: a message holds at most
// one part per server at its header's length (16 bits on the wire); one
// sender's messages at most kSenderBytes, all of them at most kAllBytes
// and kMostMessages messages. Past a bound the messages with the fewest
// parts go first, the oldest of equal ones first: a server that makes
// messages up gives each of them one part, while a real message has many.
namespace bd::chat::messages {

inline constexpr uint64_t kSenderBytes = uint64_t{8} << 20;
inline constexpr uint64_t kAllBytes = uint64_t{32} << 20;
inline constexpr size_t kMostMessages = 4096;

// What server i said of a kept message.
enum class Said : uint8_t {
  Nothing = 0,  // not heard since the message was first kept
  Part = 1,     // handed out its part
  Named = 2,    // named this sender, but its part could not be read
  Other = 3,    // answered without a part of this sender: it holds none
};

struct KeptMessage {
  uint32_t Sn = 0;
  uint32_t ID = 0;
  uint32_t Length = 0;  // of each part, as the header asked
  uint64_t Order = 0;   // when it was first kept: the lower, the older
  std::array<Said, kParts> said{};
  std::array<uint32_t, kParts> times{};
  Chunks parts = Chunks(kParts);

  int Parts() const;
  // The servers that named this sender for the id.
  int Votes() const;
  // Whether every server was heard: no later fetch can bring more.
  bool AllHeard() const;
  uint64_t Bytes() const { return uint64_t{Length} * static_cast<uint64_t>(Parts()); }
};

// The process's one lock over the file: every load, join and save of one
// fetch's step goes under it.
std::mutex& KeptPartsLock();

class KeptParts {
 public:
  // The messages of the file; none without one. A file that does not read
  // as kept parts is logged and counts as empty (the next save replaces
  // it); a file that cannot be read (no regular file, too large) is the
  // file layer's error.
  static perror::Result<KeptParts> Load(const logger::Context& ctx);

  // Joins what the servers handed out for the headers: each server's part
  // or word for each message of an asked id (a message is kept once a
  // server gave a part of it; a part at another length than the kept
  // message's is not taken), then holds the bounds. Returns the messages
  // that the bounds left out, as (sender, id).
  std::vector<std::pair<uint32_t, uint32_t>> Join(const logger::Context& ctx, const chatkolva::Handout& handout,
                                                  std::span<const MessageHeader> asked);

  std::vector<KeptMessage>& Messages() { return messages_; }
  // The kept messages of an id.
  std::vector<KeptMessage*> Of(uint32_t id);
  void Remove(uint32_t sn, uint32_t id);

  // Writes the file whole; with no message left, removes it.
  perror::Result<> Save(const logger::Context& ctx) const;

  // The file's bytes, and back (fuzzing and tests); none for bytes that do
  // not read as kept parts.
  std::vector<uint8_t> Encode() const;
  static std::optional<KeptParts> Decode(std::span<const uint8_t> bytes);

 private:
  // Drops messages while a bound is passed; the dropped ones.
  std::vector<std::pair<uint32_t, uint32_t>> HoldBounds();

  std::vector<KeptMessage> messages_;
  uint64_t next_ = 1;
};

}  // namespace bd::chat::messages
