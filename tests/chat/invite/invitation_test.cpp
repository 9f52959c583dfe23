#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "internal/chat/chatcoin/chatcoin.h"
#include "internal/chat/invite/invite.h"
#include "internal/chat/tarnelvaults/tarnelvaults.h"
#include "internal/config/config.h"
#include "internal/kolva/get_key.h"
#include "internal/kolva/kolva_list.h"
#include "internal/utils/utils.h"
#include "tests/chat/invite/key_fixtures.h"
#include "tests/chat/invite/two_installations.h"
#include "tests/support/log_capture.h"
#include "tests/support/log_context.h"
#include "tests/support/service_commands.h"
#include "tests/support/temp_root.h"
#include "tests/support/testnet.h"

// Whole invitations between two installations (two root folders, each with
// its own identity coin) through the local coin-server network: the inviter
// stores the key, the invited side fetches it and both end with the same
// secret, the invited side with the inviter's serial number too.
namespace bd::chat::invite {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;

using ::bd::testlog::kCtx;

// Hands out the given keys one per draw, and counts the draws.
struct Keys {
  std::vector<Key> keys;
  int draws = 0;
  KeySource Source() {
    return [this]() -> perror::Result<Key> {
      const Key k = keys.at(std::min<size_t>(static_cast<size_t>(draws), keys.size() - 1));
      ++draws;
      return k;
    };
  }
};

class Invitation : public TwoInstallations {
 protected:
  perror::Result<InviteResponse> InviteFrom(const Installation& in, std::string_view code) {
    Use(in);
    return Invite(kCtx, code);
  }
  perror::Result<InviteResponse> InviteFrom(const Installation& in, std::string_view code, Keys& keys) {
    Use(in);
    return Invite(kCtx, code, keys.Source());
  }
  perror::Result<InviteAcceptResponse> AcceptBy(const Installation& in, std::string_view code) {
    Use(in);
    return InviteAccept(kCtx, code);
  }

  // The given servers refuse connections.
  void Refuse(const std::vector<int>& servers) {
    for (int i : servers) {
      testnet::Faults f;
      f.refuse = true;
      net_->SetFaults(i, f);
    }
  }
  int TotalRequests() const {
    int n = 0;
    for (int i = 0; i < testnet::kServers; ++i) n += net_->Requests(i);
    return n;
  }
  // The key part in the last (unencrypted) request that reached server i:
  // after header and challenge, the key id, 16 zero bytes, denomination,
  // serial number, the 128-byte block, its offset and the part's length.
  Part PartPostedTo(int i) const {
    const testnet::Bytes raw = net_->LastRequest(i);
    const size_t body = 32 + 16;
    const size_t block = body + 16 + 16 + 1 + 4;
    if (raw.size() < block + 128 + 2 + 2) return {};
    const size_t offset = raw[block + 128];
    const size_t length = raw[block + 129];
    if (offset + length > 128) return {};
    return Part(raw.begin() + static_cast<std::ptrdiff_t>(block + offset),
                raw.begin() + static_cast<std::ptrdiff_t>(block + offset + length));
  }
  static std::string Message(const perror::Error& e) {
    return e.IsProgramError() ? e.AsProgramError()->Message : e.Text();
  }

};

TEST_F(Invitation, AnInvitationMadeOnOneInstallationIsAcceptedOnTheOther) {
  auto invited = InviteFrom(alice_, "");
  ASSERT_TRUE(invited) << invited.error().Text();
  // A fresh code: three and four symbols without I, L, O, 0 and 1.
  EXPECT_TRUE(std::regex_match(invited->Code, std::regex("[A-HJKMNP-Z2-9]{3}-[A-HJKMNP-Z2-9]{4}"))) << invited->Code;
  EXPECT_TRUE(std::regex_match(invited->Secret, std::regex("[0-9a-f]{32}"))) << invited->Secret;

  auto accepted = AcceptBy(bob_, invited->Code);
  ASSERT_TRUE(accepted) << accepted.error().Text();
  EXPECT_EQ(accepted->Sn, alice_.sn);
  EXPECT_EQ(accepted->Secret, invited->Secret);

  // Bob's own invitation gets a code and a key of its own.
  auto other = InviteFrom(bob_, "");
  ASSERT_TRUE(other) << other.error().Text();
  EXPECT_NE(other->Code, invited->Code);
  EXPECT_NE(other->Secret, invited->Secret);
  auto back = AcceptBy(alice_, other->Code);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->Sn, bob_.sn);
  EXPECT_EQ(back->Secret, other->Secret);
}

