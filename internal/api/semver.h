#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Semantic versions as the version check reads them: three decimal numbers
// separated by dots (leading zeros allowed, so "24.01.23" is 24.1.23),
// optionally "-" and a pre-release part and "+" and a build part.
namespace bd::api {

struct SemVer {
  uint64_t Major = 0;
  uint64_t Minor = 0;
  uint64_t Patch = 0;
  std::vector<std::string> PreRelease;  // dot-separated identifiers
  std::string Build;                    // not compared
};

std::optional<SemVer> ParseSemVer(std::string_view text);

// Negative, zero or positive as a comes before, with or after b: numbers
// first, then a version with a pre-release part before the same without.
int CompareSemVer(const SemVer& a, const SemVer& b);

}  // namespace bd::api
