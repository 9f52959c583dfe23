/*
 * Builds coin records, turns pown letters into statuses and back, and grades the result. Statuses
 * is the state the rest hangs on: SetStatusesFromPownString fills it, GetPownString spells it out
 * and Grade counts it. Neither PownString nor the grade follows a later change of Statuses, so a
 * caller that changes them must call SetPownStringFromDetectStatus and Grade itself.
 */
#include "internal/brisel/brisel.h"

#include <algorithm>

#include "internal/utils/utils.h"

namespace bd::brisel {

namespace cfg = bd::config;

Brisel NewFromData(uint16_t coinID, uint8_t denomination, uint32_t sn, std::string_view pownstring) {
  Brisel b;
  b.Denomination = denomination;
  b.Sn = sn;
  b.Statuses.fill(cfg::KOLVA_STATUS_UNTRIED);
  b.Flags = 0;
  b.FormatType = cfg::COIN_FORMAT_TYPE_9;
  b.CoinID = coinID;
  b.EncryptionType = cfg::COIN_ENCRYPTION_TYPE_NONE;
  b.ReceiptID = kDefaultReceiptID;
  b.PasswordHash = {};
  b.PownString = pownstring.empty() ? std::string(kServers, 'u') : std::string(pownstring);
  // A pown string of another length leaves every status untried; that is
  // how a new coin without a verdict is meant to look, so no error here.
  (void)b.SetStatusesFromPownString();
  // Grading must come after the statuses are set: 25 untried ones give 0 passes and 0 fails, so a
  // new coin is Limbo, not Unknown.
  b.Grade();
  b.Folder = "Unknown";
  b.SplitNumber = cfg::COIN_SHARDID_NEW;
  return b;
}

perror::Result<Number> GeneratePan() {
  auto bytes = utils::GenerateRandomBytes(kNumberSize);
  if (!bytes) return perror::Fail(bytes.error());
  Number n{};
  std::copy(bytes->begin(), bytes->end(), n.begin());
  return n;
}

perror::Result<> Brisel::GenerateMyPans() {
  // Draws go to a local array and reach Pans in one step after the last succeeds, so a failure on
  // draw 20 leaves the old proposals whole.
  NumberList::Array fresh;
  for (auto& pan : fresh) {
    auto p = GeneratePan();
    if (!p) return perror::Fail(p.error());
    pan = *p;
  }
  Pans.Assign(fresh);
  return {};
}

// Statuses must come from the pown that sent the present Pans; a server that did not pass keeps
// its old number.
void Brisel::SetAnsToPansIfPassed() {
  for (int i = 0; i < kServers; ++i) {
    if (Statuses[i] == cfg::KOLVA_STATUS_PASS) Ans.Set(i, Pans[i]);
  }
}

char StatusLetter(cfg::Verdict status) {
  switch (status) {
    case cfg::KOLVA_STATUS_UNTRIED: return 'u';
    case cfg::KOLVA_STATUS_PASS: return 'p';
    case cfg::KOLVA_STATUS_ERROR: return 'e';
    case cfg::KOLVA_STATUS_FAIL: return 'f';
    case cfg::KOLVA_STATUS_NORESPONSE: return 'n';
    default: return '?';
  }
}

// Undoes StatusLetter for its five letters; "?" and capitals such as "P" read as untried.
cfg::Verdict StatusFromLetter(char letter) {
  switch (letter) {
    case 'p': return cfg::KOLVA_STATUS_PASS;
    case 'e': return cfg::KOLVA_STATUS_ERROR;
    case 'f': return cfg::KOLVA_STATUS_FAIL;
    case 'n': return cfg::KOLVA_STATUS_NORESPONSE;
    default: return cfg::KOLVA_STATUS_UNTRIED;
  }
}

perror::Result<> Brisel::SetStatusesFromPownString() {
  // Tested before the loop, which reads 25 letters and would run past a shorter text.
  if (PownString.size() != static_cast<size_t>(kServers)) {
    return perror::Fail(perror::ERROR_INVALID_POWNSTRING, "Invalid Pownstring");
  }
  for (int i = 0; i < kServers; ++i) Statuses[i] = StatusFromLetter(PownString[i]);
  return {};
}

perror::Result<> Brisel::SetPownString(std::string pownstring) {
  // The text is kept even when its length is refused; the old statuses then stay beside it.
  PownString = std::move(pownstring);
  return SetStatusesFromPownString();
}

std::string Brisel::GetPownString() const {
  std::string s;
  s.reserve(Statuses.size());
  for (const cfg::Verdict st : Statuses) s.push_back(StatusLetter(st));
  return s;
}

void Brisel::Grade() {
  passed = failed = errors = 0;
  for (const cfg::Verdict st : Statuses) {
    if (st == cfg::KOLVA_STATUS_PASS) ++passed;
    else if (st == cfg::KOLVA_STATUS_FAIL) ++failed;
    else if (st == cfg::KOLVA_STATUS_ERROR) ++errors;
  }
  // Untried and unanswered servers count nowhere: 20 passes with 5 no-responses is Authentic, 20
  // with 1 fail Fracked, 13 with 12 fails Counterfeit, 13 with 11 Limbo.
  if (passed >= cfg::MIN_PASSED_NUM_TO_BE_AUTHENTIC) {
    gradeStatus = (failed > 0 || errors > 0) ? cfg::COIN_STATUS_FRACKED : cfg::COIN_STATUS_AUTHENTIC;
  } else {
    gradeStatus = failed >= cfg::MAX_FAILED_NUM_TO_BE_COUNTERFEIT ? cfg::COIN_STATUS_COUNTERFEIT
                                                                  : cfg::COIN_STATUS_LIMBO;
  }
}

std::string GradeName(cfg::Grade grade) {
  switch (grade) {
    case cfg::COIN_STATUS_UNKNOWN: return "Unknown";
    case cfg::COIN_STATUS_AUTHENTIC: return "Authentic";
    case cfg::COIN_STATUS_FRACKED: return "Fracked";
    case cfg::COIN_STATUS_COUNTERFEIT: return "Counterfeit";
    case cfg::COIN_STATUS_LIMBO: return "Limbo";
    default: return "?";
  }
}

std::string Brisel::GetGradeStatusString() const { return GradeName(gradeStatus); }

// Counts Statuses afresh instead of reading passed, so it needs no Grade() first.
bool Brisel::IsAuthentic() const {
  int64_t passes = 0;
  for (const cfg::Verdict st : Statuses) passes += st == cfg::KOLVA_STATUS_PASS;
  return passes >= cfg::MIN_PASSED_NUM_TO_BE_AUTHENTIC;
}

void Brisel::SetFolder(std::string folder) {
  Folder = std::move(folder);
  // The name takes in statuses, price and group, so these must be set before the first filing;
  // later calls leave it alone.
  if (OrigFilename.empty()) OrigFilename = GetIntName();
}

uint64_t Brisel::GetValue() const { return GetBalancePartByDenominationCode(Denomination); }

nlohmann::ordered_json Brisel::Json() const {
  nlohmann::ordered_json j;
  j["coin_id"] = CoinID;
  j["denomination"] = Denomination;
  j["sn"] = Sn;
  nlohmann::ordered_json ans = nlohmann::ordered_json::array();
  for (const Number& an : Ans) ans.push_back(NumberHex(an));
  j["ans"] = std::move(ans);
  if (!PownString.empty()) j["pownstring"] = PownString;
  return j;
}

}  // namespace bd::brisel
