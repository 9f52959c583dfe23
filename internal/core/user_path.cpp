/*
 * Checks a path chosen by the user against the root folder, comparing both in resolved form so
 * that a link or ".." cannot hide where it leads.
 */
#include "internal/core/user_path.h"

#include <system_error>

#include "internal/config/config.h"

namespace bd::core {

namespace fs = std::filesystem;

namespace {

// The path with its links and "." and ".." resolved as far as it exists
// (the rest taken as written), without a final "/".
perror::Result<fs::path> Resolved(const fs::path& p) {
  std::error_code ec;
  fs::path at = fs::weakly_canonical(p, ec);
  if (ec) return perror::FailPlain("cannot be resolved: " + ec.message());
  at = at.lexically_normal();
  // After a final slash the last element is empty: "/a/b/" becomes "/a/b", while "/" has no
  // relative part and stays.
  if (!at.has_filename() && at.has_relative_path()) at = at.parent_path();
  return at;
}

}  // namespace

perror::Result<> CheckUserPath(const fs::path& path) {
  if (!path.is_absolute()) {
    return perror::FailPlain(
        "must be an absolute path, one that begins with \"/\": a relative one would be taken from the folder the "
        "program was started in");
  }
  const fs::path root = config::ROOT_PATH.get();
  if (root.empty()) return {};
  auto at = Resolved(path);
  if (!at) return perror::Fail(at.error());
  auto home = Resolved(fs::absolute(root));
  if (!home) return perror::Fail(home.error());
  const fs::path rel = at->lexically_relative(*home);
  // With the root at /w, /w/x gives "x" and /w itself ".", both refused; /v gives "../v" and
  // passes.
  if (!rel.empty() && *rel.begin() != "..") {
    return perror::FailPlain("must lie outside the root folder " + home->string() +
                             " (links resolved), which holds the wallets and their coins");
  }
  return {};
}

}  // namespace bd::core
