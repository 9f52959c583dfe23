#pragma once

#include <chrono>
#include <functional>

// A private X display for the tests that show windows, and the helpers they
// share. Nothing here touches the user's own display or home folder.
namespace bd::uitest {

// Starts one Xvfb for this test process (at the first call) on a display
// number that Xvfb picks free itself, points DISPLAY at it, and gives GTK
// and the browser a bare environment: an empty home in a temporary folder,
// no accessibility bus, settings in memory, software rendering. False when
// Xvfb cannot be started. Xvfb and the home end with the test process; the
// processes it starts (death tests) share them.
bool StartXvfb();

// On the GTK thread: runs its loop until done() holds or the time is up;
// true when done() held.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace bd::uitest

// Starts Xvfb or skips the test.
#define BD_REQUIRE_DISPLAY()                                                    \
  do {                                                                          \
    if (!::bd::uitest::StartXvfb()) GTEST_SKIP() << "Xvfb cannot be started"; \
  } while (0)
