#pragma once

#include <cstdint>

#include "internal/files/files.h"

// Reading a file that a user names (a coin file to import, check or
// convert). Such a path may name anything: a folder, a FIFO that blocks the
// reader forever, a device that never ends. Only a regular file is read, and
// only up to a limit, so a path can neither hang a task nor exhaust memory.
namespace bd::files {

// The whole content of the regular file at the path (a link is followed),
// at most maxBytes of it. A folder, FIFO, socket or device is refused
// without being read, and so is a file larger than maxBytes. Plain errors
// whose text is "<operation> <path>: <reason>".
perror::Result<Bytes> ReadRegularFile(const Path& path, uint64_t maxBytes);

// The same for a file the caller opened (fd, named `path` in errors); the
// descriptor stays the caller's.
perror::Result<Bytes> ReadOpenedRegularFile(int fd, const Path& path, uint64_t maxBytes);

}  // namespace bd::files
