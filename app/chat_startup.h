#pragma once

#include <functional>
#include <thread>

#include "internal/chatkolva/seeds.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// The chat editions' part of the back end's start-up. It stands at three
// places of DoBack's order: the chat lists right after the coin servers'
// list, the chat start-up thread before the coin monitor's first pass, and
// the message history folder, the AI counters and the chat monitor after
// that pass. In the coin editions (IS_CHAT false) every step does nothing.
namespace bd::app {

// What the chat steps call; tests replace them to count the calls, to make
// a step fail or to shorten the monitor's period.
struct ChatStartup {
  chatkolva::SeedOptions seeds;
  // One echo pass over the chat servers.
  std::function<void(const logger::Context&)> echoPass;
  // Loads (or fetches), checks and repairs the identity coin.
  std::function<perror::Result<>(const logger::Context&)> checkIDCoin;
  // Loads the AI usage counters and the wallet that pays for AI answers.
  std::function<perror::Result<>(const logger::Context&)> updateBilling;
  // The chat monitor's first pass on the calling thread, then its loop.
  std::function<void()> runChatMonitor;
};

// The program's own: the chat monitor, the identity coin and billing of
// the process.
ChatStartup SystemChatStartup();

// After the coin servers' list: in the private-list mode 25 empty chat
// entries and no look-up, else the chat seeds (the cache or the DNS),
// whose failure is the start-up error to keep.
perror::Result<> InitChatServers(const logger::Context& ctx, const ChatStartup& chat);

// The body of the chat start-up thread: one echo pass, then the identity
// coin's check, whose failure is only a warning (the API serves all the
// same; the AI routes learn the coin's state from the check).
void RunChatStartupPass(const ChatStartup& chat);

// Starts RunChatStartupPass on a thread of its own (not joinable in the
// coin editions, where nothing starts).
std::thread StartChatStartupThread(const logger::Context& ctx, const ChatStartup& chat);

// After the coin monitor's first pass: the message history folder "db"
// (a failure is ignored), the AI usage counters (their result is ignored)
// and the chat monitor.
void StartChatServices(const logger::Context& ctx, const ChatStartup& chat);

}  // namespace bd::app
