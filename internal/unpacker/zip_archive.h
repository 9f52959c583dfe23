#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/perror/perror.h"

// A zip archive read from memory with libzip. The archive refers to the
// caller's bytes, which must outlive it. Failures are plain errors with
// libzip's text.
namespace bd::unpacker {

class ZipArchive {
 public:
  static perror::Result<ZipArchive> Open(std::span<const uint8_t> data);

  ZipArchive(ZipArchive&&) noexcept = default;
  ZipArchive& operator=(ZipArchive&&) noexcept = default;
  ~ZipArchive();

  // Members in the archive's own order.
  uint64_t Count() const;
  std::string Name(uint64_t member) const;
  // The member inflated whole, or none when it inflates to more than
  // maxBytes (nothing beyond maxBytes + 1 bytes is ever inflated, whatever
  // the archive claims). libzip checks the member's CRC.
  perror::Result<std::optional<std::vector<uint8_t>>> Read(uint64_t member, size_t maxBytes) const;

 private:
  struct Closer {
    void operator()(void* zip) const;
  };
  explicit ZipArchive(void* zip) : zip_(zip) {}
  std::unique_ptr<void, Closer> zip_;
};

}  // namespace bd::unpacker
