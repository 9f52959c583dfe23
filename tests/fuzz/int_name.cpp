// The wallet-internal coin name, read from folder listings: whatever the
// name, the denomination reader and the field reader return a value or an
// error and agree with each other; a coin indexed from a name that reads is
// named again with the same denomination, serial number, price and group.
#include "internal/brisel/brisel.h"
#include "internal/config/config.h"
#include "tests/fuzz/fuzz_support.h"

namespace bd::fuzz {

std::vector<Bytes> Seeds() {
  const uint16_t id = config::COIN_ID.load();
  std::vector<Bytes> seeds;
  const std::string p25(25, 'p');
  for (const uint8_t d : {0, 6, 248, 255}) {
    brisel::Brisel c = brisel::NewFromData(id, d, 4711, p25);
    c.Price = -3;
    c.GroupName = "team";
    seeds.push_back(ToBytes(c.GetIntName()));
    seeds.push_back(ToBytes(c.GetExportName("backup")));
  }
  seeds.push_back(ToBytes("0.01_000_000.BTC.ppppppppppppppppppppppppf.901.extra.12.team.bin"));
  return seeds;
}

void One(Input data) {
  const std::string_view name = AsText(data);
  auto code = brisel::GetDenominationFromIntName(name);
  auto fields = brisel::ParseIntName(name);
  if (!code) {
    Require(code.error().CodeOr(0) == perror::ERROR_INVALID_DENOMINATION, "a denomination fails as such");
    Require(!fields && fields.error().CodeOr(0) == perror::ERROR_INVALID_DENOMINATION,
            "the field reader fails where the denomination does");
    return;
  }
  Require(brisel::IsValidDenomination(*code), "a name's denomination is valid");
  if (!fields) {
    const int why = fields.error().CodeOr(0);
    Require(why == perror::ERROR_INVALID_SERIAL_NUMBER || why == perror::ERROR_INVALID_POWNSTRING,
            "a name with a denomination fails on its serial number or pown string");
    return;
  }
  Require(fields->Denomination == *code, "both readers find the same denomination");
  Require(fields->PownString.size() == 25, "a pown string has a letter per server");
  Require(fields->PriceRead || fields->Price == 0, "a price that does not read is 0");

  const brisel::Brisel coin = brisel::NewFromIntName(*fields, std::string(name));
  Require(coin.OrigFilename == name, "the coin keeps its name");
  const std::string again = coin.GetIntName();
  auto back = brisel::ParseIntName(again);
  Require(back.has_value(), "a coin's own name reads");
  Require(back->Denomination == coin.Denomination && back->Sn == coin.Sn, "the name gives the coin back");
  Require(back->Price == coin.Price && back->PriceRead, "the price is named again");
  Require(back->GroupName == coin.GroupName, "the group is named again");
  Require(back->PownString == coin.GetPownString(), "the statuses are named again");
}

}  // namespace bd::fuzz
