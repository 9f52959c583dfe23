#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "internal/chatkolva/server_lists.h"
#include "internal/chatkolva/txt_lookup.h"
#include "internal/config/guarded.h"
#include "internal/listfile/cache.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// Discovery of the chat servers: each seed host publishes the 25 servers'
// addresses as DNS TXT records, and a list is believed when two seeds
// publish the very same one, so that one seed that lies, is out of date or
// is down can neither steer nor stop the chat editions. The agreed list is
// cached for seven days (chat_cache.h).
namespace bd::chatkolva {

// The whole look-up of one seed, the TCP retry of a long answer included.
inline constexpr std::chrono::milliseconds kSeedLookupTimeout{5000};
// Seeds that must publish the same list.
inline constexpr int kAgreeingSeeds = 2;

// How the seeds are asked; tests shorten the time limit and inject the
// look-up and the cache's clock.
struct SeedOptions {
  std::chrono::milliseconds timeout = kSeedLookupTimeout;
  TxtLookup lookup = SystemTxtLookup();
  listfile::WallClock now = listfile::SystemClock();
};

// One seed host during one discovery.
struct Seed {
  std::string Name;
  bool Success = false;  // set by InitSeeds when Init delivered a complete list
  std::array<std::string, kChatServers> PrimaryKolvas;  // "" until a valid record for i is seen
  std::array<int, kChatServers> WSPorts{};
  std::string Hash;  // ListHash of the complete list, "" until then

  // Looks up the seed's TXT records and parses them: every record that
  // breaks a rule is skipped with the warning "Skipping corrupted entry %s
  // (<reason>)", a later valid record for an index replaces an earlier one.
  // 4166 "Primary Kolva <i> not found" for the first index without a valid
  // record (index 0 when the look-up failed).
  perror::Result<> Init(const logger::Context& ctx, const SeedOptions& options);
  // The parsing part of Init, for the records of one answer.
  perror::Result<> SetKolvas(const logger::Context& ctx, const std::vector<std::string>& records);

  ChatServers Servers() const;
};

// The digest by which seeds' lists are compared: SHA-1 (40 lowercase hex
// digits) over "address:ws-port" of every server in index order, each piece
// followed by a line feed. No piece holds a line feed, so two different
// lists never give the same text: joined without a separator,
// "1.2.3.4:5:844" + "31.2.3.5:6" and "1.2.3.4:5:8443" + "1.2.3.5:6" would.
std::string ListHash(const ChatServers& servers);

// The results of the look-up threads: each puts its seed's name when the
// seed succeeded, else an empty text.
class SeedResults {
 public:
  void Put(std::string name);
  std::string Take();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> results_;
};

// The body of one look-up thread: Init of the seed, then its result.
void InitSeed(const logger::Context& ctx, Seed& seed, SeedResults& results, const SeedOptions& options);

// The agreed list: walking the successful seeds in order, the list of the
// first seed whose hash has then been counted twice. 4165 "Too few Seeds
// initialized" with fewer than two successful seeds, 4165 "Failed to find at
// least three same config host.txt files on the Seeds" when no two agree.
perror::Result<ChatServers> Agree(const logger::Context& ctx, const std::vector<Seed>& seeds);

// Start-up of the chat lists: every active entry excluded and 25 empty
// entries first, then the list of the cache while it is valid, else of the
// seeds of SEEDS (asked in parallel; a name given twice is asked once),
// whose agreed list then replaces the cache. On an error the lists keep 25
// empty entries. Runs once, before any chat request or the chat monitor.
perror::Result<> InitSeeds(const logger::Context& ctx, const SeedOptions& options = {});

// The chat lists at start-up, after the coin servers' list: with the
// private list (USE_LOCAL_KOLVAS) 25 empty entries and no look-up, else
// InitSeeds, whose error is the start-up error to keep.
perror::Result<> InitChatLists(const logger::Context& ctx, const SeedOptions& options = {});

// The records of the last discovery through the seeds (empty when the cache
// served).
inline config::Guarded<std::vector<Seed>> Seeds;

}  // namespace bd::chatkolva
