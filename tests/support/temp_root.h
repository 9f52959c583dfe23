#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "internal/config/config.h"

namespace bd::testnet {

// A fresh root folder for one test (under `base`, the temporary folder by
// default), removed afterwards unless kept; ROOT_PATH points at it
// meanwhile. The path is empty when no folder could be made.
class TempRoot {
 public:
  TempRoot() : TempRoot(std::filesystem::temp_directory_path()) {}
  explicit TempRoot(const std::filesystem::path& base) : saved_(config::ROOT_PATH.get()) {
    std::string tmpl = (base / "brisel-root-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
    config::ROOT_PATH.set(path_.string());
  }
  ~TempRoot() {
    config::ROOT_PATH.set(saved_);
    std::error_code ec;
    if (!path_.empty() && !kept_) std::filesystem::remove_all(path_, ec);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Leaves the folder behind, for a look.
  void Keep() { kept_ = true; }

 private:
  std::string saved_;
  std::filesystem::path path_;
  bool kept_ = false;
};

}  // namespace bd::testnet
