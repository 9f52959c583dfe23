/*
 * Turns the locker results into JSON. Amounts are taken from the float copies, not from the
 * integer units, so a result whose floats were left unset reports 0.
 */
#include "internal/locker/locker.h"
#include "internal/utils/utils.h"

namespace bd::locker {

nlohmann::ordered_json LockerStoreResult::Json() const {
  nlohmann::ordered_json j;
  j["transmit_code"] = TransmitCode;
  j["receipt_id"] = ReceiptID;
  j["total_stored"] = TotalStoredFloat;
  j["total_failed"] = TotalFailedFloat;
  j["total_awaiting_recovery"] = TotalAwaitingFloat;
  return j;
}

nlohmann::ordered_json LockerPeekResult::Json() const {
  nlohmann::ordered_json coins = nlohmann::ordered_json::array();
  for (const auto& c : Coins) {
    nlohmann::ordered_json coin = c.Json();
    // Assigning replaces any "ans" that the coin's own Json wrote, so the list goes out empty
    // whatever numbers the record holds.
    coin["ans"] = nlohmann::ordered_json::array();
    coins.push_back(std::move(coin));
  }
  nlohmann::ordered_json j;
  j["coins"] = std::move(coins);
  j["total"] = TotalFloat;
  return j;
}

nlohmann::ordered_json LockerRemoveResult::Json() const {
  nlohmann::ordered_json j;
  j["total"] = TotalFloat;
  j["receipt_id"] = ReceiptID;
  j["total_awaiting_recovery"] = TotalAwaitingFloat;
  return j;
}

}  // namespace bd::locker
