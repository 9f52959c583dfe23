#include "internal/flight/receipt.h"

#include "internal/utils/utils.h"

namespace bd::flight {

std::string ReceiptOf(const FlightView& view) {
  // 32 hex digits, as a drawn receipt id.
  return utils::GetMD5(view.record + "\n" + wallets::FormatFlightRecord(view.flight));
}

}  // namespace bd::flight
