#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

// A fresh folder, removed with the object: the user's own folders of a
// test (what an export writes into, a coin file to import), which lie
// outside the root folder as a user's do.
namespace bd::testnet {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "brisel-user-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace bd::testnet
