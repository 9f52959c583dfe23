#pragma once

#include <filesystem>

#include "internal/perror/perror.h"

// The one rule for every path that a user names for the program to read or
// write: a coin file to import, detect or convert, a folder to export or
// back up into, a file to send. The root folder holds the wallets, their
// coins and the installation's secrets; a path into it would let a route
// move a wallet's coins out, send them to someone, or leave a file among
// them that counts in no wallet (a zip in "Bank" makes the wallet refuse
// its deletion). And a relative path would be taken from the folder the
// program happened to be started in, which the user never chose.
namespace bd::core {

// A plain error whose text says what to give instead, the same for every
// route, unless the path is absolute and, its links resolved (at any
// level), lies outside the root folder (ROOT_PATH; the root folder itself
// is inside). A path that cannot be resolved is refused too.
perror::Result<> CheckUserPath(const std::filesystem::path& path);

}  // namespace bd::core