TEST_F(Invitation, QuartersDrawnOutOfOrderGiveTheSortedSecretOnBothSides) {
  Keys keys{{KeyOf({kC, kA, kD, kB})}};
  auto invited = InviteFrom(alice_, "K7M-2QXZ", keys);
  ASSERT_TRUE(invited) << invited.error().Text();
  EXPECT_EQ(invited->Code, "K7M-2QXZ");
  EXPECT_EQ(invited->Secret, kSecretABCD);
  // Server 0 got the zero part, then each quarter went to six servers in
  // ascending order.
  EXPECT_EQ(PartPostedTo(0), kZero);
  for (int i = 1; i < testnet::kServers; ++i) {
    EXPECT_EQ(PartPostedTo(i), i <= 6 ? kA : i <= 12 ? kB : i <= 18 ? kC : kD) << "server " << i;
  }

  auto accepted = AcceptBy(bob_, "K7M-2QXZ");
  ASSERT_TRUE(accepted) << accepted.error().Text();
  EXPECT_EQ(accepted->Secret, kSecretABCD);
  EXPECT_EQ(accepted->Sn, alice_.sn);
}

TEST_F(Invitation, FurtherFieldsOfTheCodePlayNoPart) {
  Keys keys{{KeyOf({kD, kC, kB, kA})}};
  auto invited = InviteFrom(alice_, "K7M-2QXZ-FIRST", keys);
  ASSERT_TRUE(invited) << invited.error().Text();
  EXPECT_EQ(invited->Code, "K7M-2QXZ-FIRST");  // returned as given
  for (const char* code : {"K7M-2QXZ", "K7M-2QXZ-OTHER", "K7M-2QXZ-A-B"}) {
    auto accepted = AcceptBy(bob_, code);
    ASSERT_TRUE(accepted) << code << ": " << accepted.error().Text();
    EXPECT_EQ(accepted->Secret, kSecretABCD) << code;
    EXPECT_EQ(accepted->Sn, alice_.sn) << code;
  }
  // The first two fields do matter.
  EXPECT_FALSE(AcceptBy(bob_, "K7M-2QXY-FIRST"));
}

TEST_F(Invitation, AKeyThatCouldNotBeRebuiltIsDrawnAgain) {
  Keys keys{{KeyOf({kA, kZero, kB, kC}), KeyOf({kA, kB, kA, kC}), KeyOf({kB, kD, kA, kC})}};
  auto invited = InviteFrom(alice_, "K7M-2QXZ", keys);
  ASSERT_TRUE(invited) << invited.error().Text();
  EXPECT_EQ(keys.draws, 3);
  EXPECT_EQ(invited->Secret, kSecretABCD);
  auto accepted = AcceptBy(bob_, "K7M-2QXZ");
  ASSERT_TRUE(accepted) << accepted.error().Text();
  EXPECT_EQ(accepted->Secret, kSecretABCD);
}

TEST_F(Invitation, ASourceThatNeverGivesAUsableKeyFailsWithoutPosting) {
  Keys keys{{KeyOf({kA, kA, kA, kA})}};
  auto invited = InviteFrom(alice_, "K7M-2QXZ", keys);
  ASSERT_FALSE(invited);
  EXPECT_EQ(invited.error().CodeOr(0), perror::ERROR_GENERATE_RANDOM);
  EXPECT_EQ(keys.draws, kMaxKeyDraws);
  EXPECT_EQ(TotalRequests(), 0);
}

