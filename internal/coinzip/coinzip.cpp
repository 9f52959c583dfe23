#include "internal/coinzip/coinzip.h"

#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace bd::coinzip {

namespace {

std::string ErrorText(zip_error_t* err) {
  std::string text = zip_error_strerror(err);
  zip_error_fini(err);
  return text;
}

struct SourceFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};

}  // namespace

perror::Result<std::vector<uint8_t>> ZipCoins(const logger::Context& ctx, std::span<const brisel::Brisel> coins,
                                              std::string_view memberTag) {
  // libzip writes no archive without members: an empty one is its end
  // record alone.
  if (coins.empty()) return std::vector<uint8_t>{'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  zip_error_t err;
  zip_error_init(&err);
  // The buffer that receives the archive; kept past zip_close to read it.
  std::unique_ptr<zip_source_t, SourceFree> out(zip_source_buffer_create(nullptr, 0, 0, &err));
  if (!out) return perror::FailPlain(ErrorText(&err));
  zip_source_keep(out.get());
  zip_t* za = zip_open_from_source(out.get(), ZIP_TRUNCATE, &err);
  if (!za) {
    zip_source_free(out.get());  // the reference zip_open did not take
    return perror::FailPlain(ErrorText(&err));
  }
  auto fail = [&](const std::string& text) {
    zip_discard(za);
    return perror::FailPlain(text);
  };
  for (const auto& coin : coins) {
    const brisel::Bytes data = coin.GetData();
    // libzip copies nothing: the member's bytes live in a buffer it frees.
    void* copy = std::malloc(data.size());
    if (!copy) return fail("out of memory");
    std::memcpy(copy, data.data(), data.size());
    zip_source_t* src = zip_source_buffer(za, copy, data.size(), 1);
    if (!src) {
      std::free(copy);
      return fail(zip_strerror(za));
    }
    const std::string name = coin.GetExportName(memberTag);
    const zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(src);
      logger::L(ctx).Errorf("Failed to export coin %d data: %s", coin.Sn, zip_strerror(za));
      return fail(zip_strerror(za));
    }
    if (zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0) < 0 ||
        zip_file_set_dostime(za, static_cast<zip_uint64_t>(idx), 0, 0, 0) < 0) {
      return fail(zip_strerror(za));
    }
  }
  if (zip_close(za) < 0) return fail(zip_strerror(za));

  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(out.get(), &st) < 0 || !(st.valid & ZIP_STAT_SIZE)) {
    return perror::FailPlain(zip_error_strerror(zip_source_error(out.get())));
  }
  std::vector<uint8_t> bytes(st.size);
  if (zip_source_open(out.get()) < 0) return perror::FailPlain(zip_error_strerror(zip_source_error(out.get())));
  const zip_int64_t n = bytes.empty() ? 0 : zip_source_read(out.get(), bytes.data(), bytes.size());
  zip_source_close(out.get());
  if (n < 0 || static_cast<uint64_t>(n) != bytes.size()) return perror::FailPlain("Failed to read the zip archive");
  return bytes;
}

}  // namespace bd::coinzip
