/*
 * Runs server discovery against local HTTPS guardians: a usable cache is taken first, otherwise
 * the guardians are asked and a list wins once three of them agree on its hash. A test calls
 * Start, which makes the certificates, the servers and the options, then ServeAll or Serve to set
 * the lists, and then Discover for the whole path. Other tests call Guardian's ReadURL or Init
 * directly, because Discover drops single failures and reports only the outcome of the vote. The
 * cache lies under the fixture's temporary root, so a list written by one Discover is found by the
 * next one in the same test.
 */
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/kolva/guardians.h"
#include "tests/support/log_context.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_guardians.h"

namespace bd::kolva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using ::bd::testlog::kCtx;
constexpr uint16_t kCoin = 6;

// Position i holds the address ending in i + 1, the same numbering by server index that the parsed
// lists use.
AddressList ServerAddresses(const std::string& base) {
  AddressList list;
  for (int i = 0; i < 25; ++i) list.push_back(base + std::to_string(i + 1) + ":443");
  return list;
}

// Guardians on 127.0.0.1 with certificates of a test authority that the
// wallet's options trust; certificate checks stay on.
class Guardians : public ::testing::Test {
 protected:
  // The authority has to come first, since its certificate goes to the servers and its CA file to
  // the options. A failed ASSERT here leaves only Start, not the calling test.
  void Start(int count) {
    auto ca = testnet::MakeTestCA(root_.path());
    ASSERT_TRUE(ca) << ca.error().Text();
    ca_ = *ca;
    auto started = testnet::TestGuardians::Start(count, {ca_.certFile, ca_.keyFile});
    ASSERT_TRUE(started) << started.error().Text();
    guardians_ = std::move(*started);
    options_.caFile = ca_.caFile;
    options_.timeout = 60s;
    // By default no host name resolves. The usual lists hold IPv4 addresses and need no lookup; a
    // test with names in its list sets its own resolver.
    options_.resolve = [](const std::string&, Deadline) { return std::optional<std::string>(); };
  }

  // Gives all running guardians the same list. A test that wants one to differ calls Serve for it
  // afterwards, which replaces that guardian's list.
  void ServeAll(const AddressList& primary, const AddressList& backup) {
    for (size_t g = 0; g < guardians_->Hosts().size(); ++g) {
      guardians_->Serve(static_cast<int>(g), kCoin, testnet::GuardianListText(primary, backup));
    }
  }

  perror::Result<GuardianList> Discover(std::vector<std::string> hosts) {
    return DiscoverServers(kCtx, kCoin, hosts, options_);
  }

  static std::string Message(const perror::Error& e) { return e.AsCoded().Message; }

  testnet::TempRoot root_;
  testnet::TestCA ca_;
  // Members are destroyed in reverse order, so the guardians go before root_, the directory that
  // holds their certificate files.
  std::unique_ptr<testnet::TestGuardians> guardians_;
  GuardianOptions options_;
  const AddressList primary_ = ServerAddresses("10.0.0.");
  const AddressList backup_ = ServerAddresses("10.1.0.");
};

TEST_F(Guardians, NoGuardiansConfiguredIsTooFew) {
  // A guardian is running but is not named in the hosts; the request count of 0 shows that it was
  // not contacted.
  Start(1);
  auto got = Discover({});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().CodeOr(0), 4165);
  EXPECT_EQ(Message(got.error()), "Too few Guardians initialized");
  EXPECT_EQ(guardians_->Requests(0), 0);
}

TEST_F(Guardians, TwoAgreeingGuardiansAreTooFew) {
  Start(2);
  ServeAll(primary_, backup_);
  auto got = Discover(guardians_->Hosts());
  ASSERT_FALSE(got);
  EXPECT_EQ(Message(got.error()), "Too few Guardians initialized");
  // A failed discovery must leave no cache, or the next start would accept a list that lacked the
  // three votes.
  EXPECT_FALSE(fs::exists(CachePath(CachePrefix(kCoin))));
}

TEST_F(Guardians, ThreeAgreeingGuardiansGiveTheListAndWriteTheCache) {
  Start(3);
  AddressList backup = backup_;
  backup[9] = "";  // a missing backup stays empty
  ServeAll(primary_, backup);
  auto got = Discover(guardians_->Hosts());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Primary, primary_);
  EXPECT_EQ(got->Backup, backup);

  // The next start-up takes the cache and asks nobody.
  auto again = Discover(guardians_->Hosts());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Backup, backup);
  // The count is still one request per guardian after two discoveries, so the second answer came
  // from the cache, with the empty backup entry preserved.
  for (int g = 0; g < 3; ++g) EXPECT_EQ(guardians_->Requests(g), 1);
}