TEST_F(Invitation, InviteErrorsReachTheCallerUnchanged) {
  const std::vector<int> thirteen{0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24};

  // Thirteen servers do not store their parts.
  Refuse(thirteen);
  auto refused = InviteFrom(alice_, "K7M-2QXZ");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().CodeOr(0), perror::ERROR_KOLVA_QUORUM);
  EXPECT_EQ(Message(refused.error()), "Not enough valid responses from the KOLVA servers");
  net_->ClearFaults();

  // Thirteen servers are not active: nothing is sent.
  for (int i : thirteen) kolva::KolvaList.SetActive(i, false);
  net_->ResetCounters();
  auto unhealthy = InviteFrom(alice_, "K7M-2QXZ");
  ASSERT_FALSE(unhealthy);
  EXPECT_EQ(unhealthy.error().CodeOr(0), perror::ERROR_KOLVA_QUORUM);
  EXPECT_EQ(Message(unhealthy.error()),
            "We can't proceed. Connections to the KOLVA are not healthy: npnpnpnpnpnpnpnpnpnpnpnpn");
  EXPECT_EQ(TotalRequests(), 0);
  kolva::KolvaList.ActivateAll();

  // No identity coin: its own error, and nothing is sent.
  fs::remove(alice_.root / chatcoin::kIDCoinFileName);
  Use(alice_);
  auto expected = tarnelvaults::GetMyIDCoin(kCtx);
  ASSERT_FALSE(expected);
  auto noCoin = InviteFrom(alice_, "K7M-2QXZ");
  ASSERT_FALSE(noCoin);
  EXPECT_EQ(noCoin.error().Text(), expected.error().Text());
  EXPECT_EQ(noCoin.error().CodeOr(0), expected.error().CodeOr(0));
  EXPECT_EQ(TotalRequests(), 0);

  // A code without a dash.
  auto badCode = InviteFrom(bob_, "K7M2QXZ");
  ASSERT_FALSE(badCode);
  EXPECT_EQ(badCode.error().CodeOr(0), perror::ERROR_INVALID_REGEX);
  EXPECT_EQ(Message(badCode.error()), "Invalid code");
}

// Twelve servers that store nothing leave thirteen that do; as long as
// every quarter is among them, the invited side still rebuilds the key.
TEST_F(Invitation, TwelveServersMissingStillLeaveAnAcceptableInvitation) {
  Refuse({2, 3, 4, 5, 8, 9, 10, 11, 14, 15, 16, 17});
  Keys keys{{KeyOf({kC, kA, kD, kB})}};
  auto invited = InviteFrom(alice_, "K7M-2QXZ", keys);
  ASSERT_TRUE(invited) << invited.error().Text();
  net_->ClearFaults();
  auto accepted = AcceptBy(bob_, "K7M-2QXZ");
  ASSERT_TRUE(accepted) << accepted.error().Text();
  EXPECT_EQ(accepted->Secret, kSecretABCD);
  EXPECT_EQ(accepted->Sn, alice_.sn);
}

// Thirteen servers or more take their parts, but none of the six that keep
// one quarter does: the invited side could never rebuild the key, so the
// invitation is not reported made.
TEST_F(Invitation, AQuarterThatNoServerTookFailsTheInvitation) {
  struct Case {
    const char* what;
    const char* code;  // one of its own: nothing left by another case
    int first;         // the first of the six servers of the quarter
    bool refuse;       // else they answer with an error status
  };
  const Case cases[] = {
      {"smallest quarter, servers refuse", "K7M-2QXA", 1, true},
      {"second quarter, servers answer 251", "K7M-2QXB", 7, false},
      {"third quarter, servers refuse", "K7M-2QXC", 13, true},
      {"largest quarter, servers answer 251", "K7M-2QXD", 19, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = c.first; i < c.first + 6; ++i) {
      testnet::Faults f;
      if (c.refuse) {
        f.refuse = true;
      } else {
        f.status = 251;
      }
      net_->SetFaults(i, f);
    }
    Keys keys{{KeyOf({kC, kA, kD, kB})}};
    auto invited = InviteFrom(alice_, c.code, keys);
    net_->ClearFaults();
    ASSERT_FALSE(invited);
    EXPECT_EQ(invited.error().CodeOr(0), perror::ERROR_KOLVA_QUORUM);
    EXPECT_EQ(Message(invited.error()), "Not enough KOLVA servers stored the invitation. Please try again later");
    // The parts that were taken are of no use to the invited side (the
    // test servers that answer 251 keep theirs all the same).
    if (!c.refuse) continue;
    auto accepted = AcceptBy(bob_, c.code);
    ASSERT_FALSE(accepted);
    EXPECT_EQ(Message(accepted.error()), "Failed to build the key from KOLVA servers");
  }
}

