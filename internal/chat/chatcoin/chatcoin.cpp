/*
 * Builds a chat coin in memory, turns its per-server statuses into letters and back, and grades
 * them. Statuses is what the letters and the grade are worked out from, and neither follows a
 * change to it until the matching method is called again.
 */
#include "internal/chat/chatcoin/chatcoin.h"

namespace bd::chat::chatcoin {

namespace cfg = bd::config;

Brisel NewFromData(uint32_t sn) {
  Brisel b;
  b.Sn = sn;
  b.Ans.fill(kZeroNumber);
  b.Pans.fill(kZeroNumber);
  b.Statuses.fill(cfg::KOLVA_STATUS_UNTRIED);
  b.receiptId = std::string(2 * kNumberSize, '0');
  b.passwordHash = std::string(18, '0');
  return b;
}

// For example 0x0103 gives coinID1 0x01 and coinID2 0x03, which IsChatCoin accepts.
void Brisel::SetCoinID(uint16_t id) {
  coinID1 = static_cast<uint8_t>(id >> 8);
  coinID2 = static_cast<uint8_t>(id);
}

std::string Brisel::GetPownString() const {
  std::string s;
  for (config::Verdict st : Statuses) s.push_back(brisel::StatusLetter(st));
  return s;
}

perror::Result<> Brisel::SetStatusesFromPownString() {
  // Checked first, as the loop below reads one letter per server without looking at the length.
  if (PownString.size() != static_cast<size_t>(kServers)) {
    return perror::Fail(perror::ERROR_INVALID_POWNSTRING, "Invalid Pownstring");
  }
  for (int i = 0; i < kServers; ++i) Statuses[i] = brisel::StatusFromLetter(PownString[i]);
  return {};
}

void Brisel::Grade() {
  passed = 0;
  failed = 0;
  for (config::Verdict st : Statuses) {
    if (st == cfg::KOLVA_STATUS_PASS) ++passed;
    if (st == cfg::KOLVA_STATUS_FAIL) ++failed;
  }
  // With 25 servers, 14 passes and 1 fail is Fracked, 13 passes and 12 fails is Counterfeit, and
  // 13 passes and 11 fails is Limbo.
  if (passed >= cfg::MIN_PASSED_NUM_TO_BE_AUTHENTIC) {
    gradeStatus = failed == 0 ? cfg::COIN_STATUS_AUTHENTIC : cfg::COIN_STATUS_FRACKED;
  } else {
    gradeStatus = failed < cfg::MAX_FAILED_NUM_TO_BE_COUNTERFEIT ? cfg::COIN_STATUS_LIMBO
                                                                 : cfg::COIN_STATUS_COUNTERFEIT;
  }
}

std::string Brisel::GetGradeStatusString() const { return brisel::GradeName(gradeStatus); }

nlohmann::ordered_json Brisel::Json() const {
  nlohmann::ordered_json j;
  j["sn"] = Sn;
  j["ans"] = Ans;
  if (!PownString.empty()) j["pownstring"] = PownString;
  return j;
}

}  // namespace bd::chat::chatcoin
