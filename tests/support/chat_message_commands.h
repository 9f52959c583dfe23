#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "tests/support/chatnet.h"

// The chat servers' mailboxes of person-to-person messages: post (173)
// keeps one fragment for its recipient, poll (172) names what waits for a
// serial number, get (174) hands the fragments of the ids asked for. Every
// request authenticates with a coin the server holds (else 251). The
// network keeps a message for its whole life (unless SetHandOutOnce); a
// second post of the same id to the same recipient replaces the first.
namespace bd::testnet::chat {

struct StoredMessage {
  uint32_t id = 0;
  uint32_t from = 0;
  uint32_t time = 0;  // Unix seconds, as posted
  uint16_t part = 0;  // the fragment number, as posted
  Bytes fragment;
};

class Mailboxes {
 public:
  // Files a message for `to` on server `server`, as a post would.
  void Put(int server, uint32_t to, StoredMessage m);
  std::vector<StoredMessage> For(int server, uint32_t to) const;
  std::optional<StoredMessage> Find(int server, uint32_t to, uint32_t id) const;
  // A faulty server: every record of its poll and get answers goes out
  // `times` times (the fragment of a get record with it).
  void SetRepeat(int server, int times);
  int Repeat(int server) const;
  // A faulty server: its poll answers name `count` more messages that it
  // does not hold (ids from kMadeUpIds on, sender 1, fragment length 2).
  void SetMadeUp(int server, size_t count);
  size_t MadeUp(int server) const;
  static constexpr uint32_t kMadeUpIds = 0x80000000;
  // Every server drops what its get answers hand out, as the chat servers
  // of the real network do: a message fetched is no longer there.
  void SetHandOutOnce(bool on);
  bool HandsOutOnce() const;
  // Server `server` refuses (251) every get that asks for message `id`,
  // and keeps its messages.
  void RefuseGetsOf(int server, uint32_t id);
  // Server `server` answers the gets of message `id` again.
  void AnswerGetsOf(int server, uint32_t id);
  bool Refuses(int server, uint32_t id) const;
  // Drops message `id` of `to` on server `server`.
  void Drop(int server, uint32_t to, uint32_t id);

 private:
  mutable std::mutex mu_;
  std::array<std::map<uint32_t, std::vector<StoredMessage>>, kServers> boxes_;
  std::array<int, kServers> repeat_{};
  std::array<size_t, kServers> madeUp_{};
  bool handOutOnce_ = false;
  std::array<std::vector<uint32_t>, kServers> refused_{};
};

// Registers the three commands over fresh mailboxes and returns them (the
// handlers hold them too).
std::shared_ptr<Mailboxes> RegisterMessageCommands(Network& net);

}  // namespace bd::testnet::chat
