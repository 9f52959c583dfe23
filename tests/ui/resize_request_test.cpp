/*
 * Checks how the query of a resize request becomes a width and a height: a missing parameter is an
 * error, while one that is present but unreadable counts as 0.
 */
#include "internal/ui/resize_request.h"

#include <gtest/gtest.h>

namespace bd::ui {
namespace {

using Query = std::multimap<std::string, std::string>;

TEST(ReadResizeRequest, ReadsBothNumbers) {
  struct Case {
    Query query;
    int width;
    int height;
  };
  // 99999999999 is beyond the 2147483647 a 32-bit int holds; the result is 0, not the nearest
  // bound. One sign is read, so "+-5" is no number.
  const Case cases[] = {
      {{{"w", "800"}, {"h", "600"}}, 800, 600},
      {{{"w", "0"}, {"h", "0"}}, 0, 0},
      // Given but empty counts as given, and as 0.
      {{{"w", ""}, {"h", ""}}, 0, 0},
      // Not a decimal integer, or too large for one: 0.
      {{{"w", "abc"}, {"h", "12px"}}, 0, 0},
      {{{"w", "99999999999"}, {"h", "0x10"}}, 0, 0},
      {{{"w", "+640"}, {"h", "-480"}}, 640, -480},
      {{{"w", "+-5"}, {"h", " 5"}}, 0, 0},
      // The first value of a parameter counts.
      {{{"w", "800"}, {"w", "1"}, {"h", "600"}, {"h", "2"}}, 800, 600},
  };
  for (const auto& c : cases) {
    auto size = ReadResizeRequest(c.query);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, c.width);
    EXPECT_EQ(size->height, c.height);
  }
}

TEST(ReadResizeRequest, RefusesAMissingNumber) {
  struct Case {
    Query query;
    const char* message;
  };
  // With both missing the width is the one reported, so it is checked first.
  const Case cases[] = {
      {{{"h", "600"}}, "Width must be defined"},
      {{{"w", "800"}}, "Height must be defined"},
      {{}, "Width must be defined"},
      {{{"width", "800"}, {"height", "600"}}, "Width must be defined"},
  };
  for (const auto& c : cases) {
    auto size = ReadResizeRequest(c.query);
    ASSERT_FALSE(size.has_value());
    // Asserted, not just expected: the next lines dereference the program error.
    ASSERT_TRUE(size.error().IsProgramError());
    EXPECT_EQ(size.error().AsProgramError()->Code, perror::ERROR_VALIDATE);
    EXPECT_EQ(size.error().AsProgramError()->Message, c.message);
  }
}

}  // namespace
}  // namespace bd::ui
