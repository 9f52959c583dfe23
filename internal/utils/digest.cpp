
#include <openssl/evp.h>

#include "internal/files/files.h"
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

}  // namespace

std::string GetHash(std::string_view v) {
  if (v.empty()) return "";
  return HexEncode(Digest<20>(EVP_sha1(), AsBytes(v)));
}

std::string GetMD5(std::string_view s) { return HexEncode(GetMD5Bytes(AsBytes(s))); }

std::array<uint8_t, 16> GetMD5Bytes(std::span<const uint8_t> data) { return Digest<16>(EVP_md5(), data); }

perror::Result<std::string> GetMD5File(const std::filesystem::path& path) {
  auto data = files::Current().Read(path);
  if (!data) return perror::Fail(data.error());
  return GetMD5(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
}

}  // namespace bd::utils
