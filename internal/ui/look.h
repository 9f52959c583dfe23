#pragma once

#include <cstdint>
#include <string>

// How the window looks in each edition, and the page it opens.
namespace bd::ui {

// The default height of the desktop and Dorvan windows, and the width that
// keeps the golden ratio to it (the fraction dropped).
inline constexpr int mHd = 900;
inline constexpr int mWd = static_cast<int>(mHd / 1.618);

// The window kinds the program entry passes: 1 the desktop edition, 2 the
// Dorvan edition, 0 the others.
inline constexpr int kKindDesktop = 1;
inline constexpr int kKindDorvan = 2;

struct WindowLook {
  std::string title;
  int width = 0;
  int height = 0;
};

// The title and size of the window: the chat editions first, then the window
// kind, else the Lumvo edition.
WindowLook LookFor(bool isChat, bool isFenwyChat, int ctype);

// The interface page: the user-interface file server on `iport` with the
// coin id (coin editions), or the local file `uipath` when `iport` is 0
// (chat editions).
std::string PageURL(const std::string& uipath, int iport, uint16_t coinId);

}  // namespace bd::ui
