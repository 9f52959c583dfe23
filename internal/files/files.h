#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/perror/perror.h"

// The narrow file layer under the wallet store. Every file operation of the
// coin model goes through an Env, so that tests can inject faults and so
// that the rules the store relies on hold on Linux: listings sorted by name,
// files created exclusively, renames that never replace, copies checked
// before their source goes, whole-file rewrites that never leave half a file.
//
// Failures are plain errors whose text is "<operation> <path>: <reason>".
namespace bd::files {

using Bytes = std::vector<uint8_t>;
using Path = std::filesystem::path;

// The bytes of a text, for writing it.
inline std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Files and folders of a wallet hold coins and their secrets.
inline constexpr unsigned kFileMode = 0600;
inline constexpr unsigned kDirMode = 0700;

// A path below a folder that the caller trusts (an outsider's folders in
// the user's home folder, say), whose every level below that folder is
// reached without following a link: each folder is opened with O_NOFOLLOW
// | O_DIRECTORY relative to the one above it, and the entry at the end
// with O_NOFOLLOW. A link swapped in at any level, also between a listing
// and a read, is not gone through. Neither `base`, nor a folder above it,
// nor a level may be the folder `notIn` (compared by device and inode, so
// a bind mount of it is found too): nothing in it is reached.
struct Below {
  Path base;   // reached as it is (a link to it is followed)
  Path rel;    // the levels below base: plain names, no "." or ".."
  Path notIn;  // a folder nothing reached may lie in; empty: none
  Path Full() const { return base / rel; }
};

// What Read takes at most unless its caller says otherwise: far more than
// any file of the program's own but a long history, which names its own.
inline constexpr uint64_t kReadLimit = uint64_t{64} << 20;

// A file as a cache knows it: the same device, inode, size and time of its
// last modification mean the same content (a write changes the time, a
// file put in its place the inode).
struct Stamp {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  uint64_t Size = 0;
  int64_t ModifiedNs = 0;
  bool operator==(const Stamp&) const = default;
};

class Env {
 public:
  virtual ~Env() = default;

  // The names of the entries of a folder (sub-folders included, "." and ".."
  // left out), in ascending byte order.
  virtual perror::Result<std::vector<std::string>> List(const Path& dir) = 0;
  // Whether any entry (a dangling link too) is at the path. Absence (also
  // below a plain file) is false; any other failure to look is an error.
  virtual perror::Result<bool> Exists(const Path& path) = 0;
  // The whole content of a file of the program's own folders (the root
  // folder, the home folder), as OpenRegularFile (regular_file.h) opens it:
  // without blocking and without following a link at the path's end, only
  // a regular file, and at most maxBytes of it (a larger one fails as
  // IsTooLarge says). Every such file is read through this call, so that
  // no file put in place of another (a named pipe, a device, a link) can
  // stall or flood a reader.
  virtual perror::Result<Bytes> Read(const Path& path, uint64_t maxBytes = kReadLimit) = 0;
  // maxBytes of such a file from byte `offset` on (fewer at its end, none
  // past it), whatever its size: what a reader of its first line, or of one
  // record whose place it knows, needs.
  virtual perror::Result<Bytes> ReadPart(const Path& path, uint64_t offset, uint64_t maxBytes) = 0;
  // The same for a file that a user names: a link at its end is followed.
  virtual perror::Result<Bytes> ReadRegular(const Path& path, uint64_t maxBytes) = 0;
  // What tells a file's content apart for a cache, read without following
  // a link (lstat); none when nothing is at the path.
  virtual perror::Result<std::optional<Stamp>> StampOf(const Path& path) = 0;
  // A new file holding data, that appears under its name only whole and
  // flushed: written under a temporary name in the same folder, flushed,
  // closed and renamed in without replacing. Fails when any entry of that
  // name exists; a failure (or a crash) leaves nothing under the name.
  virtual perror::Result<> CreateExclusive(const Path& path, std::span<const uint8_t> data, unsigned mode) = 0;
  // The first half of CreateExclusive for a batch of new files: a new file
  // beside `path` under a temporary name (IsTemporaryName) holding data,
  // complete and closed, not flushed. Returns that name. The caller flushes
  // the batch (Sync), renames each file in (RenameNoReplace) and flushes
  // again, or removes it; a failure leaves nothing behind.
  virtual perror::Result<Path> CreateTemporary(const Path& path, std::span<const uint8_t> data, unsigned mode) = 0;
  // Flushes everything written on the file system that holds the path to
  // disk: one flush for a whole batch of new files, before their old copies
  // are removed.
  virtual perror::Result<> Sync(const Path& path) = 0;
  // Replaces the file whole (or creates it): a temporary file in the same
  // folder is written, flushed and renamed over the path, so a crash or a
  // full disk leaves the old content, never half of the new one.
  virtual perror::Result<> WriteWhole(const Path& path, std::span<const uint8_t> data, unsigned mode) = 0;
  // Appends data in one write, creating the file when missing; an existing
  // file is never truncated. A short write is cut back off.
  virtual perror::Result<> Append(const Path& path, std::span<const uint8_t> data, unsigned mode) = 0;
  // Renames a file or a folder; fails when anything exists at `to`.
  virtual perror::Result<> RenameNoReplace(const Path& from, const Path& to) = 0;
  // Copies a file into a new file (exclusive, like CreateExclusive), flushed,
  // closed and checked to hold every byte of the source. A failed copy
  // removes its partial target; the source is never touched.
  virtual perror::Result<> Copy(const Path& from, const Path& to, unsigned mode) = 0;
  // Removes one file or one empty folder.
  virtual perror::Result<> Remove(const Path& path) = 0;
  // Removes a folder and everything in it, without following links; nothing
  // at the path is no failure.
  virtual perror::Result<> RemoveAll(const Path& path) = 0;
  // Creates one folder (no parents).
  virtual perror::Result<> MkDir(const Path& path, unsigned mode) = 0;

