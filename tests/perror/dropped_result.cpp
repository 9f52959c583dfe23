// Compiled by the ctest case PerrorMustUse.ADroppedResultDoesNotCompile,
// which passes only when the compiler refuses the dropped result below.
#include "internal/perror/perror.h"

bd::perror::Result<int> Answer() { return 42; }

int main() {
#ifdef BD_DROP_RESULT
  Answer();
#else
  // Dropped on purpose: a cast to void says so.
  (void)Answer();
  return Answer() ? 0 : 1;
#endif
}
