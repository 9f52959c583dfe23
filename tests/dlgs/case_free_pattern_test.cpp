#include "internal/dlgs/gtk_dialogs.h"

#include <gtest/gtest.h>

namespace bd::dlgs {
namespace {

TEST(CaseFreePattern, FoldsLettersAndKeepsTheRest) {
  EXPECT_EQ(CaseFreePattern("*.png"), "*.[pP][nN][gG]");
  EXPECT_EQ(CaseFreePattern("*.QX"), "*.[qQ][xX]");
  EXPECT_EQ(CaseFreePattern("coin-7?.b1n"), "[cC][oO][iI][nN]-7?.[bB]1[nN]");
  // A set of the pattern's own is left as written.
  EXPECT_EQ(CaseFreePattern("*.[ch]x"), "*.[ch][xX]");
  EXPECT_EQ(CaseFreePattern(""), "");
}

}  // namespace
}  // namespace bd::dlgs
