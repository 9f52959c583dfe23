#include "internal/api/import.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <utility>

#include "internal/api/coin_input.h"
#include "internal/api/json_fields.h"
#include "internal/api/rules.h"
#include "internal/api/task_route.h"
#include "internal/config/config.h"
#include "internal/convert/converter.h"
#include "internal/files/files.h"
#include "internal/kolva/detect.h"
#include "internal/kolva/pown.h"
#include "internal/tasks/clock.h"
#include "internal/utils/utils.h"
#include "internal/wallets/folder_names.h"
#include "internal/wallets/lock.h"

namespace bd::api {

namespace {

using brisel::Brisel;

constexpr const char* kMovedToImported = "Your coin files were moved to the Imported folder";

bool IsCurrentShard(uint8_t shard) {
  return shard == config::COIN_SHARDID_UNKNOWN || shard == config::COIN_SHARDID_NEW;
}

// A proposal that a server may hold instead of the coin's number: one that
// a file stores (a file without proposals reads as zero digits).
bool IsStoredProposal(const Brisel& c, int server) {
  const brisel::Number& pan = c.Pans[server];
  return pan != brisel::kZeroNumber && pan != c.Ans[server];
}

bool HasStoredProposals(const Brisel& c) {
  for (int i = 0; i < brisel::kServers; ++i) {
    if (IsStoredProposal(c, i)) return true;
  }
  return false;
}

// Whether `filed` is `leftover` as a finished filing wrote it: every number
// it holds is the leftover's own or its proposal for that server.
bool IsFiledCopyOf(const Brisel& filed, const Brisel& leftover) {
  for (int i = 0; i < brisel::kServers; ++i) {
    if (filed.Ans[i] != leftover.Ans[i] && filed.Ans[i] != leftover.Pans[i]) return false;
  }
  return true;
}

// The pown's totals and coin records; what the pown has no value for (the
// wrong type, the coins already held) the import keeps itself.
ImportResult FromPown(kolva::PownOutput out) {
  ImportResult r;
  static_cast<kolva::CoinTotals&>(r) = out;
  r.Coins = std::move(out.Coins);
  return r;
}

}  // namespace

// --- records ---

perror::Result<ImportItem> ImportItem::FromJson(const nlohmann::json& j) {
  ImportItem item;
  if (!j.is_object() || !ReadField(j, "type", item.Type) || !ReadField(j, "data", item.Data)) {
    return perror::FailPlain("import item: expected {\"type\": text, \"data\": text}");
  }
  return item;
}

perror::Result<ImportRequest> ImportRequest::FromJson(const nlohmann::json& j) {
  ImportRequest req;
  if (!ReadField(j, "name", req.Name) || !ReadField(j, "items", req.Items) || !ReadField(j, "tag", req.Tag)) {
    return perror::FailPlain("import request: a field holds a value of another kind");
  }
  return req;
}

Errors ImportItem::Validate() const {
  Errors errs;
  Check(errs, "type", Type, {Required(), In<std::string>({kItemFile, kItemInline, kItemSuspect})});
  if (Type == kItemInline)
    Check(errs, "data", Data, {Base64(), Required()});
  else if (Type == kItemFile)
    Check(errs, "data", Data, {Length(3, 256), Required(), By(ValidateUserPath)});
  else if (Type == kItemSuspect)
    Check(errs, "data", Data, {Empty()});
  return errs;
}

Errors ImportRequest::Validate() const {
  Errors errs;
  Check(errs, "name", Name, {By(ValidateWallet)});
  Check(errs, "items", Items, {Required(), EachValid<ImportItem>()});
  Check(errs, "tag", Tag, {By(ValidateTag)});
  return errs;
}

nlohmann::ordered_json ImportResult::Json() const {
  auto coins = [](uint64_t units) { return utils::GetBalanceFloat(units); };
  nlohmann::ordered_json j;
  j["total"] = coins(TotalCoins);
  j["authentic"] = coins(TotalAuthentic);
  j["fracked"] = coins(TotalFracked);
  j["limbo"] = coins(TotalLimbo);
  j["counterfeit"] = coins(TotalCounterfeit);
  j["unknown"] = coins(TotalUnknown);
  j["wrong_type"] = coins(TotalWrongType);
  j["already_exists"] = coins(TotalAlreadyExists);
  j["coins"] = Coins ? kolva::CoinsJson(*Coins) : nlohmann::ordered_json(nullptr);
  return j;
}

nlohmann::ordered_json ImportResponse::Json() const {
  nlohmann::ordered_json j;
  j["pown_results"] = PownResult ? PownResult->Json() : nlohmann::ordered_json(nullptr);
  j["receipt_id"] = ReceiptID;
  return j;
}

// --- the transaction ---

std::string AppendTransaction(const logger::Context& ctx, wallets::Wallet& wallet, std::span<const Brisel> coins,
                              std::string_view message, std::string_view from) {
  // Only coins that reached the balance count: a coin that passed but
  // could not be filed still waits in "Suspect", and counting it here would
  // make the log disagree with the balance.
  uint64_t amount = 0;
  for (const auto& c : coins) {
    if (c.Folder == wallets::kBank || c.Folder == wallets::kFracked) amount += c.GetValue();
  }
  auto rid = wallet.AppendNewTransaction(ctx, amount, "Import", message, from, coins, false);
  if (!rid) return "";  // the wallet has logged why
  return *rid;
}

// --- the task body ---

ImportCall::ImportCall(tasks::ProgressChannel channel, ImportRequest args, tasks::TaskPtr task)
    : Parent(std::move(channel)), Args(std::move(args)), Task(std::move(task)) {}

perror::Result<> ImportCall::BatchFunction(const logger::Context& ctx, std::span<Brisel> coins) {
  auto filed = Wallet->UpdateStatusCommon(ctx, coins, true, false);
  if (!filed) {
    logger::L(ctx).Errorf("Failed to file %d coins: %s", coins.size(), filed.error().Text());
    KeepInSuspect(ctx, coins);
    // The pown counts a batch whose filing failed as unknown; the coins of
    // it that were filed all the same are not.
    for (const auto& c : coins) {
      if (c.Folder != wallets::kSuspect) filedBesideFailures_ += c.GetValue();
    }
  }
  return filed;
}

void ImportCall::KeepInSuspect(const logger::Context& ctx, std::span<const Brisel> coins) {
  for (const auto& c : coins) {
    if (c.Folder != wallets::kSuspect) continue;  // filed
    if (auto ok = RewriteInSuspect(c); !ok) {
      logger::L(ctx).Errorf("Coin %d:%d keeps its old numbers in Suspect: %s", c.Denomination, c.Sn,
                            ok.error().Text());
    }
  }
}

perror::Result<> ImportCall::RewriteInSuspect(const Brisel& c) {
  // The file keeps its name and is replaced whole, flushed, in one step.
  return files::Current().WriteWhole(Wallet->CoinOrigPath(c), c.GetDataWithPans(), files::kFileMode);
}

ImportResult ImportCall::Pown(const logger::Context& ctx, std::span<Brisel> coins, int64_t unitsBefore) {
  kolva::Pown pown(kolva::NewServant(ProgressChannel));
  pown.batchFunction = [this](const logger::Context& c, std::span<Brisel> batch) { return BatchFunction(c, batch); };
  Task->SetTotalIterations(unitsBefore + PownUnits(coins.size()));
  ImportResult result = FromPown(pown.Run(ctx, coins));
  result.TotalUnknown -= std::min(result.TotalUnknown, filedBesideFailures_);
  return result;
}

int64_t ImportCall::PownUnits(size_t coins) const {
  const auto batch = static_cast<int64_t>(kolva::Servant::BatchSize(kolva::Pown::kBytesPerCoin));
  return GetTotalIterations(static_cast<int64_t>(coins), batch);
}

int64_t ImportCall::DetectUnits(std::span<const Brisel> coins) const {
  const auto open = static_cast<int64_t>(std::count_if(coins.begin(), coins.end(), HasStoredProposals));
  if (open == 0) return 0;
  return GetTotalIterations(open, static_cast<int64_t>(kolva::Servant::BatchSize(kolva::Detect::kBytesPerCoin)));
}

void ImportCall::AdoptTakenProposals(const logger::Context& ctx, std::span<Brisel> coins) {
  std::vector<Brisel> probes;
  std::vector<size_t> of;
  for (size_t k = 0; k < coins.size(); ++k) {
    if (!HasStoredProposals(coins[k])) continue;
    Brisel probe = coins[k];
    for (int i = 0; i < brisel::kServers; ++i) {
      if (IsStoredProposal(coins[k], i)) probe.SetAn(i, probe.Pans[i]);
    }
    probes.push_back(std::move(probe));
    of.push_back(k);
  }
  if (probes.empty()) return;
  kolva::Detect detect(kolva::NewServant(ProgressChannel));
  if (auto ran = detect.Run(ctx, probes); !ran) {
    // Nothing adopted: the coins go out with the numbers their files hold.
    logger::L(ctx).Warnf("Failed to check the proposals the coins carry: %s", ran.error().Text());
    return;
  }
  size_t adopted = 0;
  for (size_t m = 0; m < probes.size(); ++m) {
    Brisel& coin = coins[of[m]];
    for (int i = 0; i < brisel::kServers; ++i) {
      if (probes[m].Statuses[i] != config::KOLVA_STATUS_PASS || !IsStoredProposal(coin, i)) continue;
      coin.SetAn(i, coin.Pans[i]);
      ++adopted;
    }
  }
  logger::L(ctx).Infof("%d proposals of %d coins were taken by the servers before", adopted, probes.size());
}

std::vector<Brisel> ImportCall::DropFiled(const logger::Context& ctx, std::vector<Brisel> leftovers) {
  const auto& log = logger::L(ctx);
  std::set<wallets::CoinKey> keys;
  for (const auto& c : leftovers) keys.insert({c.Denomination, c.Sn});
  std::multimap<wallets::CoinKey, Brisel> filed;
  for (const char* folder : {wallets::kBank, wallets::kFracked, wallets::kLimbo}) {
    auto got = Wallet->ReadCoinsInFolder(ctx, folder, keys);
    if (!got) {
      log.Warnf("Failed to look for filed leftovers in %s: %s", folder, got.error().Text());
      continue;
    }
    for (auto& c : got->Coins) filed.emplace(wallets::CoinKey{c.Denomination, c.Sn}, std::move(c));
  }
  std::vector<Brisel> kept;
  for (auto& c : leftovers) {
    const auto [from, to] = filed.equal_range({c.Denomination, c.Sn});
    if (std::none_of(from, to, [&](const auto& f) { return IsFiledCopyOf(f.second, c); })) {
      kept.push_back(std::move(c));
      continue;
    }
    log.Infof("Coin %d:%d was filed before; its copy in Suspect goes to Trash", c.Denomination, c.Sn);
    // A copy that cannot be moved stays where it is, and is not powned.
    (void)Wallet->SetAside(ctx, Wallet->CoinOrigPath(c));
  }
  return kept;
}

perror::Result<ImportCall::Unpacked> ImportCall::UnpackItems(const logger::Context& ctx) {
  CoinInputs inputs([this] { SendProgress("Unpacking Coins", 0); });
  Unpacked out;
  for (const auto& item : Args.Items) {
    perror::Result<std::span<const Brisel>> added;
    if (item.Type == kItemInline) {
      auto decoded = utils::DecodeBase64(item.Data);
      if (!decoded) {
        return perror::Fail(perror::ERROR_DECODE_BASE64, "Failed to decode base64: " + decoded.error().Text());
      }
      added = inputs.AddData(ctx, *decoded);
    } else {
      added = inputs.AddFile(ctx, item.Data);
      if (added) out.files.emplace_back(item.Data);
    }
    if (!added) return std::unexpected(added.error());
    for (const auto& c : *added) {
      if (!out.shard) out.shard = c.SplitNumber;
      if (c.SplitNumber != *out.shard) {
        return perror::Fail(perror::ERROR_UNPACK, "You can't import coins of a mixed shardID");
      }
    }
  }
  out.coins = std::move(inputs.Coins());
  return out;
}

uint64_t ImportCall::DropHeld(const logger::Context& ctx, std::vector<Brisel>& coins) const {
  // A coin the wallet holds already is dropped, and so is a second copy of
  // a coin within this request: powning it twice would have the servers
  // take the first copy's new numbers as the second copy's failure. The
  // kept coins are compacted in place, so a large stack is held only once.
  uint64_t dropped = 0;
  std::set<std::pair<uint8_t, uint32_t>> seen;
  wallets::FolderNames names(*Wallet, coins.size());
  size_t n = 0;
  for (size_t i = 0; i < coins.size(); ++i) {
    const Brisel& c = coins[i];
    if (!seen.insert({c.Denomination, c.Sn}).second) {
      logger::L(ctx).Warnf("Coin %d:%d appears twice in the request; it is imported once", c.Denomination, c.Sn);
      dropped += c.GetValue();
      continue;
    }
    if (Wallet->CoinExistsInWallet(ctx, c, names)) {
      dropped += c.GetValue();
      continue;
    }
    if (n != i) coins[n] = std::move(coins[i]);
    ++n;
  }
  coins.erase(coins.begin() + static_cast<std::ptrdiff_t>(n), coins.end());
  return dropped;
}

perror::Result<ImportResult> ImportCall::Convert(const logger::Context& ctx, std::span<const Brisel> coins,
                                                 std::string& receiptID) {
  // The exchange is two requests to the 25 servers whatever the number of
  // coins, one work unit per server answer.
  auto converter = convert::New(ProgressChannel);
  Task->SetTotalIterations(2 * brisel::kServers);
  auto out = converter.Convert(ctx, Args.Name, coins);
  if (!out) return std::unexpected(out.error());
  receiptID = AppendTransaction(ctx, *Wallet, out->Coins, Args.Tag, "Deposit Files");
  ImportResult result;
  result.TotalCoins = out->TotalCoins;
  result.TotalAuthentic = out->TotalConverted;
  return result;
}

void ImportCall::Run(const logger::Context& ctx) {
  const auto& log = logger::L(ctx);
  log.Infof("Importing %d items into wallet %s", Args.Items.size(), Args.Name);
  // Behind another operation on this wallet the task waits, telling its
  // watcher meanwhile that it is alive, so that it does not time out.
  const auto slice = std::max(std::chrono::milliseconds(1),
                               std::chrono::duration_cast<std::chrono::milliseconds>(tasks::TaskTimeout()) / 4);
  std::optional<wallets::WalletLock> lock;
  while (!(lock = wallets::TryLockWallet(Args.Name, slice))) SendProgress("Unpacking Coins", 0);

  auto loaded = wallets::Load(ctx, Args.Name, true);
  if (!loaded) return SendError(ctx, loaded.error());
  Wallet = std::move(*loaded);

  SendProgress("Unpacking Coins", 0);
  size_t suspects = 0;
  for (const auto& item : Args.Items) suspects += item.Type == kItemSuspect ? 1 : 0;
  if (suspects > 0 && suspects < Args.Items.size()) {
    return SendError(ctx,
                     perror::New(perror::ERROR_MIX_SUSPECT_WITH_OTHERS, "Suspect item can't be mixed with others"));
  }
  if (suspects > 0) return ImportLeftOvers(ctx);

  auto unpacked = UnpackItems(ctx);
  if (!unpacked) return SendError(ctx, unpacked.error());
  auto& coins = unpacked->coins;

  SendProgress("Placing Coins", 1);
  const uint64_t alreadyExists = DropHeld(ctx, coins);

  SendProgress("Generating Pans", 0);
  const bool pown = !unpacked->shard || IsCurrentShard(*unpacked->shard);
  // A coin file may carry proposals (one kept in "Suspect" or "Limbo"), and
  // servers may hold those instead of the coin's numbers: they become the
  // coin's numbers before fresh proposals replace them.
  const int64_t detectUnits = pown ? DetectUnits(coins) : 0;
  if (detectUnits > 0) {
    Task->SetTotalIterations(detectUnits + PownUnits(coins.size()));
    AdoptTakenProposals(ctx, coins);
  }
  for (auto& c : coins) {
    if (auto ok = c.GenerateMyPans(); !ok) return SendError(ctx, ok.error());
  }

  for (const auto& path : unpacked->files) {
    if (auto ok = Wallet->PutInImported(ctx, path); !ok) {
      log.Warnf("Failed to move file to Imported: %s", ok.error().Text());
    }
  }

  SendProgress("Powning", 0);
  ImportResponse response;
  if (pown) {
    if (auto ok = Wallet->PutInSuspect(ctx, coins); !ok) return SendError(ctx, ok.error());
    response.PownResult = Pown(ctx, coins, detectUnits);
    response.ReceiptID = AppendTransaction(ctx, *Wallet, coins, Args.Tag, "Deposit Files");
  } else {
    // Legacy coins are exchanged for new ones rather than powned; they are
    // never written into "Suspect".
    auto converted = Convert(ctx, coins, response.ReceiptID);
    if (!converted) return SendErrorAddon(ctx, converted.error(), kMovedToImported);
    response.PownResult = std::move(*converted);
  }
  response.PownResult->TotalAlreadyExists = alreadyExists;
  SendResult(response.Json());
}

void ImportCall::ImportLeftOvers(const logger::Context& ctx) {
  const auto& log = logger::L(ctx);
  auto inSuspect = Wallet->ReadCoinsInFolder(ctx, wallets::kSuspect);
  if (!inSuspect) return SendError(ctx, inSuspect.error());

  std::vector<Brisel> kept = DropFiled(ctx, std::move(inSuspect->Coins));
  if (kept.empty()) {
    if (auto ok = Wallet->EmptyFolder(ctx, wallets::kSuspect); !ok) {
      log.Warnf("Failed to empty Suspect: %s", ok.error().Text());
    }
    return SendResult(ImportResponse{}.Json());
  }

  SendProgress("Powning leftovers", 0);
  // One total for the check and the pown, so the progress never runs past
  // its end.
  const int64_t detectUnits = DetectUnits(kept);
  Task->SetTotalIterations(detectUnits + PownUnits(kept.size()));
  // The stored proposals are sent again, as the servers that took them
  // hold them now.
  AdoptTakenProposals(ctx, kept);
  // A file without proposals (439 bytes) reads as zero digits, which must
  // never become a coin's number: those get fresh ones. A server may take
  // them, so they are in the coin's file, flushed, before the pown is sent;
  // a coin whose file cannot be rewritten waits for a later run.
  size_t ready = 0;
  for (size_t k = 0; k < kept.size(); ++k) {
    Brisel& c = kept[k];
    bool fresh = false;
    for (int i = 0; i < brisel::kServers; ++i) {
      if (c.Pans[i] != brisel::kZeroNumber) continue;
      auto pan = brisel::GeneratePan();
      if (!pan) return SendError(ctx, pan.error());
      c.SetPan(i, *pan);
      fresh = true;
    }
    if (fresh) {
      if (auto ok = RewriteInSuspect(c); !ok) {
        log.Errorf("Coin %d:%d waits in Suspect: its new proposals cannot be saved: %s", c.Denomination, c.Sn,
                   ok.error().Text());
        continue;
      }
    }
    if (ready != k) kept[ready] = std::move(c);
    ++ready;
  }
  kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(ready), kept.end());

  ImportResult result = Pown(ctx, kept, detectUnits);
  ImportResponse response;
  response.ReceiptID = AppendTransaction(ctx, *Wallet, kept, "Leftovers in Suspect", "Leftovers");
  response.PownResult = std::move(result);
  SendResult(response.Json());
}

// --- the route ---

void ImportReq(Writer& w, Request& r) {
  const auto& ctx = r.ctx;
  auto req = DecodeBody<ImportRequest>(ctx, r);
  if (!req) return ErrorResponse(ctx, w, req.error());
  if (auto errs = req->Validate(); !errs.empty()) return ErrorResponse(ctx, w, ValidationError(errs));
  req->Tag = utils::FixTag(req->Tag);
  StartTask(ctx, w, [&](tasks::ProgressChannel channel, const tasks::TaskPtr& task) {
    return std::make_shared<ImportCall>(std::move(channel), std::move(*req), task);
  });
}

}  // namespace bd::api
