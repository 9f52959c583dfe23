/*
 * Guards one table of server addresses and a row of flags with a single mutex and answers address
 * requests from both. Callers get copies, so what they hold stays the same when a flag or the
 * table changes later.
 */
#include "internal/chatkolva/server_lists.h"

#include <algorithm>

namespace bd::chatkolva {

namespace {
bool InRange(int i) { return i >= 0 && i < kChatServers; }
}  // namespace

void ChatServerLists::SetPrimary(const ChatServers& servers) {
  std::lock_guard lock(mutex_);
  primary_ = servers;
  // Flags chosen for the old list must not carry over to new addresses, so each server has to be
  // activated again.
  active_.fill(false);
}

void ChatServerLists::SetActive(int i, bool active) {
  if (!InRange(i)) return;
  std::lock_guard lock(mutex_);
  active_[i] = active;
}

std::string ChatServerLists::ActiveAddress(int i) const {
  if (!InRange(i)) return {};
  std::lock_guard lock(mutex_);
  return active_[i] ? primary_.addresses[i] : std::string();
}

std::array<std::string, kChatServers> ChatServerLists::ActiveAddresses() const {
  std::lock_guard lock(mutex_);
  std::array<std::string, kChatServers> out;
  for (int i = 0; i < kChatServers; ++i)
    if (active_[i]) out[i] = primary_.addresses[i];
  return out;
}

int ChatServerLists::CountActive() const {
  // Counts on a snapshot, because ActiveAddresses takes the non-recursive mutex itself. An active
  // server with an empty address is not counted.
  const auto all = ActiveAddresses();
  return static_cast<int>(std::count_if(all.begin(), all.end(), [](const std::string& a) { return !a.empty(); }));
}

std::string ChatServerLists::PrimaryAddress(int i) const {
  if (!InRange(i)) return {};
  std::lock_guard lock(mutex_);
  return primary_.addresses[i];
}

int ChatServerLists::WSPort(int i) const {
  if (!InRange(i)) return 0;
  std::lock_guard lock(mutex_);
  return primary_.ws_ports[i];
}

ChatServers ChatServerLists::Primary() const {
  std::lock_guard lock(mutex_);
  return primary_;
}

}  // namespace bd::chatkolva