TEST_F(Guardians, ThreeGuardiansOneLyingInABackupDoNotAgree) {
  Start(3);
  ServeAll(primary_, backup_);
  AddressList other = backup_;
  // Only the last backup entry differs. The vote is then two against one, which also shows that
  // the hash covers Backup up to its end.
  other[24] = "10.66.0.1:443";
  guardians_->Serve(1, kCoin, testnet::GuardianListText(primary_, other));
  auto got = Discover(guardians_->Hosts());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().CodeOr(0), 4165);
  EXPECT_EQ(Message(got.error()), "Failed to find at least three same config host.txt files on the Guardians");
}

TEST_F(Guardians, FourGuardiansTheFirstLyingTheOtherThreeWin) {
  Start(4);
  ServeAll(primary_, backup_);
  // Guardian 0 is alone with its list and the other three still reach three votes, so the first
  // answer has no precedence.
  guardians_->Serve(0, kCoin, testnet::GuardianListText(ServerAddresses("10.66.0."), backup_));
  auto got = Discover(guardians_->Hosts());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Primary, primary_);
}

TEST_F(Guardians, AgreementTakesTheListOfTheGuardianThatMadeTheThirdVote) {
  // Records as the threads leave them: the lists of the same hash are equal
  // by construction, so the record is told apart by a field the hash does
  // not cover.
  std::vector<Guardian> records(5);
  for (int g = 0; g < 5; ++g) {
    records[g].Name = "g" + std::to_string(g);
    records[g].Success = g != 1;
    records[g].PrimaryKolvas = ServerAddresses("10." + std::to_string(g) + ".0.");
    records[g].Hash = g == 0 ? "liar" : "same";
  }
  // Counting in index order, g0 has one vote for its own hash and g1 is passed over as failed. The
  // shared hash gets its first vote from g2, its second from g3 and its third from g4, so the
  // expected addresses start with 10.4.0.
  auto got = Agree(kCtx, records);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Primary, records[4].PrimaryKolvas) << "g2, g3 and g4 agree; g1 failed";
}

TEST_F(Guardians, GuardianNamedTwiceCountsOnce) {
  Start(2);
  ServeAll(primary_, backup_);
  auto hosts = guardians_->Hosts();
  // Three host entries but two different guardians. Counting the repeated one again would give
  // three votes for one list.
  hosts.push_back(hosts[0]);
  auto got = Discover(hosts);
  ASSERT_FALSE(got);
  EXPECT_EQ(Message(got.error()), "Too few Guardians initialized");
  EXPECT_EQ(guardians_->Requests(0), 1);
}

TEST_F(Guardians, FailingGuardiansDropOutAndTheRestStillCount) {
  // Guardians 0 to 2 are made to fail in three ways, which leaves exactly the three agreeing votes
  // that are needed.
  Start(6);
  ServeAll(primary_, backup_);
  // Server 7 only as a backup: this guardian's list is unusable.
  std::string text;
  for (int i = 0; i < 25; ++i) {
    // The entries of primary_ already end in :443, so only the blank and the record are added.
    text += primary_[i] + " " + std::to_string(i) + "-0-0-" + (i == 7 ? "M" : "P") + "\n";
  }
  guardians_->Serve(0, kCoin, text);
  guardians_->SetStatus(1, 503);
  guardians_->Serve(2, kCoin, "");  // an empty list
  auto got = Discover(guardians_->Hosts());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Primary, primary_);

  // Each failure on its own, as the guardian's thread sees it.
  Guardian unusable{.Name = guardians_->Hosts()[0]};
  // Init covers the request and the parsing, so an unusable list shows up here as 4166, while a
  // failed request below is 4164.
  auto parsed = unusable.Init(kCtx, kCoin, options_);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().CodeOr(0), 4166);
  EXPECT_EQ(Message(parsed.error()), "Faield to parse guardian config: " + unusable.Name);

  Guardian refusing{.Name = guardians_->Hosts()[1]};
  auto status = refusing.ReadURL("/coin6.txt", options_);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().CodeOr(0), 4164);
  EXPECT_EQ(Message(status.error()), "Invalid Status Code for " + refusing.Name + " : 503");

}

