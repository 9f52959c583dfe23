#pragma once

#include <cstdint>

#include "internal/files/files.h"

// Opening a file to read it, so that no file can stall or flood its reader.
// A path may name anything: a folder, a named pipe that blocks the opener
// until a writer comes (forever), a device that never ends, a link to any
// of them. Every read of the program goes through OpenRegularFile: it opens
// without blocking, refuses a link at the path's end unless the caller
// follows links (a path that a user names), and after the open refuses
// anything that is not a regular file, or one larger than a limit, before
// a byte is read. So no file on disk can hang a read or exhaust memory.
namespace bd::files {

// Whether a link at the path's end is gone through.
enum class FinalLink {
  Refuse,  // the program's own folders: a link there was put by someone else
  Follow,  // a path that a user names
};

// A regular file opened for reading, closed when this goes.
class OpenedFile {
 public:
  OpenedFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~OpenedFile();
  OpenedFile(OpenedFile&& o) noexcept : fd_(o.fd_), size_(o.size_) { o.fd_ = -1; }
  OpenedFile& operator=(OpenedFile&&) = delete;
  OpenedFile(const OpenedFile&) = delete;
  int fd() const { return fd_; }
  // Its size when it was opened.
  uint64_t size() const { return size_; }

 private:
  int fd_;
  uint64_t size_;
};

// Opens the file at the path for reading: O_NONBLOCK (opening a named pipe
// does not wait for a writer), O_NOFOLLOW with FinalLink::Refuse, then
// fstat: only a regular file of at most maxBytes is kept. Plain errors
// whose text is "<operation> <path>: <reason>": "read <path>: not a regular
// file", "open <path>: a link, which is not followed", "read <path>: larger
// than <n> bytes" (IsTooLarge), or the system's reason.
perror::Result<OpenedFile> OpenRegularFile(const Path& path, uint64_t maxBytes, FinalLink link);

// The whole content of the regular file at the path, opened as
// OpenRegularFile does, at most maxBytes of it (a file that grows while it
// is read is held to the limit too).
perror::Result<Bytes> ReadRegularFile(const Path& path, uint64_t maxBytes, FinalLink link = FinalLink::Follow);

// maxBytes of the regular file at the path from byte `offset` on (fewer at
// its end, none past it), opened as OpenRegularFile does whatever its size.
perror::Result<Bytes> ReadRegularPart(const Path& path, uint64_t offset, uint64_t maxBytes, FinalLink link);

// The same for a file the caller opened (fd, named `path` in errors); the
// descriptor stays the caller's.
perror::Result<Bytes> ReadOpenedRegularFile(int fd, const Path& path, uint64_t maxBytes);

}  // namespace bd::files
