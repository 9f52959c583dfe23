#include "internal/coinzip/coinzip.h"

#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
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

uint64_t Le(std::span<const uint8_t> b, size_t at, size_t n) {
  uint64_t v = 0;
  for (size_t k = n; k-- > 0;) v = (v << 8) | b[at + k];
  return v;
}

constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kCentralHeader = 0x02014b50;
constexpr uint32_t kEndRecord = 0x06054b50;
constexpr uint32_t kEnd64Record = 0x06064b50;
constexpr uint32_t kEnd64Locator = 0x07064b50;
constexpr size_t kLocalSize = 30;
constexpr size_t kCentralSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kEnd64Size = 56;
constexpr size_t kLocatorSize = 20;

// Where the central directory lies and how many entries it holds.
struct Directory {
  uint64_t start = 0, end = 0, entries = 0;
};

// From the end record, the last 22 bytes (the archive has no comment), or,
// for more members than it counts, from the 64-bit end record that its
// locator just before it points to.
std::optional<Directory> FindDirectory(std::span<const uint8_t> zip) {
  if (zip.size() < kEndSize || Le(zip, zip.size() - kEndSize, 4) != kEndRecord) return std::nullopt;
  const size_t end = zip.size() - kEndSize;
  Directory d{Le(zip, end + 16, 4), 0, Le(zip, end + 10, 2)};
  d.end = d.start + Le(zip, end + 12, 4);
  if (end >= kLocatorSize && Le(zip, end - kLocatorSize, 4) == kEnd64Locator) {
    const uint64_t at = Le(zip, end - kLocatorSize + 8, 8);
    if (at > end - kLocatorSize || end - kLocatorSize - at < kEnd64Size || Le(zip, at, 4) != kEnd64Record) {
      return std::nullopt;
    }
    d = {Le(zip, at + 48, 8), 0, Le(zip, at + 32, 8)};
    d.end = d.start + Le(zip, at + 40, 8);
    if (d.end != at) return std::nullopt;
  } else if (d.end != end) {
    return std::nullopt;
  }
  if (d.start > d.end || d.end > zip.size()) return std::nullopt;
  return d;
}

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
    if (zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0) < 0) {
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
  if (auto ok = ZeroMemberTimes(bytes); !ok) return perror::Fail(ok.error());
  return bytes;
}

// The zip writer keeps a member's time as a calendar time and writes the
// earliest date it can express (or the clock's) into the headers, which
// are outside the checksums. Every field is looked at before any is
// changed, so an archive that does not read stays as it was.
perror::Result<> ZeroMemberTimes(std::vector<uint8_t>& zip) {
  auto bad = [] { return perror::FailPlain("Failed to read the zip archive: its directory does not read"); };
  const auto dir = FindDirectory(zip);
  if (!dir) return bad();
  std::vector<uint64_t> fields;  // where a time and its date lie
  uint64_t p = dir->start;
  while (p < dir->end) {
    if (dir->end - p < kCentralSize || Le(zip, p, 4) != kCentralHeader) return bad();
    // Below 4 GiB, where every archive of coin files lies, the offset is
    // the field itself.
    const uint64_t local = Le(zip, p + 42, 4);
    if (zip.size() < kLocalSize || local > zip.size() - kLocalSize || Le(zip, local, 4) != kLocalHeader) return bad();
    fields.push_back(p + 12);      // central directory entry
    fields.push_back(local + 10);  // local header
    p += kCentralSize + Le(zip, p + 28, 2) + Le(zip, p + 30, 2) + Le(zip, p + 32, 2);
  }
  if (p != dir->end || fields.size() != 2 * dir->entries) return bad();
  for (uint64_t at : fields) std::fill_n(zip.begin() + static_cast<std::ptrdiff_t>(at), 4, uint8_t{0});
  return {};
}

}  // namespace bd::coinzip
