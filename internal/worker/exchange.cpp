#include "internal/worker/exchange.h"

#include <string>

#include "internal/config/config.h"

namespace bd::worker {

perror::Error AwaitingRecovery(const logger::Context& ctx, int64_t code, std::string_view what,
                               const wallets::Landing& landing) {
  const std::string message = std::string(what) + " awaits limbo recovery: " + landing.Text();
  logger::L(ctx).Errorf("%s", message);
  return perror::New(code, message);
}

transactions::Transaction Booking(uint64_t amount, std::string_view message, std::string_view type,
                                  std::string_view from, std::string_view receiptID, bool negative,
                                  std::span<const brisel::Brisel> coins) {
  transactions::Transaction t =
      transactions::New(amount, std::string(message), std::string(type), std::string(from), std::string(receiptID));
  t.Negative = negative;
  for (const auto& coin : coins) {
    brisel::Brisel graded = coin;
    graded.Grade();
    t.AddDetail(graded.Denomination, graded.Sn, graded.GetPownString(), graded.GetGradeStatusString());
  }
  return t;
}

}  // namespace bd::worker
