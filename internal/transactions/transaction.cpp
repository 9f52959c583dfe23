/*
 * Builds transactions, counts a receipt's coins by result and renders both as JSON, with times as
 * local RFC 3339 text. The JSON objects are of the ordered kind, so keys come out in the order in
 * which they are set here. New fills both forms of the amount from one value, so that they agree;
 * details are added afterwards.
 */
#include <ctime>

#include "internal/transactions/transactions.h"
#include "internal/utils/utils.h"

namespace bd::transactions {

nlohmann::ordered_json TransactionDetail::Json() const {
  nlohmann::ordered_json j;
  j["sn"] = Sn;
  j["denomination"] = Denomination;
  j["pownstring"] = PownString;
  j["result"] = Result;
  return j;
}

void Transaction::AddDetail(uint8_t denomination, uint32_t sn, std::string pownstring, std::string result) {
  Details.push_back(TransactionDetail{sn, denomination, std::move(pownstring), std::move(result)});
}

namespace {

nlohmann::ordered_json DetailsJson(const std::vector<TransactionDetail>& details) {
  // Starts as an explicit array, because a default JSON value is null: a receipt without coins
  // then shows [] and not null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& d : details) list.push_back(d.Json());
  return list;
}

}  // namespace

nlohmann::ordered_json Transaction::Json() const {
  nlohmann::ordered_json j;
  j["amount"] = AmountFloat;
  j["message"] = Message;
  j["type"] = Type;
  j["from"] = From;
  j["datetime"] = FormatDatetime(Datetime);
  j["receiptid"] = ReceiptID;
  j["details"] = Details.empty() ? nlohmann::ordered_json(nullptr) : DetailsJson(Details);
  j["running_balance"] = RunningBalanceFloat;
  j["negative"] = Negative;
  return j;
}

void GetReceiptOutput::Add(TransactionDetail d) {
  ++TotalCoins;
  // The match is exact, case included. Any other result raises just TotalCoins, so the four counts
  // can add up to less than the total. The tests come before the move below, which takes the text
  // away.
  if (d.Result == "Authentic") ++TotalAuthentic;
  else if (d.Result == "Fracked") ++TotalFracked;
  else if (d.Result == "Counterfeit") ++TotalCounterfeit;
  else if (d.Result == "Limbo") ++TotalLimbo;
  TransactionDetails.push_back(std::move(d));
}

nlohmann::ordered_json GetReceiptOutput::Json() const {
  nlohmann::ordered_json j;
  j["total_coins"] = TotalCoins;
  j["total_authentic"] = TotalAuthentic;
  j["total_fracked"] = TotalFracked;
  j["total_counterfeit"] = TotalCounterfeit;
  j["total_limbo"] = TotalLimbo;
  j["transactions"] = DetailsJson(TransactionDetails);
  return j;
}

Transaction New(uint64_t amount, std::string message, std::string ttype, std::string from, std::string receiptID) {
  Transaction t;
  t.Amount = amount;
  t.AmountFloat = utils::GetBalanceFloat(amount);
  t.Message = std::move(message);
  t.Type = std::move(ttype);
  t.From = std::move(from);
  t.Datetime = Clock::now();
  t.ReceiptID = std::move(receiptID);
  return t;
}

std::string FormatDatetime(Clock::time_point t) {
  using namespace std::chrono;
  // Rounding down keeps the remainder between 0 and 999999999 nanoseconds, also for times before
  // 1970, where cutting towards zero would make it negative.
  const auto secs = floor<seconds>(t);
  const auto nanos = duration_cast<nanoseconds>(t - secs).count();
  const std::time_t tt = Clock::to_time_t(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  // Half a second prints as ".500000000" and is trimmed to ".5". A whole second skips this block:
  // its digits are all zeros, and trimming them would leave a lone dot.
  if (nanos > 0) {
    char frac[32];
    std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  const long off = tm.tm_gmtoff;
  // A zone that is level with UTC at that moment gets "Z" too, such as London in winter.
  if (off == 0) return out + "Z";
  // The sign is printed apart from the digits: an offset of -12600 seconds gives 12600, then 3
  // hours and 30 minutes, so "-03:30". Dividing the negative value would put a second minus into
  // the text.
  const long a = off < 0 ? -off : off;
  char zone[48];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
  return out + zone;
}

}  // namespace bd::transactions
