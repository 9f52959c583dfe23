/*
 * Puts a fault check in front of a base Env. Each file operation first calls Check, which counts
 * the call and asks the current rule; only when the rule lets it pass does the base do the work.
 * The two crash switches act only on a WriteWhole or Append that the rule fails, and then leave
 * partial results through the base. Rule, switches and counters share one mutex, which is not held
 * during base calls.
 */
#include "tests/support/fault_env.h"

namespace bd::files {

// The names end up in the text of injected errors. The switch has no default, so a compiler that
// checks enum switches can point out an operation without a name.
const char* OpName(Op op) {
  switch (op) {
    case Op::List: return "list";
    case Op::Exists: return "exists";
    case Op::Stamp: return "stamp";
    case Op::Read: return "read";
    case Op::ReadRegular: return "read-regular";
    case Op::ReadPart: return "read-part";
    case Op::Create: return "create";
    case Op::Sync: return "sync";
    case Op::WriteWhole: return "write";
    case Op::Append: return "append";
    case Op::Rename: return "rename";
    case Op::Copy: return "copy";
    case Op::Remove: return "remove";
    case Op::RemoveAll: return "remove-all";
    case Op::MkDir: return "mkdir";
    case Op::kCount: break;
  }
  return "?";
}

// Replaces the rule before it; rules do not add up. The counters keep their values.
void FaultEnv::SetRule(Rule rule) {
  std::lock_guard lock(mu_);
  rule_ = std::move(rule);
}

// n counts from the construction of this object, not from this call. After three appends,
// FailNth(Op::Append, 4) fails the next one, while 3 or less never matches.
void FaultEnv::FailNth(Op op, int n) {
  SetRule([op, n](Op o, int k, const Path&) { return o == op && k == n; });
}

// A plain text search over the whole path: "log" matches a directory "log" as well as a file
// "catalog". An empty part matches every path.
void FaultEnv::FailPath(Op op, std::string part) {
  SetRule([op, part = std::move(part)](Op o, int, const Path& p) {
    return o == op && p.string().find(part) != std::string::npos;
  });
}

// An empty rule lets all calls pass. The crash switches and the counters are left as they are.
void FaultEnv::Clear() { SetRule(nullptr); }

void FaultEnv::CrashBeforeRename(bool on) {
  std::lock_guard lock(mu_);
  crash_before_rename_ = on;
}

void FaultEnv::CrashMidAppend(bool on) {
  std::lock_guard lock(mu_);
  crash_mid_append_ = on;
}

int FaultEnv::Calls(Op op) const {
  std::lock_guard lock(mu_);
  return calls_[static_cast<size_t>(op)];
}

perror::Result<> FaultEnv::Check(Op op, const Path& path, const Path* other) {
  Rule rule;
  int n = 0;
  {
    // The rule is copied and then run without the lock, so it may itself call Calls or SetRule
    // without a deadlock.
    std::lock_guard lock(mu_);
    n = ++calls_[static_cast<size_t>(op)];
    rule = rule_;
  }
  // With two paths the rule can be asked twice for the same n, which matters to a rule that keeps
  // state. The message names the first path even when the second one matched.
  if (rule && (rule(op, n, path) || (other != nullptr && rule(op, n, *other)))) {
    return perror::FailPlain(std::string("injected fault: ") + OpName(op) + " " + path.string());
  }
  return {};
}

perror::Result<std::vector<std::string>> FaultEnv::List(const Path& dir) {
  // The error is wrapped anew because Check's result type carries no value; methods that return
  // Result<> hand it on as it is.
  if (auto f = Check(Op::List, dir); !f) return perror::Fail(f.error());
  return base_.List(dir);
}

perror::Result<bool> FaultEnv::Exists(const Path& path) {
  if (auto f = Check(Op::Exists, path); !f) return perror::Fail(f.error());
  return base_.Exists(path);
}

perror::Result<Bytes> FaultEnv::ReadRegular(const Path& path, uint64_t maxBytes) {
  if (auto f = Check(Op::ReadRegular, path); !f) return perror::Fail(f.error());
  return base_.ReadRegular(path, maxBytes);
}

perror::Result<Bytes> FaultEnv::Read(const Path& path, uint64_t maxBytes) {
  if (auto f = Check(Op::Read, path); !f) return perror::Fail(f.error());
  return base_.Read(path, maxBytes);
}

perror::Result<Bytes> FaultEnv::ReadPart(const Path& path, uint64_t offset, uint64_t maxBytes) {
  if (auto f = Check(Op::ReadPart, path); !f) return perror::Fail(f.error());
  return base_.ReadPart(path, offset, maxBytes);
}

perror::Result<std::optional<Stamp>> FaultEnv::StampOf(const Path& path) {
  if (auto f = Check(Op::Stamp, path); !f) return perror::Fail(f.error());
  return base_.StampOf(path);
}

perror::Result<> FaultEnv::CreateExclusive(const Path& path, std::span<const uint8_t> data, unsigned mode) {
  if (auto f = Check(Op::Create, path); !f) return f;
  return base_.CreateExclusive(path, data, mode);
}

perror::Result<Path> FaultEnv::CreateTemporary(const Path& path, std::span<const uint8_t> data, unsigned mode) {
  if (auto f = Check(Op::Create, path); !f) return std::unexpected(f.error());
  return base_.CreateTemporary(path, data, mode);
}

perror::Result<> FaultEnv::Sync(const Path& path) {
  if (auto f = Check(Op::Sync, path); !f) return f;
  return base_.Sync(path);
}

perror::Result<> FaultEnv::WriteWhole(const Path& path, std::span<const uint8_t> data, unsigned mode) {
  auto f = Check(Op::WriteWhole, path);
  if (f) return base_.WriteWhole(path, data, mode);
  int crash = 0;
  {
    std::lock_guard lock(mu_);
    // Stays 0 when the switch is off; otherwise numbers the leftovers from 1.
    if (crash_before_rename_) crash = ++crashes_;
  }
  if (crash > 0) {
    // For "dir/a.bin" the first leftover is "dir/.a.bin.tmp-crash1" and the next "tmp-crash2", so
    // the exclusive create does not collide with an earlier one. It goes straight to the base and
    // is neither counted nor failed as Op::Create.
    const Path tmp = path.parent_path() / ("." + path.filename().string() + ".tmp-crash" + std::to_string(crash));
    (void)base_.CreateExclusive(tmp, data, mode);
  }
  return f;
}

perror::Result<> FaultEnv::Append(const Path& path, std::span<const uint8_t> data, unsigned mode) {
  auto f = Check(Op::Append, path);
  if (f) return base_.Append(path, data, mode);
  bool crash = false;
  {
    std::lock_guard lock(mu_);
    crash = crash_mid_append_;
  }
  // The half is rounded down: of 7 bytes 3 are appended, of a single byte none.
  if (crash) (void)base_.Append(path, data.first(data.size() / 2), mode);  // the crash's leftover; the fault is the answer
  return f;
}

perror::Result<> FaultEnv::RenameNoReplace(const Path& from, const Path& to) {
  if (auto f = Check(Op::Rename, from, &to); !f) return f;
  return base_.RenameNoReplace(from, to);
}

perror::Result<> FaultEnv::Copy(const Path& from, const Path& to, unsigned mode) {
  if (auto f = Check(Op::Copy, from, &to); !f) return f;
  return base_.Copy(from, to, mode);
}

perror::Result<> FaultEnv::Remove(const Path& path) {
  if (auto f = Check(Op::Remove, path); !f) return f;
  return base_.Remove(path);
}

perror::Result<> FaultEnv::RemoveAll(const Path& path) {
  if (auto f = Check(Op::RemoveAll, path); !f) return f;
  return base_.RemoveAll(path);
}

perror::Result<> FaultEnv::MkDir(const Path& path, unsigned mode) {
  if (auto f = Check(Op::MkDir, path); !f) return f;
  return base_.MkDir(path, mode);
}

// Shares its counter with List: after one List, the first call here is number 2 for
// FailNth(Op::List, n).
perror::Result<std::vector<std::string>> FaultEnv::ListFilesBelow(const Below& dir) {
  if (auto f = Check(Op::List, dir.Full()); !f) return perror::Fail(f.error());
  return base_.ListFilesBelow(dir);
}

perror::Result<Bytes> FaultEnv::ReadBelow(const Below& file, uint64_t maxBytes) {
  if (auto f = Check(Op::ReadRegular, file.Full()); !f) return perror::Fail(f.error());
  return base_.ReadBelow(file, maxBytes);
}

perror::Result<> FaultEnv::RenameBelow(const Below& from, const Path& to) {
  const Path full = from.Full();
  if (auto f = Check(Op::Rename, full, &to); !f) return f;
  return base_.RenameBelow(from, to);
}

}  // namespace bd::files
