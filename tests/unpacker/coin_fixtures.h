#pragma once

#include <zlib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Coin containers built byte by byte from their layouts (not with the
// wallet's own writers), so that a misreading shared by writer and reader
// cannot pass: binary files and stacks of the current and the older format,
// JSON stacks, PNG images with a "tMVq" chunk, and zip archives (stored or
// deflated members). CRCs come from zlib.
namespace bd::fixtures {

using Bytes = std::vector<uint8_t>;
using Numbers = std::array<std::string, 25>;

struct FixtureCoin {
  uint8_t split = 3;
  uint8_t denomination = 0;
  uint32_t sn = 0;
  Numbers ans;
  std::optional<Numbers> pans;
};

// 32 lowercase hex digits that differ by coin, server and salt.
inline std::string Number(uint32_t sn, int server, int salt = 0) {
  static const char* hex = "0123456789abcdef";
  std::string s(32, '0');
  uint64_t x = (uint64_t{sn} << 20) ^ (uint64_t(server) << 8) ^ uint64_t(salt) ^ 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 32; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s[i] = hex[x & 15];
  }
  return s;
}

inline Numbers NumbersOf(uint32_t sn, int salt = 0) {
  Numbers n;
  for (int i = 0; i < 25; ++i) n[i] = Number(sn, i, salt);
  return n;
}

inline FixtureCoin Coin(uint32_t sn, uint8_t denomination = 0, uint8_t split = 3) {
  return FixtureCoin{split, denomination, sn, NumbersOf(sn), std::nullopt};
}

inline void PutHex(Bytes& out, const std::string& hex) {
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
}

inline void PutBE(Bytes& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void PutLE(Bytes& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The 32-byte header of the current format: format 9, OrmelID 1, coin id,
// reserved, encryption 0, count, password hash, flags, receipt id.
inline Bytes CurrentHeader(uint16_t coinID, uint16_t count) {
  Bytes h;
  h.push_back(9);
  h.push_back(1);
  PutBE(h, coinID, 2);
  h.push_back(0);
  h.push_back(0);
  PutBE(h, count, 2);
  h.insert(h.end(), 7, 0);      // password hash
  h.push_back(0);               // flags
  h.insert(h.end(), 16, 0xAB);  // receipt id
  return h;
}

// A current-format file or stack: records of 407 bytes, or 807 when every
// coin carries proposed numbers.
inline Bytes CurrentFile(uint16_t coinID, const std::vector<FixtureCoin>& coins) {
  Bytes out = CurrentHeader(coinID, static_cast<uint16_t>(coins.size()));
  for (const auto& c : coins) {
    out.push_back(c.split);
    out.push_back(0);
    out.push_back(c.denomination);
    PutBE(out, c.sn, 4);
    for (const auto& an : c.ans) PutHex(out, an);
    if (c.pans) {
      for (const auto& pan : *c.pans) PutHex(out, pan);
    }
  }
  return out;
}

// The older format: a header whose byte 0 is 0 and byte 3 is 1, then per
// coin 416 bytes: the serial number in 3 bytes, 13 unread bytes, 25 numbers.
inline Bytes OldFile(const std::vector<FixtureCoin>& coins) {
  Bytes out(32, 0x5A);
  out[0] = 0;
  out[3] = 1;
  for (const auto& c : coins) {
    PutBE(out, c.sn, 3);
    out.insert(out.end(), 13, 0x77);
    for (const auto& an : c.ans) PutHex(out, an);
  }
  return out;
}

// The coins of a current-format file or stack, read by its layout; none
// when the size does not fit it.
inline std::optional<std::vector<FixtureCoin>> ParseCurrentFile(const Bytes& b) {
  if (b.size() < 32) return std::nullopt;
  const size_t n = (size_t{b[6]} << 8) | b[7];
  if (n == 0 || (b.size() - 32) % n != 0) return std::nullopt;
  const size_t rec = (b.size() - 32) / n;
  if (rec != 407 && rec != 807) return std::nullopt;
  static const char* hex = "0123456789abcdef";
  auto number = [&](size_t at) {
    std::string s;
    for (size_t i = 0; i < 16; ++i) {
      s += hex[b[at + i] >> 4];
      s += hex[b[at + i] & 15];
    }
    return s;
  };
  std::vector<FixtureCoin> coins;
  for (size_t k = 0; k < n; ++k) {
    const size_t at = 32 + k * rec;
    FixtureCoin c;
    c.split = b[at];
    c.denomination = b[at + 2];
    c.sn = (uint32_t{b[at + 3]} << 24) | (uint32_t{b[at + 4]} << 16) | (uint32_t{b[at + 5]} << 8) | b[at + 6];
    for (int i = 0; i < 25; ++i) c.ans[i] = number(at + 7 + 16 * i);
    if (rec == 807) {
      c.pans.emplace();
      for (int i = 0; i < 25; ++i) (*c.pans)[i] = number(at + 407 + 16 * i);
    }
    coins.push_back(std::move(c));
  }
  return coins;
}

inline std::string JsonStackText(const std::vector<FixtureCoin>& coins) {
  std::string s = "{\"brisel\":[";
  for (size_t k = 0; k < coins.size(); ++k) {
    if (k) s += ",";
    s += "{\"sn\":" + std::to_string(coins[k].sn) + ",\"denomination\":" + std::to_string(coins[k].denomination) +
         ",\"an\":[";
    for (int i = 0; i < 25; ++i) s += (i ? ",\"" : "\"") + coins[k].ans[i] + "\"";
    s += "]}";
  }
  return s + "]}";
}

inline std::string Base64(const Bytes& b) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < b.size(); i += 3) {
    uint32_t v = uint32_t{b[i]} << 16;
    if (i + 1 < b.size()) v |= uint32_t{b[i + 1]} << 8;
    if (i + 2 < b.size()) v |= b[i + 2];
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += i + 1 < b.size() ? abc[(v >> 6) & 63] : '=';
    out += i + 2 < b.size() ? abc[v & 63] : '=';
  }
  return out;
}