// One coin server hands out its part of the key altered: the invited side
// still rebuilds the inviter's key, whichever server it is.
TEST_F(Invitation, OneServerGivingAWrongKeyPartNeitherBlocksNorChangesTheKey) {
  Keys keys{{KeyOf({kC, kA, kD, kB})}};
  auto invited = InviteFrom(alice_, "K7M-2QXZ", keys);
  ASSERT_TRUE(invited) << invited.error().Text();
  const auto honest = net_->HandlerOf(4, 42);
  ASSERT_TRUE(honest);
  for (int liar : {0, 3, 12, 24}) {
    SCOPED_TRACE(liar);
    net_->Register(4, 42, [honest = *honest, liar](testnet::ServerView s, const testnet::Request& r) {
      auto answer = honest(s, r);
      if (s.index == liar && answer.body.size() == kolva::GetKey::kAnswerSize) answer.body.back() ^= 0x5A;
      return answer;
    });
    auto accepted = AcceptBy(bob_, "K7M-2QXZ");
    ASSERT_TRUE(accepted) << accepted.error().Text();
    EXPECT_EQ(accepted->Secret, kSecretABCD);
    EXPECT_EQ(accepted->Sn, alice_.sn);
  }
}

TEST_F(Invitation, AcceptErrorsAreGetKeysOwn) {
  // No key under the code: the error GetKey itself gives for its key id.
  auto id = GetKeyIDFromCode(kCtx, "ZZZ-9999");
  ASSERT_TRUE(id);
  Use(bob_);
  auto direct = kolva::GetKey(kolva::NewServant(nullptr)).Run(kCtx, *id);
  ASSERT_FALSE(direct);
  auto unknown = AcceptBy(bob_, "ZZZ-9999");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().CodeOr(0), perror::ERROR_KOLVA_QUORUM);
  EXPECT_EQ(Message(unknown.error()), "Not enough valid responses from the KOLVA servers");
  EXPECT_EQ(unknown.error().Text(), direct.error().Text());

  // Only three quarters among the servers that answer: the six that keep
  // the smallest one are down when the invitation is accepted.
  Keys keys{{KeyOf({kC, kA, kD, kB})}};
  ASSERT_TRUE(InviteFrom(alice_, "K7M-2QXZ", keys));
  Refuse({1, 2, 3, 4, 5, 6});
  auto partial = AcceptBy(bob_, "K7M-2QXZ");
  net_->ClearFaults();
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().CodeOr(0), perror::ERROR_KOLVA_QUORUM);
  EXPECT_EQ(Message(partial.error()), "Failed to build the key from KOLVA servers");

  // An empty code is no code: nothing is asked.
  net_->ResetCounters();
  auto empty = AcceptBy(bob_, "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().CodeOr(0), perror::ERROR_INVALID_REGEX);
  EXPECT_EQ(Message(empty.error()), "Invalid code");
  EXPECT_EQ(TotalRequests(), 0);
}

TEST_F(Invitation, NeitherTheCodeNorTheKeyNorTheSecretReachTheLog) {
  testnet::LogCapture log;
  Keys keys{{KeyOf({kA, kA, kB, kC}), KeyOf({kC, kA, kD, kB})}};
  auto invited = InviteFrom(alice_, "Q4R-T7WX", keys);
  ASSERT_TRUE(invited) << invited.error().Text();
  ASSERT_TRUE(AcceptBy(bob_, "Q4R-T7WX-MORE"));
  EXPECT_FALSE(AcceptBy(bob_, "Q4R-T7WY"));
  EXPECT_FALSE(AcceptBy(bob_, "Q4RT7WX"));
  auto fresh = InviteFrom(alice_, "");
  ASSERT_TRUE(fresh) << fresh.error().Text();
  ASSERT_TRUE(AcceptBy(bob_, fresh->Code));

  const std::string text = log.Text();
  ASSERT_FALSE(text.empty());
  auto id = GetKeyIDFromCode(kCtx, "Q4R-T7WX");
  ASSERT_TRUE(id);
  const std::vector<std::string> secrets{"Q4R",
                                         "T7WX",
                                         "T7WY",
                                         "Q4RT7WX",
                                         kSecretABCD,
                                         utils::HexEncode(keys.keys[1]),
                                         utils::HexEncode(keys.keys[0]),
                                         utils::HexEncode(*id),
                                         utils::HexEncode(kA),
                                         utils::HexEncode(kB),
                                         utils::HexEncode(kC),
                                         utils::HexEncode(kD),
                                         fresh->Code,
                                         fresh->Code.substr(4),
                                         fresh->Secret};
  for (const auto& s : secrets) EXPECT_EQ(text.find(s), std::string::npos) << s << " in:\n" << text;
}

}  // namespace
}  // namespace bd::chat::invite
