#include "tests/fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "internal/config/config.h"

namespace bd::fuzz {

namespace fs = std::filesystem;

void Fail(const char* what) {
  std::fprintf(stderr, "fuzz property failed: %s\n", what);
  std::abort();
}

const fs::path& ScratchRoot() {
  static const fs::path root = [] {
    // In memory where the machine has it: the stores flush every file they
    // write, and a flush to a disk would slow every input down.
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string tmpl = (base / "brisel-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) Fail("cannot make the scratch root folder");
    config::ROOT_PATH.set(tmpl);
    static const std::string made = tmpl;
    // Removed at exit; a crash leaves it for the one who reads the report.
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(made, ec);
    });
    return fs::path(tmpl);
  }();
  return root;
}

void WriteFile(const fs::path& path, Input data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) Fail("cannot write a scratch file");
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

namespace {

void WriteSeeds(const char* folder) {
  const fs::path dir(folder);
  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::vector<Bytes> seeds = Seeds();
  for (size_t i = 0; i < seeds.size(); ++i) WriteFile(dir / ("seed-" + std::to_string(i)), seeds[i]);
  std::fprintf(stderr, "%zu seeds written to %s\n", seeds.size(), folder);
}

}  // namespace

}  // namespace bd::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = std::getenv("BD_FUZZ_WRITE_SEEDS")) {
    bd::fuzz::WriteSeeds(folder);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bd::fuzz::One(bd::fuzz::Input(data, size));
  return 0;
}
