#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/logger/logger.h"

// What every fuzz target shares. A target defines Seeds() and One(); this
// file's entry points hand libFuzzer's inputs to One(), and write the seeds
// when the target is started with BD_FUZZ_WRITE_SEEDS=<folder> (make fuzz
// does so before the run, so that the corpus comes from the wallet's own
// writers and the tests' fixtures).
namespace bd::fuzz {

using Bytes = std::vector<uint8_t>;
using Input = std::span<const uint8_t>;

// The seed inputs of the target.
std::vector<Bytes> Seeds();
// Reads one input; a property that fails calls Fail.
void One(Input data);

// A context without a logger: the readers' log lines go nowhere.
inline const logger::Context kCtx{};

// Reports the broken property and aborts, which libFuzzer records as a crash
// with the input that made it.
[[noreturn]] void Fail(const char* what);
inline void Require(bool ok, const char* what) {
  if (!ok) Fail(what);
}

inline Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string_view AsText(Input data) {
  return std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
}

// A root folder of the process's own, made once and set as ROOT_PATH, for the
// readers of the files in it.
const std::filesystem::path& ScratchRoot();
// Writes `data` whole to `path`, replacing it.
void WriteFile(const std::filesystem::path& path, Input data);
// The whole file at `path` (empty when there is none): a seed that a writer
// of the wallet made.
Bytes ReadFile(const std::filesystem::path& path);

}  // namespace bd::fuzz
