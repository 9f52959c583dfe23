#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// Small stateless helpers shared by the whole wallet: AES-128-CTR of request
// bodies keyed with an authenticity number, AES-GCM, digests, CRC-32, random
// values, rounding of amounts, base64, line reading and a few text helpers.
namespace bd::utils {

using Bytes = std::vector<uint8_t>;

// AES in counter mode keyed with `an` decoded from hex (decoding stops at the
// first pair that is not hex); the counter block is GetNonce(sn). Encrypt and
// Decrypt are the same transformation. A key of other than 16, 24 or 32 bytes
// fails (logged "Failed to create cipher: %s").
perror::Result<Bytes> Encrypt(const logger::Context& ctx, std::string_view an, uint32_t sn, int kIdx,
                              std::span<const uint8_t> body);
perror::Result<Bytes> Decrypt(const logger::Context& ctx, std::string_view an, uint32_t sn, int kIdx,
                              std::span<const uint8_t> body);
// The same with the raw key bytes (a coin's number).
perror::Result<Bytes> Encrypt(const logger::Context& ctx, std::span<const uint8_t> key, uint32_t sn, int kIdx,
                              std::span<const uint8_t> body);
perror::Result<Bytes> Decrypt(const logger::Context& ctx, std::span<const uint8_t> key, uint32_t sn, int kIdx,
                              std::span<const uint8_t> body);
// The 16-byte counter block: the fixed prefix, the low 24 bits of sn
// big-endian, eight zero bytes.
std::array<uint8_t, 16> GetNonce(const logger::Context& ctx, uint32_t sn);
// The transformation under Encrypt: AES in counter mode with a raw key of 16,
// 24 or 32 bytes, the counter block incremented as one big-endian 128-bit
// number per 16 bytes. Any other key size fails (not logged here).
perror::Result<Bytes> AesCtr(std::span<const uint8_t> key, const std::array<uint8_t, 16>& counter,
                             std::span<const uint8_t> body);

// AES-GCM with a key of 16, 24 or 32 bytes, a nonce of kGcmNonceSize bytes,
// additional data (authenticated, not encrypted; none by default) and a tag
// of kGcmTagSize bytes. Seal encrypts the pieces of plain, one after the
// other, into out (exactly their total size) and writes the tag. Open
// decrypts cipher into out (the same size) and tells whether the tag
// verifies for that cipher text and that additional data; when it does not,
// out holds nothing that may be used. Wrong sizes and OpenSSL failures are
// plain errors.
inline constexpr size_t kGcmNonceSize = 12;
inline constexpr size_t kGcmTagSize = 16;
perror::Result<> AesGcmSeal(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                            std::initializer_list<std::span<const uint8_t>> plain, std::span<uint8_t> out,
                            std::span<uint8_t> tag, std::span<const uint8_t> aad = {});
perror::Result<bool> AesGcmOpen(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                std::span<const uint8_t> cipher, std::span<const uint8_t> tag,
                                std::span<uint8_t> out, std::span<const uint8_t> aad = {});

// CRC-32 of the IEEE polynomial (as in PNG chunks and zip entries).
uint32_t CalcCrc32(std::span<const uint8_t> data);
// The same CRC computed bit by bit.
uint32_t Crc32b(std::span<const uint8_t> data);
// The checks of a PNG's signature and header chunk: the offset of the header
// chunk's CRC field, or -1.
int64_t BasicPNGChecks(const logger::Context& ctx, std::span<const uint8_t> bytes);

// SHA-1 as 40 lowercase hex digits; empty for an empty text.
std::string GetHash(std::string_view v);
// MD5 as 32 lowercase hex digits.
std::string GetMD5(std::string_view s);
std::array<uint8_t, 16> GetMD5Bytes(std::span<const uint8_t> data);
// MD5 of a whole file of the program's own folders, read through the file
// layer (files::Env::Read), as 32 lowercase hex digits; the file layer's
// error (a plain error) otherwise.
perror::Result<std::string> GetMD5File(const std::filesystem::path& path);

// `length` secure random bytes as 2*length lowercase hex digits;
// ERROR_GENERATE_RANDOM "Failed to generate random string " + error when the
// source fails.
perror::Result<std::string> GenerateHex(size_t length);
// `length` secure random bytes; ERROR_GENERATE_RANDOM when the source fails.
perror::Result<Bytes> GenerateRandomBytes(size_t length);
// `length` symbols of ABCDEFGHJKMNPQRSTUVWXYZ23456789, drawn without bias
// from the secure source; ERROR_GENERATE_RANDOM when the source fails.
perror::Result<std::string> GenerateRandomString(size_t length);
// A version-4 UUID from the secure source, in the canonical 36-character
// lowercase form; ERROR_GENERATE_RANDOM when the source fails.
perror::Result<std::string> GenerateUUID();
// min + a pseudo-random number from 0 to max-min-1; `min` when max <= min.
int64_t GenerateRandomNumber(int64_t min, int64_t max);
// Replaces the secure random source (tests). Null restores the real one.
// The function fills the buffer and returns false when the source fails.
void SetRandomSourceForTest(std::function<bool(std::span<uint8_t>)> source);

// val * 10^precision rounded half away from zero, divided by 10^precision.
double RoundFloat(double val, unsigned precision);
// Units of 10^-8 as coins rounded to 8 decimals.
double GetBalanceFloat(uint64_t val);
// (num mod 10^place) / 10^(place-1); place 1 is the units digit.
int GetDigit(uint64_t num, int place);
// True when name begins with "@" and contains "-".
bool IsCollection(std::string_view name);
// Every "/", then ".", then "\" replaced by "-".
std::string FixTag(std::string_view btag);

// Whether the text, read as UTF-8, begins or ends with white space.
bool HasOuterWhiteSpace(std::string_view text);
// Whether it holds a format character (Unicode category Cf: the direction
// overrides and isolates, zero-width characters, the soft hyphen ...) or a
// C1 control character, which change or hide what the text shows.
bool HasInvisibleCharacter(std::string_view text);

// GenerateHex(16).
perror::Result<std::string> GenerateReceiptID();
// GenerateHex(16), empty when the source fails.
std::string GeneratePG();
// sn as 4 bytes, big-endian.
std::array<uint8_t, 4> ExplodeSn(uint32_t sn);
// The first three bytes as a big-endian number; 0 when there are fewer.
uint32_t GetUint24(std::span<const uint8_t> b);
// ceil(coinCount / strideSize) * 25; 0 when strideSize < 1 or coinCount < 1.
int64_t GetTotalIterations(int64_t coinCount, int64_t strideSize);
int CountBits(uint64_t v);

// Standard base64 (RFC 4648 alphabet, "=" padding). Decoding is strict: a
// plain error "illegal base64 data at input byte N" names the first
// offending byte (N counted from 0).
std::string EncodeBase64(std::span<const uint8_t> data);
// The same appended to `out`.
void AppendBase64(std::string& out, std::span<const uint8_t> data);
perror::Result<Bytes> DecodeBase64(std::string_view text);

// The lines of a text file, as views into the text.
struct Lines {
  std::vector<std::string_view> Text;
  bool TooLong = false;  // a line over the limit ended the reading
};
// Splits at LF, drops a CR before it and accepts a last line without LF.
// Stops at the first line that holds more than maxLine bytes before its LF
// (its CR counted); that line is not returned.
Lines SplitLines(std::string_view text, size_t maxLine);

// Lowercase hex of bytes, and strict decoding (odd length or a non-hex
// character fails with ERROR_DECODE_HEX).
std::string HexEncode(std::span<const uint8_t> b);
perror::Result<Bytes> HexDecode(std::string_view hex);

}  // namespace bd::utils
