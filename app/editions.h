#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The five editions of the one executable. The base name the program was
// started by chooses the edition; a symbolic link named after an edition
// selects it.
namespace bd::app {

// How the window shows the interface: 0 the Lumvo and chat editions, 1 the
// desktop edition, 2 the Dorvan edition.
enum class WindowKind { Plain = 0, Desktop = 1, Dorvan = 2 };

struct Edition {
  std::string Name;  // "pelko", "fenwy", "desktop", "dorvan", "lumvo"
  bool IsChat = false;
  bool IsFenwyChat = false;
  uint16_t CoinID = 4;
  // The root folder's name inside the home folder.
  std::string RootFolder;
  WindowKind CType = WindowKind::Plain;
  // Added to HTTP_PORT and the coin id for the user-interface file server.
  // The chat editions have a port of their own, so that a chat edition and
  // the desktop edition can run at once.
  int UIPortOffset = 0;
  // The interface beside the executable: a folder, or the chat editions'
  // single page.
  std::string UIFiles;

  // Every edition's window loads its page from the loopback file server, so
  // that the API can tell the window's page by its origin: a page opened as
  // a local file sends the Origin "null", as any sandboxed page can. The
  // chat editions' interface is one page file, the others' a folder.
  bool ServesOnePage() const { return IsChat; }
  // HTTP_PORT + offset + the edition's coin id (before the configuration
  // file can change the coin id).
  int UIPort() const;
};

// The edition of a base name, compared exactly (case included); every name
// is accepted bare and with ".exe". Any other name is the Lumvo edition.
Edition ChooseEdition(std::string_view baseName);

// Writes the edition into the process-wide settings: IS_CHAT, IS_FENWY_CHAT,
// COIN_ID and, for the desktop and Dorvan editions, TOPDIR. Called on the
// main thread before any other thread starts.
void ApplyEdition(const Edition& e);

}  // namespace bd::app
