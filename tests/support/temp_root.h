#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "internal/config/config.h"

namespace bd::testnet {

// A fresh root folder for one test, removed afterwards; ROOT_PATH points
// at it meanwhile.
class TempRoot {
 public:
  TempRoot() : saved_(config::ROOT_PATH.get()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "brisel-root-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
    config::ROOT_PATH.set(path_.string());
  }
  ~TempRoot() {
    config::ROOT_PATH.set(saved_);
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::string saved_;
  std::filesystem::path path_;
};

}  // namespace bd::testnet
