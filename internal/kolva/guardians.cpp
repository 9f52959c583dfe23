/*
 * Finds the server list for a coin id, from the cache if it has one and otherwise from the
 * guardians. AskGuardians runs Guardian::Init for each distinct host in a thread of its own, which
 * downloads the list with ReadURL and fills the record's tables and hash with SetKolvas. Once all
 * threads are joined, Agree accepts a list only when three successful guardians have the same
 * hash. DiscoverServers then saves that list to the cache.
 */
#include "internal/kolva/guardians.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <httplib.h>

namespace bd::kolva {

namespace {

// A guardian's list is a few kilobytes; a host that sends more is not a
// guardian, and its body is not kept.
constexpr size_t kMaxGuardianBody = 1 << 20;
constexpr int kAgreeingGuardians = 3;

// Stops a client whose exchange outlives its time: the per-operation time-outs
// of the client bound each read, not the whole exchange, and a host that
// trickles its answer byte by byte would hold the start-up for ever.
class ExchangeDeadline {
 public:
  // The object must not outlive the client, which the thread holds by reference.
  ExchangeDeadline(httplib::Client& client, std::chrono::milliseconds limit)
      : thread_([this, &client, limit] {
          std::unique_lock lock(mu_);
          // The wait gives false only when the limit has passed and the exchange is still not
          // done. Stopping the client then makes the blocked request return with an error.
          if (!cv_.wait_for(lock, limit, [this] { return done_; })) client.stop();
        }) {}
  ~ExchangeDeadline() {
    {
      // The flag is set under the lock so that the change cannot fall between the thread's test of
      // it and its going to sleep, where the wake-up would be lost.
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    // After the join the thread can no longer touch the client, which the caller is then free to
    // destroy.
    thread_.join();
  }
  ExchangeDeadline(const ExchangeDeadline&) = delete;
  ExchangeDeadline& operator=(const ExchangeDeadline&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;  // last: it starts once the members above exist
};

std::string Lowercase(std::string s) {
  // The parameter is unsigned because tolower is undefined for negative values, which a plain char
  // may hold.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

perror::Result<std::string> Guardian::ReadURL(const std::string& path, const GuardianOptions& options) const {
  const std::string url = "https://" + Name + path;
  const auto failed = [&](const std::string& why) {
    return perror::Fail(perror::ERROR_HTTP_REQUEST, "Request to Guardian failed " + url + ": " + why);
  };
  // AskGuardians runs this in a thread, where an escaping exception would end the whole process;
  // here it becomes an ordinary failure of one guardian.
  try {
    httplib::Client client("https://" + Name);
    if (!client.is_valid()) return failed("invalid host");
    client.enable_server_certificate_verification(true);
    if (!options.caFile.empty()) client.set_ca_cert_path(options.caFile.c_str());
    client.set_connection_timeout(options.timeout);
    client.set_read_timeout(options.timeout);
    client.set_write_timeout(options.timeout);

    std::string body;
    bool tooLarge = false;
    const auto receive = [&](const char* data, size_t length) {
      // Tested before appending, so the body never grows past 1048576 bytes. Returning false
      // cancels the download.
      if (body.size() + length > kMaxGuardianBody) {
        tooLarge = true;
        return false;
      }
      body.append(data, length);
      return true;
    };
    // The inner scope ends the deadline as soon as the request returns, so its thread is joined
    // before the result is looked at.
    httplib::Result res = [&] {
      ExchangeDeadline deadline(client, options.timeout);
      return client.Get(path, receive);
    }();
    // Must come before the test of the result: a cancelled download also counts as a failed
    // request, and the real cause would be hidden.
    if (tooLarge) return failed("body larger than " + std::to_string(kMaxGuardianBody) + " bytes");
    if (!res) return failed(httplib::to_string(res.error()));
    if (res->status != 200) {
      return perror::Fail(perror::ERROR_HTTP_REQUEST,
                          "Invalid Status Code for " + Name + " : " + std::to_string(res->status));
    }
    return body;
  } catch (const std::exception& e) {
    return failed(e.what());
  }
}

perror::Result<> Guardian::SetKolvas(const logger::Context& ctx, const std::string& body,
                                     const GuardianOptions& options) {
  // Name resolution gets a fresh allowance, counted from here and not from the start of the
  // download, so a guardian can take up to about twice the time-out.
  const Deadline deadline = std::chrono::steady_clock::now() + options.timeout;
  auto list = ParseGuardianList(ctx, body, options.resolve, deadline);
  if (!list) return perror::Fail(list.error());
  // The record is changed only after the whole list has parsed, so its tables and hash always
  // belong together.
  PrimaryKolvas = std::move(list->Primary);
  BackupKolvas = std::move(list->Backup);
  Hash = ListHash(PrimaryKolvas, BackupKolvas);
  return {};
}

perror::Result<> Guardian::Init(const logger::Context& ctx, uint16_t coinID, const GuardianOptions& options) {
  auto body = ReadURL("/coin" + std::to_string(coinID) + ".txt", options);
  if (!body) return perror::Fail(body.error());
  if (auto parsed = SetKolvas(ctx, *body, options); !parsed) {
    logger::L(ctx).Debugf("Failed to parse guardian %s: %s", Name, parsed.error().Text());
    return perror::Fail(perror::ERROR_GUARDIAN_PARSE, "Faield to parse guardian config: " + Name);
  }
  return {};
}

std::vector<Guardian> AskGuardians(const logger::Context& ctx, const std::vector<std::string>& hosts,
                                   uint16_t coinID, const GuardianOptions& options) {
  std::vector<Guardian> guardians;
  std::set<std::string> seen;
  for (const auto& host : hosts) {
    // Host names do not tell case apart: the same guardian twice is one witness.
    if (!seen.insert(Lowercase(host)).second) {
      logger::L(ctx).Debugf("Guardian %s is configured more than once; it is asked once", host);
      continue;
    }
    guardians.push_back(Guardian{.Name = host});
  }

  // Each thread writes only its own record; the records are read after join.
  std::vector<std::thread> threads;
  // The list of guardians is complete before the first thread starts. The threads hold references
  // to its elements, and adding another could move them.
  for (auto& g : guardians) {
    try {
      threads.emplace_back([&ctx, &g, coinID, &options] {
        auto ok = g.Init(ctx, coinID, options);
        if (!ok) logger::L(ctx).Debugf("Guardian %s failed: %s", g.Name, ok.error().Text());
        g.Success = ok.has_value();
      });
    } catch (const std::exception& e) {
      // The guardians already being asked carry on. Letting the exception out would destroy
      // running threads that were not joined, which ends the process.
      logger::L(ctx).Errorf("Failed to start the thread of guardian %s: %s", g.Name, std::string(e.what()));
    }
  }
  // The threads use the context, the options and the records by reference, so none may still run
  // when this returns.
  for (auto& t : threads) t.join();
  return guardians;
}

perror::Result<GuardianList> Agree(const logger::Context& ctx, const std::vector<Guardian>& guardians) {
  const auto successes = std::count_if(guardians.begin(), guardians.end(), [](const Guardian& g) { return g.Success; });
  if (successes < kAgreeingGuardians) {
    logger::L(ctx).Errorf("Too few Guardians initialized. It is not enough to continue");
    return perror::Fail(perror::ERROR_GUARDIANS, "Too few Guardians initialized");
  }
  std::map<std::string, int> counts;
  for (const auto& g : guardians) {
    if (!g.Success) continue;
    // Returns at the third equal hash: for hashes A, B, A, A the count of A reaches 3 at the
    // fourth guardian. Its tables stand for all three, since equal hashes mean equal entries.
    if (++counts[g.Hash] == kAgreeingGuardians) return GuardianList{g.PrimaryKolvas, g.BackupKolvas};
  }
  // Enough guardians answered but no three agree, as with hashes A, A, B, B.
  return perror::Fail(perror::ERROR_GUARDIANS, "Failed to find at least three same config host.txt files on the Guardians");
}

perror::Result<GuardianList> DiscoverServers(const logger::Context& ctx, uint16_t coinID,
                                             const std::vector<std::string>& hosts,
                                             const GuardianOptions& options) {
  const std::string prefix = CachePrefix(coinID);
  // A cached list is used without asking any guardian.
  if (auto cached = CheckCache(ctx, prefix, options.now)) {
    logger::L(ctx).Debug("KOLVA initialized from the Cache File");
    return cached;
  }
  auto agreed = Agree(ctx, AskGuardians(ctx, hosts, coinID, options));
  if (!agreed) return agreed;
  // Only an agreed list gets here, so a failed discovery leaves nothing new for the next start.
  SaveCache(ctx, prefix, agreed->Primary, agreed->Backup);
  return agreed;
}

}  // namespace bd::kolva
