#pragma once

#include <array>
#include <mutex>
#include <string>

#include "internal/config/constants.h"

// The process-wide lists of the chat servers. The primary addresses and the
// WebSocket ports are set once at start-up (from the seeds' TXT records, the
// cache file, or 25 empty entries in the private-list mode) and only read
// afterwards; the chat monitor decides which servers are active while
// requests read the active entries, so every entry is read and written under
// the one mutex.
namespace bd::chatkolva {

inline constexpr int kChatServers = config::TOTAL_KOLVA_NUMBER;

// One complete list: entry i is chat server i. An empty address (and port 0)
// means the server has no known address.
struct ChatServers {
  std::array<std::string, kChatServers> addresses;
  std::array<int, kChatServers> ws_ports{};
};

class ChatServerLists {
 public:
  // Start-up: the primary addresses and WebSocket ports, every active entry
  // excluded.
  void SetPrimary(const ChatServers& servers);
  // 25 empty entries and every server excluded (private-list mode, failed
  // discovery).
  void Clear() { SetPrimary(ChatServers{}); }

  // Entry i refers to its primary address (true) or is excluded (false).
  void SetActive(int i, bool active);

  // The address of server i when it is active, else empty.
  std::string ActiveAddress(int i) const;
  std::array<std::string, kChatServers> ActiveAddresses() const;
  int CountActive() const;
  // The primary address and WebSocket port of server i ("" and 0 outside
  // 0..24).
  std::string PrimaryAddress(int i) const;
  int WSPort(int i) const;
  ChatServers Primary() const;

 private:
  mutable std::mutex mutex_;
  ChatServers primary_;
  // An active entry can only refer to the same index of the primary list,
  // so a flag says all there is.
  std::array<bool, kChatServers> active_{};
};

// ActiveKolvaList, PrimaryKolvaList and WSPorts of the chat client.
inline ChatServerLists ChatLists;

}  // namespace bd::chatkolva