  // --- below a trusted folder, without following a link (Below) ---

  // The names of the plain files of the folder `dir`, in ascending byte
  // order: regular files of a single name. Links, folders and other
  // entries are left out, and so is a file that has another name too (a
  // hard link): it may be a file of `notIn`.
  virtual perror::Result<std::vector<std::string>> ListFilesBelow(const Below& dir) = 0;
  // The whole content of the plain file `file` (a regular file of a single
  // name, opened without following a link), at most maxBytes of it; a
  // larger one fails as IsTooLarge says.
  virtual perror::Result<Bytes> ReadBelow(const Below& file, uint64_t maxBytes) = 0;
  // Renames the entry `from` (the entry itself, never what a link at its
  // place names) to `to`; fails when anything exists at `to`.
  virtual perror::Result<> RenameBelow(const Below& from, const Path& to) = 0;
};

// Whether a read failed because the file is larger than its limit
// (ReadRegular, ReadBelow).
bool IsTooLarge(const perror::Error& e);

// Whether a folder entry's name is a temporary name of this layer (".",
// the file's name, ".tmp-" and six characters): a file on its way to its
// name, or what a crash left of one. Listings of coins pass over them.
bool IsTemporaryName(std::string_view name);

// Renames `from` into folder `dir` under `name`, or, when that name is
// taken, under the first free "<name>.1", "<name>.2", ...: nothing that is
// already in `dir` is ever replaced. Returns the path it used.
perror::Result<Path> RenameToFreeName(Env& env, const Path& from, const Path& dir, const std::string& name);
// The same for an entry reached below a trusted folder (RenameBelow).
perror::Result<Path> RenameToFreeName(Env& env, const Below& from, const Path& dir, const std::string& name);

// The real file system.
Env& Posix();

// The Env the wallet store uses: Posix() unless a test installed another.
Env& Current();

// Installs an Env for the life of the guard (tests); restores the previous
// one when destroyed.
class ScopedEnv {
 public:
  explicit ScopedEnv(Env& env);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  Env* previous_;
};

}  // namespace bd::files
