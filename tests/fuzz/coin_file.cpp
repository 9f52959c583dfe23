// The binary coin file and stack (current and older format): whatever the
// bytes, the reader returns coins or an error; coins it returns are of valid
// denominations and are written back to the bytes they came from, less what
// the wallet's files never carry (the reserved header byte, the stripe
// number).
#include <algorithm>

#include "internal/brisel/brisel.h"
#include "internal/config/config.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/unpacker/coin_fixtures.h"

namespace bd::fuzz {

namespace {

constexpr size_t kReservedByte = 4;
constexpr size_t kStripeByte = 1;

// The coin's record as the reader saw it: the stripe number the writer
// leaves out is put back.
Bytes RecordOf(const brisel::Brisel& c, bool withPans) {
  Bytes r = withPans ? c.GetContentDataWithPans() : c.GetContentData();
  r[kStripeByte] = c.StripeNumber;
  return r;
}

void CheckCurrent(Input data) {
  auto coins = brisel::NewFromBinary(kCtx, data);
  if (!coins) return;
  Require(!coins->empty(), "a stack read without error holds coins");
  const size_t n = coins->size();
  Require(data.size() > brisel::kHeaderSize, "a stack read has a header");
  const size_t record = (data.size() - brisel::kHeaderSize) / n;
  Require(record == brisel::kRecordSize || record == brisel::kRecordWithPansSize, "records of a known size");
  Require(brisel::kHeaderSize + record * n == data.size(), "the records fill the body");

  Bytes header = coins->front().GetHeader();
  header[6] = data[6];
  header[7] = data[7];
  header[kReservedByte] = data[kReservedByte];
  Require(std::equal(header.begin(), header.end(), data.begin()), "the header is written back as it was read");
  for (size_t k = 0; k < n; ++k) {
    const brisel::Brisel& c = (*coins)[k];
    Require(brisel::IsValidDenomination(c.Denomination), "a coin read has a valid denomination");
    const Bytes r = RecordOf(c, record == brisel::kRecordWithPansSize);
    Require(r.size() == record, "a record is written back at its size");
    Require(std::equal(r.begin(), r.end(), data.begin() + brisel::kHeaderSize + k * record),
            "a record is written back as it was read");
  }
}

void CheckOld(Input data) {
  if (data.size() < brisel::kHeaderSize) return;
  auto coin = brisel::NewFromOldBinary(kCtx, data.first(brisel::kHeaderSize), data.subspan(brisel::kHeaderSize));
  if (!coin) return;
  Require(coin->Sn != 0 && coin->Sn < (1u << 24), "an old coin's serial number has 24 bits and is not 0");
  Bytes numbers;
  coin->Ans.AppendTo(numbers);
  Require(std::equal(numbers.begin(), numbers.end(), data.begin() + brisel::kHeaderSize + 16),
          "an old coin's numbers are those of its body");
}

}  // namespace

std::vector<Bytes> Seeds() {
  const uint16_t id = config::COIN_ID.load();
  brisel::Brisel one = brisel::NewFromData(id, 2, 4711, "");
  for (int i = 0; i < 25; ++i) {
    brisel::Number an{};
    an.fill(static_cast<uint8_t>(i * 7 + 1));
    one.SetAn(i, an);
    one.SetPan(i, brisel::Number{static_cast<uint8_t>(i)});
  }
  return {one.GetData(), one.GetDataWithPans(),
          fixtures::CurrentFile(id, {fixtures::Coin(1, 0), fixtures::Coin(2, 250), fixtures::Coin(16777215, 6)}),
          fixtures::OldFile({fixtures::Coin(99)})};
}

void One(Input data) {
  CheckCurrent(data);
  CheckOld(data);
}

}  // namespace bd::fuzz