inline Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline uint32_t Crc(const Bytes& b) { return static_cast<uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size()))); }

struct Chunk {
  std::string type;
  Bytes data;
  std::optional<uint32_t> crc;     // the right CRC when none
  std::optional<uint32_t> length;  // the true length when none
};

// A PNG: signature, a 13-byte IHDR, the given chunks, IEND.
inline Bytes Png(const std::vector<Chunk>& chunks) {
  Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto put = [&](const Chunk& c) {
    PutBE(out, c.length.value_or(static_cast<uint32_t>(c.data.size())), 4);
    Bytes typed(c.type.begin(), c.type.end());
    typed.insert(typed.end(), c.data.begin(), c.data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    PutBE(out, c.crc.value_or(Crc(typed)), 4);
  };
  put(Chunk{"IHDR", Bytes{0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0}, std::nullopt, std::nullopt});
  for (const auto& c : chunks) put(c);
  put(Chunk{"IEND", {}, std::nullopt, std::nullopt});
  return out;
}

struct Member {
  std::string name;
  Bytes data;
  bool deflate = false;
};

inline Bytes Deflate(const Bytes& in) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, static_cast<uLong>(in.size())));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A zip archive: local headers with the data, the central directory, the
// end record. An archive without members is the end record alone.
inline Bytes Zip(const std::vector<Member>& members) {
  Bytes out, central;
  for (const auto& m : members) {
    const Bytes body = m.deflate ? Deflate(m.data) : m.data;
    const uint32_t crc = Crc(m.data);
    const uint16_t method = m.deflate ? 8 : 0;
    const uint32_t offset = static_cast<uint32_t>(out.size());
    PutLE(out, 0x04034b50, 4);
    PutLE(out, 20, 2);
    PutLE(out, 0, 2);
    PutLE(out, method, 2);
    PutLE(out, 0, 4);  // time and date
    PutLE(out, crc, 4);
    PutLE(out, body.size(), 4);
    PutLE(out, m.data.size(), 4);
    PutLE(out, m.name.size(), 2);
    PutLE(out, 0, 2);
    out.insert(out.end(), m.name.begin(), m.name.end());
    out.insert(out.end(), body.begin(), body.end());

    PutLE(central, 0x02014b50, 4);
    PutLE(central, 20, 2);
    PutLE(central, 20, 2);
    PutLE(central, 0, 2);
    PutLE(central, method, 2);
    PutLE(central, 0, 4);
    PutLE(central, crc, 4);
    PutLE(central, body.size(), 4);
    PutLE(central, m.data.size(), 4);
    PutLE(central, m.name.size(), 2);
    PutLE(central, 0, 2);  // extra
    PutLE(central, 0, 2);  // comment
    PutLE(central, 0, 2);  // disk
    PutLE(central, 0, 2);  // internal attributes
    PutLE(central, 0, 4);  // external attributes
    PutLE(central, offset, 4);
    central.insert(central.end(), m.name.begin(), m.name.end());
  }
  const uint32_t cdOffset = static_cast<uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  PutLE(out, 0x06054b50, 4);
  PutLE(out, 0, 2);
  PutLE(out, 0, 2);
  PutLE(out, members.size(), 2);
  PutLE(out, members.size(), 2);
  PutLE(out, central.size(), 4);
  PutLE(out, cdOffset, 4);
  PutLE(out, 0, 2);
  return out;
}

}  // namespace bd::fixtures
