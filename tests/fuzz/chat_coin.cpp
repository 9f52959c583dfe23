// The identity coin file of the chat editions: a coin or an error; a coin
// read is written back to the bytes it came from (less the flags, which the
// file never keeps, and status codes the file does not know) and read again
// to the same coin.
#include <algorithm>

#include "internal/chat/chatcoin/chatcoin.h"
#include "tests/fuzz/fuzz_support.h"

namespace bd::fuzz {

namespace cc = chat::chatcoin;

namespace {

constexpr size_t kFlagsByte = 15;

Bytes Written(uint32_t sn, const std::string& pown) {
  cc::Brisel c = cc::NewFromData(sn);
  c.SetCoinID(0x0603);
  for (int i = 0; i < cc::kServers; ++i) c.Ans[i] = std::string(30, "0123456789abcdef"[i % 16]) + "9f";
  c.PownString = pown;
  (void)c.SetStatusesFromPownString();
  auto data = c.GetData();
  if (!data) Fail("the identity coin's writer failed on a sound coin");
  return *data;
}

}  // namespace

std::vector<Bytes> Seeds() {
  Bytes withPans = Written(77, "");
  withPans.insert(withPans.end(), 400, 0x42);
  return {Written(1, "ppppppppppppppppppppppppp"), Written(0xFFFFFF, "pepfnpepfnpepfnpepfnpepfu"), withPans};
}

void One(Input data) {
  auto coin = cc::NewFromFile(kCtx, data);
  if (!coin) return;
  Require(coin->Sn != 0 && coin->Sn <= cc::kMaxSn, "a coin's serial number has 24 bits and is not 0");
  auto written = coin->GetData();
  Require(written.has_value(), "a coin read is written back");
  Require(written->size() == cc::kFileSize, "the file is 448 bytes");
  Require(std::equal(written->begin(), written->begin() + kFlagsByte, data.begin()) &&
              std::equal(written->begin() + kFlagsByte + 1, written->begin() + cc::kHeaderSize + 3,
                         data.begin() + kFlagsByte + 1) &&
              std::equal(written->begin() + cc::kHeaderSize + 16, written->end(), data.begin() + cc::kHeaderSize + 16),
          "header, serial number and numbers are written back as read");
  auto again = cc::NewFromFile(kCtx, *written);
  Require(again.has_value(), "a written coin is read again");
  Require(again->Sn == coin->Sn && again->Ans == coin->Ans && again->Statuses == coin->Statuses &&
              again->passwordHash == coin->passwordHash && again->receiptId == coin->receiptId,
          "the written coin is the coin read");
}

}  // namespace bd::fuzz
