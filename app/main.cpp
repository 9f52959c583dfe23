// The wallet's executable. Every edition is this one program; the name it
// is started by chooses the edition.
#include "app/entry.h"

int main(int argc, char** argv) { return bd::app::Main(argc, argv); }
