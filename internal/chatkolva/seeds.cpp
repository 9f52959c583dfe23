/*
 * Fills the primary chat server list at start-up, from the cache or from an agreement between
 * seeds. InitSeeds empties the lists and tries the cache, then starts a thread for each distinct
 * seed. A thread runs InitSeed, which looks up and parses that seed's records and reports through
 * SeedResults. The calling thread collects one report per seed, marks the successes, joins the
 * threads and publishes the records in Seeds. Agree then compares the hashes, and only the list it
 * returns is saved to the cache.
 */
#include "internal/chatkolva/seeds.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <thread>

#include "internal/chat/config/config.h"
#include "internal/chatkolva/chat_cache.h"
#include "internal/chatkolva/seed_record.h"
#include "internal/config/config.h"
#include "internal/utils/utils.h"

namespace bd::chatkolva {

namespace {

// The host a name stands for: DNS names do not tell case apart, and a final
// dot only says that the name is complete.
std::string HostKey(std::string s) {
  // Taken as unsigned char because tolower is undefined for negative values other than EOF.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  if (s.ends_with('.')) s.pop_back();
  return s;
}

// The seed records of a discovery: one per configured name, in order. One
// seed named twice is one witness: counting it twice would let it decide
// alone.
std::vector<Seed> SeedRecords(const logger::Context& ctx, const std::vector<std::string>& names) {
  std::vector<Seed> seeds;
  std::set<std::string> seen;
  for (const auto& name : names) {
    // The key serves only the comparison; the record keeps the name as configured. "Seed.example."
    // and "seed.example" share one key.
    if (!seen.insert(HostKey(name)).second) {
      logger::L(ctx).Debugf("Seed %s is configured more than once; it is asked once", name);
      continue;
    }
    seeds.push_back(Seed{.Name = name});
  }
  return seeds;
}

}  // namespace

ChatServers Seed::Servers() const { return ChatServers{PrimaryKolvas, WSPorts}; }

std::string ListHash(const ChatServers& servers) {
  std::string text;
  for (int i = 0; i < kChatServers; ++i) {
    text += servers.addresses[i] + ":" + std::to_string(servers.ws_ports[i]) + "\n";
  }
  return utils::GetHash(text);
}

perror::Result<> Seed::SetKolvas(const logger::Context& ctx, const std::vector<std::string>& records) {
  const auto& log = logger::L(ctx);
  for (const auto& raw : records) {
    const std::string record(TrimSpace(raw));
    log.Debugf("txt %s (%s)", record, Name);
    auto parsed = ParseSeedRecord(record);
    if (!parsed) {
      log.Warnf("Skipping corrupted entry %s (%s)", record, std::string(parsed.error()));
      continue;
    }
    PrimaryKolvas[parsed->Index] = std::move(parsed->Address);
    WSPorts[parsed->Index] = parsed->WSPort;
  }
  for (int i = 0; i < kChatServers; ++i) {
    if (PrimaryKolvas[i].empty()) {
      log.Debugf("Primary kolva %d not found", i);
      return perror::Fail(perror::ERROR_GUARDIAN_PARSE, "Primary Kolva " + std::to_string(i) + " not found");
    }
  }
  // Reached only with all addresses present, so a partial list gets no hash.
  Hash = ListHash(Servers());
  log.Debugf("%s initialized", Name);
  return {};
}

perror::Result<> Seed::Init(const logger::Context& ctx, const SeedOptions& options) {
  const auto& log = logger::L(ctx);
  log.Debugf("Requesting TXT from %s", Name);
  std::vector<std::string> records;
  // The limit becomes a deadline in the seed's own thread, so the waits of several seeds overlap
  // instead of adding up.
  if (auto answer = options.lookup(Name, std::chrono::steady_clock::now() + options.timeout)) {
    records = std::move(*answer);
  } else {
    log.Errorf("Failed to query TXT of %s", Name);
    log.Debugf("%s", answer.error().Text());
  }
  // After a failed look-up the empty record list goes the same way and fails at index 0, which
  // leaves one error path for both cases.
  return SetKolvas(ctx, records);
}

void SeedResults::Put(std::string name) {
  {
    std::lock_guard lock(mu_);
    results_.push_back(std::move(name));
  }
  cv_.notify_one();
}

std::string SeedResults::Take() {
  std::unique_lock lock(mu_);
  // Waits without a limit, so InitSeeds relies on exactly one Put for each seed; a missing one
  // would block it for good.
  cv_.wait(lock, [this] { return !results_.empty(); });
  std::string name = std::move(results_.front());
  results_.pop_front();
  return name;
}

void InitSeed(const logger::Context& ctx, Seed& seed, SeedResults& results, const SeedOptions& options) {
  auto ok = seed.Init(ctx, options);
  if (!ok) logger::L(ctx).Debugf("Seed %s failed: %s", seed.Name, ok.error().Text());
  // Failure is reported too, to keep the count of results right. Success is left to the collecting
  // thread.
  results.Put(ok ? seed.Name : std::string());
}

perror::Result<ChatServers> Agree(const logger::Context& ctx, const std::vector<Seed>& seeds) {
  const auto& log = logger::L(ctx);
  const auto successes = std::count_if(seeds.begin(), seeds.end(), [](const Seed& s) { return s.Success; });
  if (successes < kAgreeingSeeds) {
    log.Errorf("Too few Seeds initialized. It is not enough to continue");
    return perror::Fail(perror::ERROR_GUARDIANS, "Too few Seeds initialized");
  }
  std::map<std::string, int> counts;
  for (const auto& s : seeds) {
    if (!s.Success) continue;
    // Returns as soon as a hash is counted twice. With hashes A, B, B, A the third seed's list
    // wins, because B reaches two first.
    if (++counts[s.Hash] == kAgreeingSeeds) {
      log.Debug("At least two valid Seeds Found");
      log.Debugf("Initialized %d Seeds", static_cast<int>(seeds.size()));
      return s.Servers();
    }
  }
  return perror::Fail(perror::ERROR_GUARDIANS, "Failed to find at least three same config host.txt files on the Seeds");
}

perror::Result<> InitSeeds(const logger::Context& ctx, const SeedOptions& options) {
  const auto& log = logger::L(ctx);
  Seeds.set({});
  ChatLists.Clear();

  if (auto cached = CheckCache(ctx, options.now)) {
    ChatLists.SetPrimary(*cached);
    log.Debug("KOLVA initialized from the Cache File");
    return {};
  }

  // Each thread writes only its own record; a record is read once its
  // thread has put its result, and every thread is joined before return.
  std::vector<Seed> seeds = SeedRecords(ctx, chat::config::SEEDS.get());
  SeedResults results;
  std::vector<std::thread> threads;
  // The threads keep references to these elements, so the vector must not grow or be moved before
  // the join.
  for (auto& seed : seeds) {
    try {
      threads.emplace_back([&ctx, &seed, &results, &options] { InitSeed(ctx, seed, results, options); });
    } catch (const std::exception& e) {
      log.Errorf("Failed to start the thread of seed %s: %s", seed.Name, std::string(e.what()));
      // Stands in for the report of the thread that did not start; without it the loop below would
      // wait for a result that never comes.
      results.Put({});
    }
  }
  for (size_t i = 0; i < seeds.size(); ++i) {
    const std::string name = results.Take();
    if (name.empty()) continue;
    // Other threads may still be filling their records, but they leave Name alone. SeedRecords has
    // dropped repeats, so a name finds one record.
    const auto seed = std::find_if(seeds.begin(), seeds.end(), [&](const Seed& s) { return s.Name == name; });
    if (seed == seeds.end()) continue;
    seed->Success = true;
    log.Debugf("Seed %s Added", name);
  }
  for (auto& t : threads) t.join();
  Seeds.set(seeds);

  auto agreed = Agree(ctx, seeds);
  if (!agreed) return perror::Fail(agreed.error());
  // The lists are in force before the cache is written, and the outcome of the save is not part of
  // the result.
  ChatLists.SetPrimary(*agreed);
  SaveCache(ctx, *agreed);
  return {};
}

perror::Result<> InitChatLists(const logger::Context& ctx, const SeedOptions& options) {
  if (config::USE_LOCAL_KOLVAS.load()) {
    // ChatServersReachable then turns chat commands away for want of an address.
    ChatLists.Clear();
    return {};
  }
  logger::L(ctx).Debug("Initializing Chat Seeds");
  return InitSeeds(ctx, options);
}

}  // namespace bd::chatkolva
