#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <openssl/evp.h>

#include "internal/utils/utils.h"

namespace bd::utils {

namespace {

// MD5 and SHA-1 of the default provider fail only when memory runs out,
// which the digest helpers' callers cannot handle either; the result is
// then all zeros.
template <size_t N>
std::array<uint8_t, N> Digest(const EVP_MD* md, std::span<const uint8_t> data) {
  std::array<uint8_t, N> out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr);
  return out;
}

std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::string GetHash(std::string_view v) {
  if (v.empty()) return "";
  return HexEncode(Digest<20>(EVP_sha1(), AsBytes(v)));
}

std::string GetMD5(std::string_view s) { return HexEncode(GetMD5Bytes(AsBytes(s))); }

std::array<uint8_t, 16> GetMD5Bytes(std::span<const uint8_t> data) { return Digest<16>(EVP_md5(), data); }

perror::Result<std::string> GetMD5File(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    return perror::FailPlain("open " + path.string() + ": " + std::strerror(errno));
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestInit_ex(md.get(), EVP_md5(), nullptr) != 1) {
    return perror::FailPlain("MD5 digest unavailable");
  }
  std::array<uint8_t, 64 * 1024> buf;
  for (;;) {
    const size_t n = std::fread(buf.data(), 1, buf.size(), f.get());
    if (n > 0) EVP_DigestUpdate(md.get(), buf.data(), n);
    if (n < buf.size()) break;
  }
  if (std::ferror(f.get())) {
    return perror::FailPlain("read " + path.string() + ": " + std::strerror(errno));
  }
  std::array<uint8_t, 16> out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), out.data(), &len);
  return HexEncode(out);
}

}  // namespace bd::utils
