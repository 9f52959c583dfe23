/*
 * Runs the wallet's pown and detect through an installed InProcessTransport and compares two
 * views: what the servers' ledgers hold afterwards, and the verdict string left on the coins. The
 * fixture builds network, transport and guard in that order, then points the global server list at
 * the network. Held seeds coins, Pown sends them, and Moved reads the ledger directly, past the
 * transport, so a behaviour cannot colour what it reports.
 */
#include "tests/support/in_process_transport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "internal/brisel/brisel.h"
#include "internal/config/config.h"
#include "internal/kolva/detect.h"
#include "internal/kolva/kolva_list.h"
#include "internal/kolva/pown.h"
#include "internal/kolva/servant.h"
#include "internal/wallets/wallet.h"
#include "tests/support/log_context.h"
#include "tests/support/service_commands.h"
#include "tests/support/temp_root.h"

// The wallet's agents against the in-process network through the installed
// transport: each behaviour applies and answers what it says, to the
// commands that move coins only, and a dead process reaches no server.
namespace bd::testnet {
namespace {

using testlog::kCtx;

class InProcessTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::COIN_ID = 6;
    config::ENCRYPTION_DISABLED = false;
    root_ = std::make_unique<TempRoot>();
    ASSERT_TRUE(wallets::Init(kCtx));
    auto net = Network::Start(Options{.inProcess = true});
    ASSERT_TRUE(net) << net.error().Text();
    net_ = std::move(*net);
    RegisterServiceCommands(*net_);
    transport_ = std::make_unique<InProcessTransport>(*net_);
    // The transport refers to *net_ and the guard to the transport, so they are made in this
    // order; the members are declared in it too, which destroys them in reverse.
    carried_ = std::make_unique<kolva::ScopedTransport>(*transport_);
    kolva::KolvaList.UsePrivateList(net_->Addresses());
    // Servers must be active to be asked at all; AnExcludedServerIsNeverAsked switches one off
    // again.
    kolva::KolvaList.ActivateAll();
  }
  // The server list is global, so it is emptied for the next test. The guard goes while the
  // transport it installed still exists.
  void TearDown() override {
    kolva::KolvaList.SetLists({}, {});
    carried_.reset();
  }

  // Coins every server holds under their numbers, proposing new ones.
  std::vector<brisel::Brisel> Held(int count) {
    std::vector<brisel::Brisel> coins;
    for (int k = 0; k < count; ++k) {
      brisel::Brisel c = brisel::NewFromData(6, 1, 0x700 + static_cast<uint32_t>(k), "");
      EXPECT_TRUE(c.GenerateMyPans());
      // The first proposals become the coin's current numbers and are seeded; the second
      // GenerateMyPans then makes different proposals. Without it old and new numbers would be
      // equal and Moved could not tell them apart.
      c.SetAns(c.Pans);
      EXPECT_TRUE(net_->Seed(c.Denomination, c.Sn, c.Ans));
      EXPECT_TRUE(c.GenerateMyPans());
      coins.push_back(c);
    }
    return coins;
  }
  // Whether server `i` holds the coin under its proposed number (the pown
  // applied) rather than under its old one.
  bool Moved(int i, const brisel::Brisel& c) {
    const auto held = net_->LedgerOf(i).Get(c.Denomination, c.Sn);
    EXPECT_TRUE(held);
    // Needs the coin as it was sent: with proposals generated anew since, the comparison would
    // fail even for a pown that was applied.
    return held && *held == c.Pans[i];
  }
  // Works on its own copy and returns it, since the verdicts are written into the coins.
  std::vector<brisel::Brisel> Pown(std::vector<brisel::Brisel> coins) {
    (void)kolva::Pown(kolva::NewServant(nullptr)).Run(kCtx, coins);
    return coins;
  }

  std::unique_ptr<TempRoot> root_;
  std::unique_ptr<Network> net_;
  std::unique_ptr<InProcessTransport> transport_;
  std::unique_ptr<kolva::ScopedTransport> carried_;
};

