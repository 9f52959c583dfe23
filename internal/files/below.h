#pragma once

#include "internal/files/files.h"

// The real file system's side of Below (files.h): entries reached level by
// level from a trusted folder without following a link. Internal to
// package files; the Env of the real file system calls these. (A namespace
// of its own: the package's sources may be compiled as one unit, whose
// files have helpers of the same names.)
namespace bd::files::walk {

perror::Result<std::vector<std::string>> List(const Below& dir);
perror::Result<Bytes> Read(const Below& file, uint64_t maxBytes);
perror::Result<> Rename(const Below& from, const Path& to);

// Renames without ever replacing, each name relative to its folder's
// descriptor (AT_FDCWD: the working folder): 0, or the errno of the
// failure. On a file system without RENAME_NOREPLACE a hard link fails on
// an existing name just as well (files only).
int RenameAt(int fromDir, const char* from, int toDir, const char* to);

}  // namespace bd::files::walk
