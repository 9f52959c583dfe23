#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "tests/support/chatnet.h"
#include "tests/support/testnet.h"

// The chat server that an AI payment goes to (command 185, "get_ai_pay",
// with the wallet's 407-byte coin records), standing in beside the coin
// servers of one case: it takes a coin by drawing numbers only it knows at
// every coin server that holds the number it was sent (as its own pown
// would), provided 14 of them do. It remembers what left the wallet: every
// number sent to it, which it may still use, and the numbers it drew.
namespace bd::sim {

using Coin = std::pair<uint8_t, uint32_t>;  // denomination, serial number
using Numbers = std::array<testnet::Number, testnet::kServers>;

class ChatPayee {
 public:
  enum class Mode {
    Takes,          // takes every coin, answers "paid"
    Refuses,        // takes none, answers "refused" (it has seen the numbers)
    TakesHalf,      // takes the first half, answers "refused"
    TakesSilently,  // takes every coin and never answers
  };

  // Registers the payment command on every chat server of `chat`, for the
  // coin servers `coins`; `server` is the chat server that behaves as `mode`
  // says (the others refuse).
  static std::shared_ptr<ChatPayee> Install(testnet::chat::Network& chat, testnet::Network& coins, int server,
                                            Mode mode);

  // The process that pays has died: no payment reaches a chat server from
  // now on (each gets no answer). Until Revive.
  void Kill();
  void Revive();

  struct Seen {
    std::vector<Numbers> sent;     // every set of numbers the coin was paid with
    std::optional<Numbers> drawn;  // the numbers it took the coin under
  };
  std::map<Coin, Seen> Known() const;

 private:
  ChatPayee(testnet::chat::Network& chat, testnet::Network& coins, int server, Mode mode)
      : chat_(chat), coins_(coins), server_(server), mode_(mode) {}
  testnet::chat::Answer Pay(testnet::chat::ServerView s, const testnet::chat::Request& r);
  // Takes the coin at the coin servers that hold it as sent; false when
  // fewer than 14 do.
  bool Take(const Coin& c, const Numbers& sent, Seen& seen);
  void SetSilence(bool killed);

  testnet::chat::Network& chat_;
  testnet::Network& coins_;
  const int server_;
  const Mode mode_;
  mutable std::mutex mu_;
  bool killed_ = false;
  std::map<Coin, Seen> known_;
};

}  // namespace bd::sim