// The limits of these cases are longer than every time-out of the HTTP
// library itself (5 s for a read), so that the wallet's limit, not one of
// those, is seen to end the exchange; what is slow is slower than the
// limit by minutes.
constexpr auto kLimit = 6s;

TEST_F(Guardians, SlowGuardianIsCutAtTheTimeLimit) {
  Start(1);
  ServeAll(primary_, backup_);
  guardians_->SetDelay(0, 10min);
  options_.timeout = kLimit;
  Guardian slow{.Name = guardians_->Hosts()[0]};
  const auto start = std::chrono::steady_clock::now();
  auto got = slow.ReadURL("/coin6.txt", options_);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().CodeOr(0), 4164);
  // rfind with position 0 tests for a prefix; the reason that follows it is left open and printed
  // if the check fails.
  EXPECT_EQ(Message(got.error()).rfind("Request to Guardian failed https://" + slow.Name + "/coin6.txt: ", 0), 0u)
      << Message(got.error());
  EXPECT_GE(took, kLimit);
  // The upper bound is loose for busy machines, yet far below the delay of 10 minutes.
  EXPECT_LT(took, 60s);
}

TEST_F(Guardians, TricklingGuardianIsCutAtTheTimeLimitOfTheWholeExchange) {
  Start(1);
  ServeAll(primary_, backup_);
  // Every read is within the limit, the whole list takes many minutes.
  guardians_->SetTrickle(0, 1s);
  options_.timeout = kLimit;
  Guardian slow{.Name = guardians_->Hosts()[0]};
  const auto start = std::chrono::steady_clock::now();
  auto got = slow.ReadURL("/coin6.txt", options_);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().CodeOr(0), 4164);
  EXPECT_GE(took, kLimit);
  EXPECT_LT(took, 60s);

  // Without the trickle the same Guardian object reads the list, so the failure came from the pace
  // and not from the address or the certificate.
  guardians_->SetTrickle(0, 0ms);
  options_.timeout = 60s;
  EXPECT_TRUE(slow.ReadURL("/coin6.txt", options_));
}

TEST_F(Guardians, CertificateOfAnotherAuthorityIsRefused) {
  Start(1);
  ServeAll(primary_, backup_);
  // The second authority gets its own directory so that its files cannot overwrite those of the
  // first, which are needed again below.
  const fs::path elsewhere = root_.path() / "other";
  fs::create_directory(elsewhere);
  auto other = testnet::MakeTestCA(elsewhere);
  ASSERT_TRUE(other);
  options_.caFile = other->caFile;
  Guardian g{.Name = guardians_->Hosts()[0]};
  auto got = g.ReadURL("/coin6.txt", options_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().CodeOr(0), 4164);

  // With the right authority the same request succeeds, so the refusal above was due to the CA
  // file alone.
  options_.caFile = ca_.caFile;
  EXPECT_TRUE(g.ReadURL("/coin6.txt", options_));
}

TEST_F(Guardians, UnusableCacheLeadsToTheGuardiansWhichRewriteIt) {
  Start(3);
  ServeAll(primary_, backup_);
  const fs::path cache = CachePath(CachePrefix(kCoin));
  // The file has 50 lines, one short of the 51 a cache must have. The temporary stream is closed
  // at the end of this statement, before Discover reads the file.
  std::ofstream(cache) << std::string(50, '\n');
  auto got = Discover(guardians_->Hosts());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(guardians_->Requests(0), 1);

  // Reading the cache directly shows that the discovery replaced the bad file with the agreed
  // list.
  auto cached = CheckCache(kCtx, CachePrefix(kCoin), options_.now);
  ASSERT_TRUE(cached) << cached.error().Text();
  EXPECT_EQ(cached->Primary, primary_);
}

TEST_F(Guardians, HostNamesInAListGoThroughTheInjectedResolver) {
  Start(3);
  AddressList named = primary_;
  named[0] = "kolva0.example:443";
  ServeAll(named, backup_);
  // Atomic because the guardians' lists are handled on their own threads.
  std::atomic<int> lookups{0};
  options_.resolve = [&](const std::string& host, Deadline) -> std::optional<std::string> {
    ++lookups;
    if (host == "kolva0.example") return "192.0.2.10";
    return std::nullopt;
  };
  auto got = Discover(guardians_->Hosts());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Primary[0], "192.0.2.10:443");
  // One named entry in each of three lists makes three lookups; the answers are not shared between
  // guardians.
  EXPECT_EQ(lookups.load(), 3);
}

}  // namespace
}  // namespace bd::kolva
