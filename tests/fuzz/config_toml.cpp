// The configuration file: a record or an error for any text; a record read
// is written by the file's own writer to a text that reads back to the same
// record.
#include "internal/config/config.h"
#include "tests/fuzz/fuzz_support.h"

namespace bd::fuzz {

std::vector<Bytes> Seeds() {
  config::RConfig plain;
  config::Apply(plain);
  config::RConfig lists = plain;
  lists.Title = "Brisel \"wallet\"\n";
  lists.Main.Guardians = config::Texts{"g1.example", "g2.example"};
  lists.Main.LocalKolvas = config::Texts{};
  lists.Main.CoinID = 6;
  lists.Main.HTTPTimeout = -3;
  return {ToBytes(config::EncodeConfig(plain)), ToBytes(config::EncodeConfig(lists)),
          ToBytes("title = 'x'\n[main]\nprivate_kolvas = [\"127.0.0.1:1\"]\ncoin_id = 65536\n")};
}

void One(Input data) {
  auto record = config::ApplyString(std::string(AsText(data)));
  if (!record) return;
  const std::string text = config::EncodeConfig(*record);
  auto again = config::ApplyString(text);
  Require(again.has_value(), "the text written for a record read reads back");
  Require(config::EncodeConfig(*again) == text, "the record read back is the record written");
}

}  // namespace bd::fuzz
