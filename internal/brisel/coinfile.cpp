/*
 * Turns coins into file bytes and file bytes back into coins. Writing runs through PutData, which
 * lays down the header and then lets AppendContentData add the record behind it. Both readers of
 * the current format share ReadBinary: it settles header, count and body size before it cuts the
 * body into records, and starts each coin from NewFromData. The older format has a reader of its
 * own and no writer.
 */
#include <algorithm>
#include <optional>

#include "internal/brisel/brisel.h"
#include "internal/config/config.h"

// The binary coin file: a 32-byte header, then one record per coin (407
// bytes, or 807 with the proposed numbers). Multi-byte numbers are
// big-endian. Header: format type, OrmelID, coin id (2), reserved, encryption
// type, coin count (2), password hash (7), flags, receipt id (16). Record:
// split number, stripe number, denomination, serial number (4), 25 numbers
// of 16 bytes, and optionally 25 proposed numbers.
namespace bd::brisel {

namespace cfg = bd::config;

namespace {

// The header fields join without a gap: the hash fills 8..14, flags sit at 15 and the receipt id
// fills 16..31, up to the 32-byte end.
constexpr size_t kPasswordHashOffset = 8;
constexpr size_t kFlagsOffset = 15;
constexpr size_t kReceiptOffset = 16;
// One byte each for split, stripe and denomination plus 4 for the serial number make 7; 25 numbers
// of 16 bytes then end at 407, where the proposed ones begin.
constexpr size_t kNumbersOffset = 7;
constexpr size_t kPansOffset = kRecordSize;
// 16 + 400 bytes of numbers give the 416 that kOldBodyMinSize demands.
constexpr size_t kOldNumbersOffset = 16;

// Overwrites two bytes that must already exist; it does not grow the buffer.
void PutU16(Bytes& out, size_t at, uint16_t v) {
  out[at] = static_cast<uint8_t>(v >> 8);
  out[at + 1] = static_cast<uint8_t>(v);
}

// Bytes 01 2C read as 300. Neither reader checks bounds, so callers test the size first.
uint16_t GetU16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

uint32_t GetU32(std::span<const uint8_t> b, size_t at) {
  // Each byte is widened before its shift: as a plain int, a first byte of 0x80 or more would move
  // into the sign bit.
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// The header, coin count 1: the first 32 bytes of `out`, which holds
// nothing before.
void PutHeader(const Brisel& c, Bytes& out) {
  // Clears a reused buffer and sets its size to 32, so the indexed writes below are in range and
  // reserved byte 4 stays 0.
  out.assign(kHeaderSize, 0);
  out[0] = c.FormatType;
  out[1] = cfg::COINID_TYPE_ORMEL;
  PutU16(out, 2, c.CoinID);
  out[5] = c.EncryptionType;
  // A caller that stacks several records behind this header must write the real count here, or
  // ReadBinary refuses the body size.
  PutU16(out, 6, 1);
  std::copy(c.PasswordHash.begin(), c.PasswordHash.end(), out.begin() + kPasswordHashOffset);
  out[kFlagsOffset] = static_cast<uint8_t>(c.Flags & 0xFF);
  std::copy(c.ReceiptID.begin(), c.ReceiptID.end(), out.begin() + kReceiptOffset);
}

// A whole coin file into `out`, replacing what it held, grown at most once.
void PutData(const Brisel& c, bool withPans, Bytes& out) {
  out.reserve(kHeaderSize + (withPans ? kRecordWithPansSize : kRecordSize));
  // Must run before the appends, since it discards whatever the buffer holds.
  PutHeader(c, out);
  c.AppendContentData(out);
  if (withPans) c.Pans.AppendTo(out);
}

}  // namespace

Bytes Brisel::GetHeader() const {
  Bytes h;
  PutHeader(*this, h);
  return h;
}

// Only appends, so `out` keeps the header or records already in it. A stripe number read from a
// file is not written back.
void Brisel::AppendContentData(Bytes& out) const {
  out.push_back(SplitNumber);
  out.push_back(0);  // stripe number: files of this wallet carry none
  out.push_back(Denomination);
  // Highest byte first: 0x00012345 goes out as 00 01 23 45. The shift is signed so that the loop
  // can end at -8.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(Sn >> shift));
  Ans.AppendTo(out);
}

Bytes Brisel::GetContentData() const {
  Bytes r;
  // Room for the longer record, so that GetContentDataWithPans can append its 400 bytes without
  // another allocation.
  r.reserve(kRecordWithPansSize);
  AppendContentData(r);
  return r;
}

Bytes Brisel::GetContentDataWithPans() const {
  Bytes r = GetContentData();
  Pans.AppendTo(r);
  return r;
}

Bytes Brisel::GetData() const {
  Bytes out;
  PutData(*this, false, out);
  return out;
}

void Brisel::GetDataInto(Bytes& out) const { PutData(*this, false, out); }

Bytes Brisel::GetDataWithPans() const {
  Bytes out;
  PutData(*this, true, out);
  return out;
}

namespace {

// The coins of a file; `wanted` the coin id it must be of, none for any.
perror::Result<std::vector<Brisel>> ReadBinary(const logger::Context& ctx, std::span<const uint8_t> data,
                                               std::optional<uint16_t> wanted) {
  const auto& log = logger::L(ctx);
  // Every header byte read below lies under offset 32, so this test has to come first.
  if (data.size() <= kHeaderSize) {
    return perror::Fail(perror::ERROR_INVALID_HEADER_SIZE, "Wrong size of the body/header");
  }
  if (data[0] != cfg::COIN_FORMAT_TYPE_9) {
    return perror::Fail(perror::ERROR_UNSUPPORTED_COIN_FORMAT_TYPE, "Unsupported format type");
  }
  if (data.size() < kRecordSize) {
    return perror::Fail(perror::ERROR_INVALID_HEADER_SIZE, "Coin body is too small");
  }
  if (data[1] != cfg::COINID_TYPE_ORMEL) {
    return perror::Fail(perror::ERROR_UNSUPPORTED_COIN_ORMEL_ID, "Unsupported OrmelID");
  }
  const uint16_t coinID = GetU16(data, 2);
  if (wanted && coinID != *wanted) return perror::Fail(perror::ERROR_UNSUPPORTED_COIN_ID, "Unsupported CoinID");
  if (data[5] != cfg::COIN_ENCRYPTION_TYPE_NONE) {
    return perror::Fail(perror::ERROR_UNSUPPORTED_ENCRYPTION_TYPE, "Unsupported Encryption Type");
  }
  const size_t n = GetU16(data, 6);
  if (n == 0) {
    return perror::Fail(perror::ERROR_INVALID_COIN_BODY_SIZE, "The file doesn't set the number of coins");
  }
  const size_t body = data.size() - kHeaderSize;
  log.Debugf("Body size %d, header size %d", static_cast<int64_t>(body), static_cast<int64_t>(kHeaderSize));
  // For one n the two sizes differ, so the body alone tells the record kind: two coins take 814 or
  // 1614 bytes. A count of 0, refused above, would fit both with an empty body.
  if (body != kRecordSize * n && body != kRecordWithPansSize * n) {
    return perror::Fail(perror::ERROR_INVALID_COIN_BODY_SIZE, "Coin body must be " + std::to_string(kRecordSize) +
                                                                  " or " + std::to_string(kRecordWithPansSize) +
                                                                  " bytes");
  }
  if (n == 1) log.Debug("There is 1 coin in the file");
  else log.Debugf("There are %d coins in the file", static_cast<int64_t>(n));

  // The header is stored once per file, so all coins of a stack get the same hash, flags and
  // receipt id.
  PasswordHashBytes passwordHash{};
  std::copy_n(data.begin() + kPasswordHashOffset, passwordHash.size(), passwordHash.begin());
  const uint8_t flags = data[kFlagsOffset];
  ReceiptIDBytes receiptID{};
  std::copy_n(data.begin() + kReceiptOffset, receiptID.size(), receiptID.begin());
  const size_t recordSize = body == kRecordSize * n ? kRecordSize : kRecordWithPansSize;

  std::vector<Brisel> coins;
  // The count was matched to the real body size, so a short file cannot claim 65535 coins and
  // reserve room for them.
  coins.reserve(n);
  for (size_t k = 0; k < n; ++k) {
    const auto rec = data.subspan(kHeaderSize + k * recordSize, recordSize);
    const uint8_t d = rec[2];
    if (!IsValidDenomination(d)) {
      // One bad record fails the whole file; the coins read before it are dropped.
      return perror::Fail(perror::ERROR_INVALID_DENOMINATION,
                          "Coin idx " + std::to_string(k) + " has invalid denomination");
    }
    // The file carries no statuses, so each coin starts with 25 untried ones and the grade Limbo.
    // The lines below must follow, as they replace defaults set here, such as the split number.
    Brisel c = NewFromData(coinID, d, GetU32(rec, 3), "");
    c.EncryptionType = cfg::COIN_ENCRYPTION_TYPE_NONE;
    c.Flags = flags;
    c.PasswordHash = passwordHash;
    c.ReceiptID = receiptID;
    c.SplitNumber = rec[0];
    c.StripeNumber = rec[1];
    c.Ans.Assign(rec.subspan(kNumbersOffset, NumberList::kBytes));
    if (recordSize == kRecordWithPansSize) c.Pans.Assign(rec.subspan(kPansOffset, NumberList::kBytes));
    coins.push_back(std::move(c));
  }
  return coins;
}

}  // namespace

perror::Result<std::vector<Brisel>> NewFromBinary(const logger::Context& ctx, std::span<const uint8_t> data) {
  return ReadBinary(ctx, data, cfg::COIN_ID.load());
}

perror::Result<std::vector<Brisel>> NewFromBinaryOfAnyCoin(const logger::Context& ctx, std::span<const uint8_t> data) {
  return ReadBinary(ctx, data, std::nullopt);
}

perror::Result<Brisel> NewFromOldBinary(const logger::Context& ctx, std::span<const uint8_t> header,
                                        std::span<const uint8_t> body) {
  if (header.size() != kHeaderSize || body.size() < kOldBodyMinSize) {
    return perror::Fail(perror::ERROR_INVALID_HEADER_SIZE, "Wrong size of the body/header");
  }
  if (header[0] != 0) return perror::Fail(perror::ERROR_UNSUPPORTED_COIN_FORMAT_TYPE, "Unsupported format type");
  if (header[3] != 1) return perror::Fail(perror::ERROR_UNSUPPORTED_COIN_ID, "Unsupported CoinID");
  // Three bytes, not four: 00 01 02 is serial number 258, and the highest possible is 16777215.
  const uint32_t sn = (uint32_t{body[0]} << 16) | (uint32_t{body[1]} << 8) | body[2];
  if (sn == 0) {
    return perror::Fail(perror::ERROR_INVALID_SERIAL_NUMBER, "Invalid serial Number " + std::to_string(sn));
  }
  // Coin id and denomination are not taken from the file: the coin gets the wallet's configured id
  // and DEN_1.
  Brisel c = NewFromData(cfg::COIN_ID.load(), cfg::DEN_1, sn, "");
  c.Ans.Assign(body.subspan(kOldNumbersOffset, NumberList::kBytes));
  c.SplitNumber = cfg::COIN_SHARDID_QX2;
  logger::L(ctx).Debugf("Coin %d", static_cast<int64_t>(sn));
  return c;
}

}  // namespace bd::brisel