TEST_F(InProcessTransportTest, EachBehaviourAppliesAndAnswersWhatItSays) {
  struct Expected {
    bool firstMoved, secondMoved;
    char firstVerdict, secondVerdict;
  };
  auto expected = [](Behaviour b) -> Expected {
    switch (b) {
      case Behaviour::Answers: return {true, true, 'p', 'p'};
      case Behaviour::Refuses: return {false, false, 'f', 'f'};
      case Behaviour::FailsOneCoin: return {false, true, 'f', 'p'};
      // The case where ledger and verdict disagree: the server took the new number, yet the wallet
      // saw no answer.
      case Behaviour::AnswersLate: return {true, true, 'n', 'n'};
      case Behaviour::NeverReceives: return {false, false, 'n', 'n'};
      // Still active in the server list, so it is asked and gives 'n', not the 'u' of an excluded
      // server.
      case Behaviour::Down: return {false, false, 'n', 'n'};
    }
    return {};
  };
  // Behaviours go round in sixes: server 0 Answers, 1 Refuses, 5 Down, 6 Answers again. With 25
  // servers each behaviour is met at least four times.
  for (int i = 0; i < kServers; ++i) transport_->Set(i, kBehaviours[i % kBehaviours.size()]);
  const auto coins = Pown(Held(2));
  for (int i = 0; i < kServers; ++i) {
    const Behaviour b = transport_->Of(i);
    const Expected e = expected(b);
    SCOPED_TRACE(std::string("server ") + std::to_string(i) + " " + BehaviourName(b));
    EXPECT_EQ(Moved(i, coins[0]), e.firstMoved);
    EXPECT_EQ(Moved(i, coins[1]), e.secondMoved);
    EXPECT_EQ(coins[0].GetPownString()[i], e.firstVerdict);
    EXPECT_EQ(coins[1].GetPownString()[i], e.secondVerdict);
  }
}

TEST_F(InProcessTransportTest, ABehaviourNeverChangesWhatAServerTells) {
  // Down is left out because it refuses detects as well.
  for (Behaviour b : {Behaviour::Refuses, Behaviour::FailsOneCoin, Behaviour::AnswersLate,
                      Behaviour::NeverReceives}) {
    SCOPED_TRACE(BehaviourName(b));
    transport_->SetAll(b);
    // The same serial numbers are seeded anew in each round, with fresh numbers.
    auto coins = Held(2);
    auto out = kolva::Detect(kolva::NewServant(nullptr)).Run(kCtx, coins);
    ASSERT_TRUE(out);
    for (const auto& c : coins) EXPECT_EQ(c.GetPownString(), std::string(kServers, 'p'));
  }
}

TEST_F(InProcessTransportTest, ADeadProcessReachesNoServer) {
  transport_->Cut(true);
  const auto coins = Pown(Held(1));
  transport_->Cut(false);
  for (int i = 0; i < kServers; ++i) {
    EXPECT_FALSE(Moved(i, coins[0])) << "server " << i;
    // One request counted though nothing was applied: the count is raised before the cut is looked
    // at. It also shows that a time-out brings no second request.
    EXPECT_EQ(transport_->Asked()[i], 1) << "server " << i;
  }
  EXPECT_EQ(coins[0].GetPownString(), std::string(kServers, 'n'));
}

TEST_F(InProcessTransportTest, AnExcludedServerIsNeverAsked) {
  kolva::KolvaList.SetActive(3, false);
  const auto coins = Pown(Held(1));
  EXPECT_EQ(transport_->Asked()[3], 0);
  EXPECT_EQ(coins[0].GetPownString()[3], 'u');
  EXPECT_FALSE(Moved(3, coins[0]));
  // Server 4 is the control: it shows that the pown did run and that the count of 0 above comes
  // from the exclusion.
  EXPECT_EQ(transport_->Asked()[4], 1);
  EXPECT_TRUE(Moved(4, coins[0]));
  transport_->ResetAsked();
  EXPECT_EQ(transport_->Asked()[4], 0);
}

TEST_F(InProcessTransportTest, AGuardPutsBackTheTransportBeforeIt) {
  EXPECT_EQ(kolva::InstalledTransport(), transport_.get());
  {
    InProcessTransport other(*net_);
    // Declared after `other`, so it is destroyed first and never leaves a destroyed transport
    // installed.
    kolva::ScopedTransport inner(other);
    EXPECT_EQ(kolva::InstalledTransport(), &other);
  }
  EXPECT_EQ(kolva::InstalledTransport(), transport_.get());
  // TearDown resets the guard again, which does nothing on an empty pointer.
  carried_.reset();
  EXPECT_EQ(kolva::InstalledTransport(), nullptr);
}

}  // namespace
}  // namespace bd::testnet
