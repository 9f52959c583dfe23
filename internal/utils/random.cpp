#include <chrono>
#include <climits>
#include <memory>
#include <mutex>
#include <random>

#include <openssl/err.h>
#include <openssl/rand.h>

#include "internal/utils/utils.h"

namespace bd::utils {

namespace {

using Source = std::function<bool(std::span<uint8_t>)>;

// The source that tests put in place of the real one. Never destroyed, so
// that a thread still drawing while the process exits finds it intact.
struct TestSource {
  std::mutex mu;
  std::shared_ptr<const Source> source;
};
TestSource& Overrides() {
  static auto* s = new TestSource;
  return *s;
}

perror::Result<> OpenSslRandom(std::span<uint8_t> out) {
  for (size_t done = 0; done < out.size();) {
    const size_t n = std::min<size_t>(INT_MAX, out.size() - done);
    if (RAND_bytes(out.data() + done, static_cast<int>(n)) != 1) {
      const unsigned long code = ERR_get_error();
      ERR_clear_error();
      char text[256] = "RAND_bytes failed";
      if (code != 0) ERR_error_string_n(code, text, sizeof text);
      return perror::FailPlain(text);
    }
    done += n;
  }
  return {};
}

// Fills `out` from the secure source; the source's error text otherwise.
perror::Result<> FillSecure(std::span<uint8_t> out) {
  std::shared_ptr<const Source> test;
  {
    std::lock_guard lock(Overrides().mu);
    test = Overrides().source;
  }
  if (!test) return OpenSslRandom(out);
  if (!(*test)(out)) return perror::FailPlain("random source failed");
  return {};
}

perror::Result<Bytes> SecureBytes(size_t length) {
  Bytes out(length);
  if (auto filled = FillSecure(out); !filled) {
    return perror::Fail(perror::ERROR_GENERATE_RANDOM, "Failed to generate random string " + filled.error().Text());
  }
  return out;
}

constexpr std::string_view kCodeAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
// The largest multiple of the alphabet's size that fits a byte: bytes at or
// above it are drawn again, so every symbol is equally likely.
constexpr unsigned kUnbiasedLimit = 256 / kCodeAlphabet.size() * kCodeAlphabet.size();

}  // namespace

void SetRandomSourceForTest(std::function<bool(std::span<uint8_t>)> source) {
  auto replacement = source ? std::make_shared<const Source>(std::move(source)) : nullptr;
  std::lock_guard lock(Overrides().mu);
  Overrides().source = std::move(replacement);
}

perror::Result<Bytes> GenerateRandomBytes(size_t length) { return SecureBytes(length); }

perror::Result<std::string> GenerateHex(size_t length) {
  auto b = SecureBytes(length);
  if (!b) return std::unexpected(b.error());
  return HexEncode(*b);
}

perror::Result<std::string> GenerateRandomString(size_t length) {
  std::string out;
  out.reserve(length);
  while (out.size() < length) {
    // A few spare bytes per round cover most rejections.
    auto draw = SecureBytes(length - out.size() + 8);
    if (!draw) return std::unexpected(draw.error());
    for (uint8_t b : *draw) {
      if (b >= kUnbiasedLimit) continue;
      out.push_back(kCodeAlphabet[b % kCodeAlphabet.size()]);
      if (out.size() == length) break;
    }
  }
  return out;
}

perror::Result<std::string> GenerateUUID() {
  auto b = SecureBytes(16);
  if (!b) return std::unexpected(b.error());
  (*b)[6] = static_cast<uint8_t>(((*b)[6] & 0x0f) | 0x40);  // version 4
  (*b)[8] = static_cast<uint8_t>(((*b)[8] & 0x3f) | 0x80);  // RFC 4122 variant
  const std::string hex = HexEncode(*b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

// Offsets and server picks need no secrecy, only a fresh generator per call
// so that concurrent callers share nothing.
int64_t GenerateRandomNumber(int64_t min, int64_t max) {
  if (max <= min) return min;
  // The span is computed unsigned: max - min may not fit a signed 64-bit value.
  const uint64_t span = static_cast<uint64_t>(max) - static_cast<uint64_t>(min);
  std::mt19937_64 gen(static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<uint64_t> dist(0, span - 1);
  return static_cast<int64_t>(static_cast<uint64_t>(min) + dist(gen));
}

perror::Result<std::string> GenerateReceiptID() { return GenerateHex(16); }

std::string GeneratePG() { return GenerateHex(16).value_or(""); }

}  // namespace bd::utils
