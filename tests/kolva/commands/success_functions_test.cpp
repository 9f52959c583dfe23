/*
 * Feeds hand-made answers straight to the commands' success functions and compares what they
 * return and what they write into the coins. Each table row passes through Check, which builds
 * three fresh coins and one answer, runs the judge on them and tests the request status, the
 * coins' statuses and, where the function returns one, the value. Judge turns a command object and
 * a pointer to its success function into the callable that Check expects. The adoption test for
 * Find calls the function directly instead, because the tables do not look at the coins' numbers.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "internal/kolva/change_break.h"
#include "internal/kolva/change_join.h"
#include "internal/kolva/find.h"
#include "internal/kolva/get_key.h"
#include "internal/kolva/get_ticket.h"
#include "internal/kolva/locker_peek.h"
#include "internal/kolva/post_key.h"
#include "internal/kolva/show_change.h"
#include "tests/support/log_context.h"

// Each command's reading of one server's answer: answer status and body in,
// the server's request status, the coins' statuses for it and the value
// handed on out.
namespace bd::kolva {
namespace {

using ::bd::testlog::kCtx;
constexpr int kServer = 7;
constexpr Verdict kBefore = config::KOLVA_STATUS_NORESPONSE;  // what the coins held before
// Negative, so it cannot be mistaken for the statuses 1 to 3 that the tables expect to be written.
constexpr int U = -1;                                         // unchanged

using Bytes = packet::Bytes;

struct Row {
  uint8_t status;
  Bytes body;
  int request;
  std::array<int, 3> coins;  // status for the server afterwards, U unchanged
  // For a command that hands on a value, nullopt demands that none comes back, which differs from
  // Bytes{}, a value that is present but empty. For commands without a value Check ignores this
  // field.
  std::optional<Bytes> value = std::nullopt;
};

std::vector<brisel::Brisel> ThreeCoins() {
  std::vector<brisel::Brisel> coins;
  for (uint32_t sn = 1; sn <= 3; ++sn) {
    coins.push_back(brisel::NewFromData(6, 1, sn, ""));
    coins.back().SetDetectStatus(kServer, kBefore);
    // The proposed number is 31 zeros and the serial number, 32 hex digits in all, so it differs
    // from coin to coin. This holds only while the serial number has one digit.
    coins.back().SetPan(kServer, brisel::NumberFromHex(std::string(31, '0') + std::to_string(sn)).value());
  }
  return coins;
}

packet::Response Answer(uint8_t status, Bytes body) {
  packet::Response r;
  r.Header.Status = status;
  r.Header.KolvaID = kServer;
  r.Data = std::move(body);
  return r;
}

template <class Fn>
void Check(const char* command, Fn judge, const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(command) + " status " + std::to_string(row.status) + " body of " +
                 std::to_string(row.body.size()));
    // Built anew for each row, since the judge writes into the coins and one row's statuses must
    // not leak into the next.
    auto coins = ThreeCoins();
    auto [request, value] = judge(std::span<brisel::Brisel>(coins), Answer(row.status, row.body));
    EXPECT_EQ(request, static_cast<Verdict>(row.request));
    for (size_t i = 0; i < coins.size(); ++i) {
      EXPECT_EQ(coins[i].Statuses[kServer], row.coins[i] == U ? kBefore : static_cast<Verdict>(row.coins[i])) << "coin " << i;
    }
    // Commands with nothing to hand on return std::monostate, which cannot be compared with an
    // optional<Bytes>. The branch has to go at compile time, or Check would not build for them.
    if constexpr (!std::is_same_v<decltype(value), std::monostate>) {
      EXPECT_EQ(value, row.value);
    }
  }
}

// A command's success function as a judge of one answer.
template <class Command, class Fn>
auto Judge(const Command& command, Fn fn) {
  // The command is captured by reference, so it must outlive the returned judge; a temporary
  // command would dangle.
  return [&command, fn](std::span<brisel::Brisel> c, const packet::Response& r) { return (command.*fn)(kCtx, c, r); };
}

TEST(SuccessFunctions, Peek) {
  Peek peek(NewServant(nullptr));
  Check("Peek", Judge(peek, &Peek::PeekSuccessFunction),
        {
            {241, {1, 0, 0, 0, 9}, 1, {U, U, U}, Bytes{1, 0, 0, 0, 9}},
            {241, {}, 1, {U, U, U}, Bytes{}},
            {242, {}, 3, {U, U, U}},
            {34, {}, 2, {U, U, U}},
            {250, {1, 0, 0, 0, 9}, 2, {U, U, U}},
        });
}

// Both commands pass on 250 and take 241 for an error, the reverse of Peek above.
TEST(SuccessFunctions, PostKeyAndGetKey) {
  PostKey post(NewServant(nullptr));
  Check("PostKey", Judge(post, &PostKey::PostKeySuccessFunction),
        {
            {250, {}, 1, {U, U, U}},
            {241, {}, 2, {U, U, U}},
            {251, {}, 2, {U, U, U}},
        });
  GetKey get(NewServant(nullptr));
  const Bytes answer{0, 0, 0, 0, 77, 1, 2, 3, 4};
  Check("GetKey", Judge(get, &GetKey::GetKeySuccessFunction),
        {
            {250, answer, 1, {U, U, U}, answer},
            {241, answer, 2, {U, U, U}},
            {34, {}, 2, {U, U, U}},
        });
}

TEST(SuccessFunctions, GetTicket) {
  GetTicket ticket(NewServant(nullptr));
  Check("GetTicket", Judge(ticket, &GetTicket::GetTicketSuccessFunction),
        {
            {241, {0xA, 0xB, 0xC, 0xD}, 1, {U, U, U}, Bytes{0xA, 0xB, 0xC, 0xD}},
            {241, {0xA, 0xB, 0xC, 0xD, 0xE}, 1, {U, U, U}, Bytes{0xA, 0xB, 0xC, 0xD, 0xE}},
            // The bitmap is read, the coins are left alone, the ticket follows it.
            {243, {0x05, 0xA, 0xB, 0xC, 0xD}, 1, {U, U, U}, Bytes{0xA, 0xB, 0xC, 0xD}},
            {243, {0x05}, 1, {U, U, U}, Bytes{}},
            {243, {}, 2, {U, U, U}},
            {242, {}, 3, {U, U, U}},
            {34, {}, 2, {2, 2, 2}},
            {250, {0xA, 0xB, 0xC, 0xD}, 2, {2, 2, 2}},
        });
}

// Answer 211 carries one byte per coin: 1 and 2 give status 1, 0 gives 3, and another value such
// as 9 gives 2 for that coin alone. Two or four bytes for three coins make the whole answer an
// error.
TEST(SuccessFunctions, Find) {
  Find find(NewServant(nullptr));
  Check("Find", Judge(find, &Find::FindSuccessFunction),
        {
            {208, {}, 1, {3, 3, 3}},
            {242, {}, 1, {3, 3, 3}},
            {209, {}, 1, {1, 1, 1}},
            {210, {}, 1, {1, 1, 1}},
            {211, {1, 2, 0}, 1, {1, 1, 3}},
            {211, {0, 2, 9}, 1, {3, 1, 2}},
            {211, {1, 2}, 2, {2, 2, 2}},
            {211, {1, 2, 0, 0}, 2, {2, 2, 2}},
            {34, {}, 2, {2, 2, 2}},
            {241, {}, 2, {2, 2, 2}},
        });
}

TEST(SuccessFunctions, FindAdoptsTheProposedNumbersTheServerHolds) {
  Find find(NewServant(nullptr));
  auto coins = ThreeCoins();
  const auto before = coins;
  (void)find.FindSuccessFunction(kCtx, coins, Answer(211, {1, 2, 0}));
  EXPECT_EQ(coins[0].Ans[kServer], before[0].Ans[kServer]);
  // Code 2 moves the proposed number into Ans. Coin 0 with code 1 and coin 2 with code 0 keep
  // theirs.
  EXPECT_EQ(coins[1].Ans[kServer], before[1].Pans[kServer]);
  EXPECT_EQ(coins[2].Ans[kServer], before[2].Ans[kServer]);

  // The copy in before still serves as the reference, because ThreeCoins builds the same coins
  // again.
  coins = ThreeCoins();
  (void)find.FindSuccessFunction(kCtx, coins, Answer(210, {}));
  for (size_t i = 0; i < coins.size(); ++i) EXPECT_EQ(coins[i].Ans[kServer], before[i].Pans[kServer]);
  EXPECT_EQ(coins[0].Ans[kServer + 1], before[0].Ans[kServer + 1]) << "only the answering server's";
}

TEST(SuccessFunctions, ShowChange) {
  ShowChange show(NewServant(nullptr));
  const Bytes offer{0, 0, 0, 0, 5};
  Check("ShowChange", Judge(show, &ShowChange::GetAvailableSNsChangeSuccessFunction),
        {
            {250, offer, 1, {U, U, U}, offer},
            {241, offer, 2, {U, U, U}},
            {242, {}, 2, {U, U, U}},
            {34, {}, 2, {U, U, U}},
        });
}

// The coins share the request's status in each row. Even 243 with a bit set for all three coins is
// an error here, unlike in GetTicket.
TEST(SuccessFunctions, BreakJudgesTheNewCoins) {
  Break brk(NewServant(nullptr));
  Check("Break", Judge(brk, &Break::BreakSuccessFunction),
        {
            {250, {}, 1, {1, 1, 1}},
            {241, {}, 1, {1, 1, 1}},
            {242, {}, 3, {3, 3, 3}},
            {34, {}, 2, {2, 2, 2}},
            {243, {0x07}, 2, {2, 2, 2}},
        });
}

TEST(SuccessFunctions, JoinJudgesOnlyTheCoinsGivenUpAtAFail) {
  Join join(NewServant(nullptr));
  Check("Join", Judge(join, &Join::JoinSuccessFunction),
        {
            {250, {}, 1, {U, U, U}},
            {241, {}, 1, {U, U, U}},
            {242, {}, 3, {3, 3, 3}},
            {34, {}, 2, {U, U, U}},
            {18, {}, 2, {U, U, U}},
        });
}

}  // namespace
}  // namespace bd::kolva
