#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <string>

#include "internal/files/files.h"

// An Env for tests: passes every call to a base Env unless a fault rule
// says that the call fails. A failing call does nothing at all and returns
// the plain error "injected fault: <operation> <path>". It also counts the
// calls of each operation, so a test can tell what a routine touched.
namespace bd::files {

enum class Op { List, Exists, Stamp, Read, ReadRegular, ReadPart, Create, Sync, WriteWhole, Append, Rename, Copy, Remove, RemoveAll, MkDir, kCount };

const char* OpName(Op op);

class FaultEnv final : public Env {
 public:
  // Decides, for the n-th call (1-based) of an operation on a path, whether
  // it fails.
  using Rule = std::function<bool(Op op, int n, const Path& path)>;

  explicit FaultEnv(Env& base = Posix()) : base_(base) {}

  void SetRule(Rule rule);
  // Shorthands: the n-th call of op fails (later ones pass again); every call
  // of op on a path whose text contains `part` fails.
  void FailNth(Op op, int n);
  void FailPath(Op op, std::string part);
  void Clear();
  // From now on a WriteWhole that the rule fails leaves what a crash between
  // its write and its rename would leave: the complete new content in a
  // temporary file beside the path, the path itself untouched.
  void CrashBeforeRename(bool on);
  // From now on an Append that the rule fails leaves what a crash in the
  // middle of its write would leave: the first half of its data appended.
  void CrashMidAppend(bool on);
  int Calls(Op op) const;

  perror::Result<std::vector<std::string>> List(const Path& dir) override;
  perror::Result<bool> Exists(const Path& path) override;
  perror::Result<Bytes> Read(const Path& path, uint64_t maxBytes = kReadLimit) override;
  perror::Result<Bytes> ReadRegular(const Path& path, uint64_t maxBytes) override;
  perror::Result<std::optional<Stamp>> StampOf(const Path& path) override;
  // Counted and failed as Op::Read.
  perror::Result<Bytes> ReadPart(const Path& path, uint64_t offset, uint64_t maxBytes) override;
  perror::Result<> CreateExclusive(const Path& path, std::span<const uint8_t> data, unsigned mode) override;
  // Counted and failed as Op::Create: both make a new coin file.
  perror::Result<Path> CreateTemporary(const Path& path, std::span<const uint8_t> data, unsigned mode) override;
  perror::Result<> Sync(const Path& path) override;
  perror::Result<> WriteWhole(const Path& path, std::span<const uint8_t> data, unsigned mode) override;
  perror::Result<> Append(const Path& path, std::span<const uint8_t> data, unsigned mode) override;
  perror::Result<> RenameNoReplace(const Path& from, const Path& to) override;
  perror::Result<> Copy(const Path& from, const Path& to, unsigned mode) override;
  perror::Result<> Remove(const Path& path) override;
  perror::Result<> RemoveAll(const Path& path) override;
  perror::Result<> MkDir(const Path& path, unsigned mode) override;
  // Counted and failed as Op::List, Op::ReadRegular and Op::Rename, on the
  // path Full() names.
  perror::Result<std::vector<std::string>> ListFilesBelow(const Below& dir) override;
  perror::Result<Bytes> ReadBelow(const Below& file, uint64_t maxBytes) override;
  perror::Result<> RenameBelow(const Below& from, const Path& to) override;

 private:
  // The injected error when this call is to fail, else success. Calls on
  // two paths (rename, copy) fail when the rule holds for either.
  perror::Result<> Check(Op op, const Path& path, const Path* other = nullptr);

  Env& base_;
  mutable std::mutex mu_;
  Rule rule_;
  bool crash_before_rename_ = false;
  bool crash_mid_append_ = false;
  int crashes_ = 0;
  std::array<int, static_cast<size_t>(Op::kCount)> calls_{};
};

}  // namespace bd::files
