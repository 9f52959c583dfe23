#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "internal/chat/chatcoin/chatcoin.h"
#include "internal/chatkolva/frame.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// Person-to-person messages on the chat servers. A message is cut into 25
// fragments and fragment i lives on server i; these three calls are how the
// message service talks to the servers about them:
//
//   Poll  which messages wait for the identity coin (172 "poll_messages")
//   Post  one message, fragment i to server i, under one random id and one
//         time stamp (173 "post_message")
//   Get   the fragments of messages a poll announced (174 "get_messages")
//
// Each call makes a servant of its own, builds the 25 requests in memory,
// sends them in parallel over TCP and needs 13 passing servers (4104
// otherwise). The identity coin's serial number and its number for server i
// authenticate the installation to server i.
//
// Votes are counted per server: a server that names one id several times in
// its answer gives it one vote, so no single server can make a quorum. What
// the servers say about a message's sender and length counts the same way.
//
// Bodies, after header and challenge (big-endian, serial numbers 3 bytes):
//   poll  sn, number                   answer: records of id 4, sender 3,
//                                      fragment length 2
//   post  sn, number, recipient 3, id 4, 0 and i, time 4, fragment
//   get   sn, number, id 4 per message answer: count 2, per record sender
//                                      3, id 4, time 4, fragment number 2;
//                                      then the fragments in record order
namespace bd::chatkolva {

// One message announced by the servers.
struct MessageHeader {
  uint32_t ID = 0;
  uint32_t Length = 0;  // of the fragment on each server
  int Count = 0;        // servers that named this id
  uint32_t From = 0;    // the sender's serial number
};

// One downloaded message.
struct Message {
  uint32_t ID = 0;
  uint32_t Sn = 0;          // the sender that 13 or more of the servers returning the id agree on
  std::vector<Bytes> Data;  // 25 entries: entry i is server i's fragment, empty without one
  std::chrono::sys_seconds Timestamp{};  // the middle one of those servers' time stamps
  int Count = 0;                         // servers that returned this id with this sender
};

// The most a request body can carry (the 16-bit length field counts the
// challenge, the body and the trailer), and so the longest fragment a post
// can send and the most ids one get can ask for.
inline constexpr size_t kMaxRequestBody = kMaxRequestSize - kRequestHeaderSize - kChallengeSize - kTrailerSize;
inline constexpr size_t kPostBodyHead = 32;
inline constexpr size_t kMaxFragmentSize = kMaxRequestBody - kPostBodyHead;
inline constexpr size_t kGetBodyHead = kSnSize + kAnSize;
inline constexpr size_t kMaxGetIds = (kMaxRequestBody - kGetBodyHead) / 4;

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// The most messages one server's poll answer may name. A server holds a
// message only to hand its fragment out in a get answer, whose size field
// has 24 bits as well: after its 12-byte header and 2-byte count, each
// message takes a 13-byte record and a fragment of at least 2 bytes (the
// shortest encrypted text, 30 bytes, pads to 32, and each part is a
// sixteenth of that). A server that names more messages than such an
// answer could carry names some that are not real.
inline constexpr size_t kShortestFragment = 2;
inline constexpr size_t kMaxPollIds = (0xFFFFFF - kAnswerHeaderSize - 2) / (13 + kShortestFragment);

// The headers whose sender and length 13 or more servers agree on (an
// empty list is a success); Count is the number of those servers. A server
// names an id once however often its answer repeats it (its first record
// counts), and one whose record names another sender or length is left out
// for that id. A server that names more than kMaxPollIds messages counts as
// failed; 4104 when fewer than 13 servers pass then. The log has one line
// per server and poll, none per id.
perror::Result<std::vector<MessageHeader>> Poll(const logger::Context& ctx, const chat::chatcoin::Brisel& coin);

// Sends fragments[i] to server i. 4211 for anything but 25 fragments or for
// a fragment longer than a request can carry, 4144 for a recipient above 24
// bits, and the random source's error when no id can be drawn; nothing is
// sent then. `now` (the system clock by
// default) is read once for the time stamp.
perror::Result<> Post(const logger::Context& ctx, const chat::chatcoin::Brisel& coin, uint32_t to,
                      std::span<const Bytes> fragments, const WallClock& now = {});

// What the servers handed out for a get, whatever their number: a server
// drops what it hands out, so a caller that keeps the parts across gets
// needs every one of them, also from a get that falls short of its quorum.
struct Handout {
  // One per server and requested id, by its first record of that id: the
  // sender it named, its time stamp and its fragment at the header's
  // length (HasFragment false when the answer ended before it).
  struct Part {
    uint32_t ID = 0;
    uint32_t Sn = 0;
    int Server = 0;
    uint32_t Time = 0;
    bool HasFragment = false;
    Bytes Fragment;
  };
  std::vector<Part> Parts;
  // The servers whose answer was read: a requested id that one of them
  // named no record of is one it does not hold.
  std::array<bool, kServers> Heard{};
  // The servers whose request status is pass (the quorum counts them).
  int Passed = 0;
};

// Asks the 25 servers for the messages of `headers` (only ID and Length
// are read) and returns what each handed out, however few answer. A
// server whose answer is too short for its records is not heard, and
// neither is one that names an id that was not requested (its records
// before that give their senders' parts, without fragments). 4211 "ID list
// is empty" for no headers, 4211 for more than one request can carry;
// nothing is sent then. The servers' errors are logged when fewer than 13
// pass.
perror::Result<Handout> GetParts(const logger::Context& ctx, const chat::chatcoin::Brisel& coin,
                                 std::span<const MessageHeader> headers);

// The messages of a handout that 13 or more servers returned under one
// sender, as Get returns them.
std::vector<Message> Vote(const logger::Context& ctx, Handout handout);

// The middle one of servers' time stamps of a message (none: the epoch).
std::chrono::sys_seconds MiddleTime(std::vector<uint32_t> times);

// The messages of `headers` (only ID and Length are read) that 13 or more
// servers returned under one sender: the sender is voted as the id is, and
// a message whose servers do not agree on it by 13 is dropped. Only the
// fragments of the servers that name the agreed sender are kept; a
// fragment is filed under the index of the server that sent it, and read
// at the Length of its header, never past the end of the server's answer.
// 4211 "ID list is empty" for no headers, 4211 for more than one request
// can carry; nothing is sent then. 4104 when fewer than 13 servers pass.
perror::Result<std::vector<Message>> Get(const logger::Context& ctx, const chat::chatcoin::Brisel& coin,
                                         std::span<const MessageHeader> headers);

}  // namespace bd::chatkolva
