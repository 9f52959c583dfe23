/*
 * Compares the serial numbers the servers report for each denomination and sends the create and
 * free requests that bring them into line. GlobalSync counts the votes of a number, lets Decide
 * sort it into one of two lists and passes both to SendChunks, creates before frees. The response
 * keeps the bitmaps as they were read, so the map that Json writes shows the state before those
 * requests. GlobalDelete skips the vote and frees a fixed list.
 */
#include "internal/globalsync/globalsync.h"

#include <bit>
#include <string>

#include "internal/brisel/brisel.h"
#include "internal/config/config.h"
#include "internal/kolva/available_sns.h"
#include "internal/kolva/create_coins.h"
#include "internal/kolva/free_coins.h"

namespace bd::globalsync {

nlohmann::ordered_json GlobalSyncResponse::Json() const {
  nlohmann::ordered_json j;
  j["total_created"] = TotalCreated;
  j["total_deleted"] = TotalDeleted;
  j["failed_kolvas"] = FailedKOLVAs;
  // A null map tells a response without bitmaps from one whose denominations are all empty.
  if (!Sns) {
    j["map"] = nullptr;
    return j;
  }
  nlohmann::ordered_json maps = nlohmann::ordered_json::array();
  for (size_t d = 0; d < kolva::kDenominationCount; ++d) {
    nlohmann::ordered_json m = nlohmann::ordered_json::object();
    // The object's entries lie in one vector: sized once, it never holds
    // twice the numbers while it grows.
    auto& entries = m.get_ref<nlohmann::ordered_json::object_t&>();
    entries.reserve(Sns->Count(d));
    // The bitmaps give the numbers ascending and each once, so every entry
    // is appended without a search.
    Sns->ForEach(d, [&](uint32_t sn, uint32_t mask) { entries.emplace_back(std::to_string(sn), mask); });
    // A denomination without numbers still adds an empty object, so the position in the array
    // stays the denomination index.
    maps.push_back(std::move(m));
  }
  j["map"] = std::move(maps);
  return j;
}

// With all 25 servers answering, the free limit is 25 / 2 - 1 = 11: 10 votes free a number, 11 to
// 24 create it and 25 keep it. With 13 answering the limit is 5, so 4 votes free and 5 create.
Decision Decide(int votes, int maxVotes) {
  if (votes == maxVotes) return Decision::Keep;
  if (votes < maxVotes / 2 - 1) return Decision::Free;
  return Decision::Create;
}

uint64_t GlobalSyncer::SendChunks(const logger::Context& ctx, std::span<const SnKey> list, bool create) {
  const auto& log = logger::L(ctx);
  uint64_t total = 0;
  // With 12000 numbers and a chunkSize of 5000, at takes 0, 5000 and 10000, and the last chunk
  // holds 2000. chunkSize must be above zero, or at would not advance.
  for (size_t at = 0; at < list.size(); at += chunkSize) {
    const auto chunk = list.subspan(at, std::min(chunkSize, list.size() - at));
    // Coins are made per chunk only: a whole list of coin records would
    // cost kilobytes per number.
    std::vector<brisel::Brisel> coins;
    coins.reserve(chunk.size());
    for (const auto& k : chunk) coins.push_back(brisel::NewFromData(config::COIN_ID, k.denomination, k.sn, ""));
    if (create) {
      auto done = kolva::CreateCoins(kolva::NewServant(progressChannel)).Run(ctx, kSessionID, coins);
      if (!done) {
        log.Errorf("Failed to create coins %d to %d: %s", at, at + chunk.size() - 1, done.error().Text());
        // GlobalSync still returns success after this, so a failed chunk shows only in the log and
        // in a lower total.
        continue;
      }
      total += static_cast<uint64_t>(done->CoinsCreated);
    } else {
      auto done = kolva::FreeCoins(kolva::NewServant(progressChannel)).Run(ctx, kSessionID, coins);
      if (!done) {
        log.Errorf("Failed to free coins %d to %d: %s", at, at + chunk.size() - 1, done.error().Text());
        continue;
      }
      total += static_cast<uint64_t>(done->CoinsFreed);
    }
  }
  return total;
}

perror::Result<GlobalSyncResponse> GlobalSyncer::GlobalSync(const logger::Context& ctx, bool isReadOnly,
                                                            uint8_t denomination) {
  const auto& log = logger::L(ctx);
  if (auto ok = Worker.CheckKOLVA(ctx); !ok) return perror::Fail(ok.error());

  auto all = kolva::GetAvailableSNs(kolva::NewServant(progressChannel)).GetAllSNBitmaps(ctx, denomination, limits);
  if (!all) {
    log.Errorf("Failed to get available sns: %s", all.error().Text());
    return perror::Fail(all.error());
  }
  const int failed = std::popcount(all->FailedKOLVAs);
  // Servers without a usable answer lower the full vote, so their silence does not count against a
  // number.
  const int maxVotes = kolva::kServers - failed;
  if (failed > kolva::kServers - config::MIN_QUORUM_COUNT) {
    log.Errorf("Too few KOLVA available. Syncing impossible");
    return perror::Fail(perror::ERROR_CONNECT, "Too few KOLVA available");
  }

  GlobalSyncResponse out;
  out.FailedKOLVAs = all->FailedKOLVAs;
  out.Sns = std::move(all->Sns);

  std::vector<SnKey> toCreate, toFree;
  for (size_t d = 0; d < kolva::kDenominationCount; ++d) {
    // The bitmaps go by the index d, while the requests carry the denomination's code.
    const uint8_t code = config::AllDenominations[d];
    out.Sns->ForEach(d, [&](uint32_t sn, uint32_t mask) {
      const int votes = std::popcount(mask);
      switch (Decide(votes, maxVotes)) {
        case Decision::Keep:
          return;
        case Decision::Free:
          log.Debugf("Denomination %d sn %d: %d of %d votes, to be freed", code, sn, votes, maxVotes);
          if (!isReadOnly) toFree.push_back({code, sn});
          return;
        case Decision::Create:
          log.Debugf("Denomination %d sn %d: %d of %d votes, to be created", code, sn, votes, maxVotes);
          if (!isReadOnly) toCreate.push_back({code, sn});
          return;
      }
    });
  }
  // A read-only run has logged what would be created or freed, and both totals stay zero.
  if (isReadOnly) return out;

  log.Infof("Creating %d and freeing %d serial numbers", toCreate.size(), toFree.size());
  out.TotalCreated = SendChunks(ctx, toCreate, true);
  out.TotalDeleted = SendChunks(ctx, toFree, false);
  return out;
}

perror::Result<GlobalSyncResponse> GlobalSyncer::GlobalDelete(const logger::Context& ctx) {
  const auto& log = logger::L(ctx);
  if (auto ok = Worker.CheckKOLVA(ctx); !ok) return perror::Fail(ok.error());
  std::vector<brisel::Brisel> coins;
  for (uint32_t sn : kDeleteSns) coins.push_back(brisel::NewFromData(config::COIN_ID, kDeleteDenomination, sn, ""));
  auto freed = kolva::FreeCoins(kolva::NewServant(progressChannel)).Run(ctx, kSessionID, coins);
  if (!freed) {
    log.Errorf("Failed to free coins: %s", freed.error().Text());
    return perror::Fail(freed.error());
  }
  log.Infof("Freed %d coins", freed->CoinsFreed);
  GlobalSyncResponse out;
  // FailedKOLVAs stays zero here, whatever the single servers answered.
  out.TotalDeleted = static_cast<uint64_t>(freed->CoinsFreed);
  return out;
}

}  // namespace bd::globalsync
