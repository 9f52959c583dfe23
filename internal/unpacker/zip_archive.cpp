/*
 * Reads zip members out of a memory buffer through libzip. Open builds a source over the bytes and
 * hands the opened handle to a ZipArchive, which discards it on destruction; the other methods
 * address members by index, from 0 to Count() - 1.
 */
#include "internal/unpacker/zip_archive.h"

#include <zip.h>

#include <algorithm>

namespace bd::unpacker {

namespace {

zip_t* Z(void* p) { return static_cast<zip_t*>(p); }

}  // namespace

void ZipArchive::Closer::operator()(void* zip) const {
  // Read only: nothing to write back.
  if (zip) zip_discard(static_cast<zip_t*>(zip));
}

ZipArchive::~ZipArchive() = default;

perror::Result<ZipArchive> ZipArchive::Open(std::span<const uint8_t> data) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 tells libzip not to free the buffer, which stays the caller's.
  zip_source_t* src = zip_source_buffer_create(data.data(), data.size(), 0, &err);
  if (!src) {
    std::string text = zip_error_strerror(&err);
    zip_error_fini(&err);
    return perror::FailPlain(text);
  }
  zip_t* zip = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!zip) {
    // A successful open takes over the source; after a failed one it is still ours to free.
    zip_source_free(src);
    std::string text = zip_error_strerror(&err);
    zip_error_fini(&err);
    return perror::FailPlain(text);
  }
  zip_error_fini(&err);
  return ZipArchive(zip);
}

uint64_t ZipArchive::Count() const {
  // libzip answers -1 on failure, which unsigned would become a huge member count.
  const zip_int64_t n = zip_get_num_entries(Z(zip_.get()), 0);
  return n < 0 ? 0 : static_cast<uint64_t>(n);
}

std::string ZipArchive::Name(uint64_t member) const {
  const char* name = zip_get_name(Z(zip_.get()), member, 0);
  return name ? name : "";
}

perror::Result<std::optional<std::vector<uint8_t>>> ZipArchive::Read(uint64_t member, size_t maxBytes) const {
  zip_stat_t st;
  // Clears st.valid, so after a failed stat the size is not used below.
  zip_stat_init(&st);
  if (zip_stat_index(Z(zip_.get()), member, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size > maxBytes) {
    return std::optional<std::vector<uint8_t>>();
  }
  zip_file_t* file = zip_fopen_index(Z(zip_.get()), member, 0);
  if (!file) return perror::FailPlain(zip_strerror(Z(zip_.get())));
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> closer(file, zip_fclose);

  std::vector<uint8_t> out;
  if (st.valid & ZIP_STAT_SIZE) out.reserve(static_cast<size_t>(st.size));
  uint8_t buf[64 * 1024];
  while (true) {
    // One byte beyond the limit tells a member that is too large.
    const size_t want = std::min(sizeof buf, maxBytes + 1 - out.size());
    // At least 1 is asked for each time, so 0 means the end. With maxBytes 100 the first call asks
    // for 101 bytes, and getting them all proves the member too large.
    const zip_int64_t n = zip_fread(file, buf, want);
    if (n < 0) return perror::FailPlain(zip_file_strerror(file));
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
    if (out.size() > maxBytes) return std::optional<std::vector<uint8_t>>();
  }
  return std::optional<std::vector<uint8_t>>(std::move(out));
}

}  // namespace bd::unpacker
