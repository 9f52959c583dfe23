/*
 * Checks how a transmit code becomes one locker key per server, how new codes are drawn, and how
 * locker results are turned into JSON. The key tests compare GetLockerIDsFromTransmitCode with
 * digests written out as literals and with ExpectedKey, which works out the same rule separately
 * through the crypto library. The generation tests first draw from the normal random source and
 * then from substitutes, which have to be removed again before the test can end. The JSON test
 * fills its result structs by hand and needs none of the other parts.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <set>
#include <string>

#include "internal/locker/locker.h"
#include "internal/perror/perror.h"
#include "internal/utils/utils.h"
#include "tests/support/log_context.h"

namespace bd::locker {
namespace {

using ::bd::testlog::kCtx;

std::string Hex(const kolva::LockerKey& k) { return utils::HexEncode(k); }

// The key of one server as the rule states it, computed here with the
// digest of the crypto library itself: MD5 of the index in decimal and the
// code, its last four bytes 0xFF.
std::string ExpectedKey(int server, const std::string& codeText) {
  // Nothing stands between index and code: server 24 and "ABC-DEFG" hash the text "24ABC-DEFG".
  const std::string text = std::to_string(server) + codeText;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // EXPECT and not ASSERT, because a failing ASSERT returns without a value, which a function that
  // returns a string cannot do.
  EXPECT_EQ(EVP_Digest(text.data(), text.size(), md, &len, EVP_md5(), nullptr), 1);
  EXPECT_EQ(len, 16u);
  // Bytes 12 to 15 are the last eight hex digits: the tail "ebfb67ec" of the digest for
  // "0ABC-DEFG" turns into "ffffffff".
  for (int b = 12; b < 16; ++b) md[b] = 0xFF;
  return utils::HexEncode(std::span<const uint8_t>(md, 16));
}

TEST(TransmitCodeKeys, FixedKeysWorkedOutByHand) {
  // md5("0ABC-DEFG") = a449fedbaa91050bb2db899eebfb67ec,
  // md5("24ABC-DEFG") = 139f53930205324d6f96925816d61e45,
  // md5("7XY2-9ZZK") = ef36296b1bfebe47e07119fb93800756,
  // md5("0abc-defg") = 8022926c70f5be2e4040245620501415.
  const struct {
    const char* code;
    int server;
    const char* key;
  } cases[] = {
      {"ABC-DEFG", 0, "a449fedbaa91050bb2db899effffffff"},
      {"ABC-DEFG", 24, "139f53930205324d6f969258ffffffff"},
      {"XY2-9ZZK", 7, "ef36296b1bfebe47e07119fbffffffff"},
      {"abc-defg", 0, "8022926c70f5be2e40402456ffffffff"},
  };
  for (const auto& c : cases) {
    auto keys = GetLockerIDsFromTransmitCode(kCtx, c.code);
    ASSERT_TRUE(keys) << c.code;
    EXPECT_EQ(Hex((*keys)[c.server]), c.key) << c.code << " server " << c.server;
  }
}

TEST(TransmitCodeKeys, EveryServerKeyFollowsTheRule) {
  // "A-B" and "ABC-" show that the pieces need no fixed length: even an empty piece after the dash
  // is accepted, and the digest then covers the index and "ABC-".
  for (const std::string code : {"ABC-DEFG", "Q7R-2Z9M", "abc-defg", "A-B", "ABC-"}) {
    auto keys = GetLockerIDsFromTransmitCode(kCtx, code);
    ASSERT_TRUE(keys) << code;
    // A set drops duplicates, so two servers with the same key would leave fewer than 25 entries.
    std::set<std::string> distinct;
    for (int i = 0; i < kolva::kServers; ++i) {
      EXPECT_EQ(Hex((*keys)[i]), ExpectedKey(i, code)) << code << " server " << i;
      distinct.insert(Hex((*keys)[i]));
    }
    EXPECT_EQ(distinct.size(), 25u) << "every server has a key of its own";
  }
}

TEST(TransmitCodeKeys, FurtherPiecesAreIgnoredAndCaseIsKept) {
  auto plain = GetLockerIDsFromTransmitCode(kCtx, "ABC-DEFG");
  auto longer = GetLockerIDsFromTransmitCode(kCtx, "ABC-DEFG-XYZ");
  auto twoMore = GetLockerIDsFromTransmitCode(kCtx, "ABC-DEFG-X-Y");
  auto lower = GetLockerIDsFromTransmitCode(kCtx, "abc-defg");
  ASSERT_TRUE(plain && longer && twoMore && lower);
  // Only the first two pieces enter the digest, so all the keys of "ABC-DEFG-XYZ" equal those of
  // "ABC-DEFG".
  EXPECT_EQ(*plain, *longer);
  EXPECT_EQ(*plain, *twoMore);
  EXPECT_NE((*plain)[0], (*lower)[0]);
}

TEST(TransmitCodeKeys, CodeWithoutDashIsRefused) {
  // An underscore does not count as the dash, and the empty code is refused with the same error as
  // a code of letters alone.
  for (const std::string code : {"ABCDEFG", "", "ABC_DEFG"}) {
    auto keys = GetLockerIDsFromTransmitCode(kCtx, code);
    ASSERT_FALSE(keys) << code;
    ASSERT_NE(keys.error().AsProgramError(), nullptr);
    EXPECT_EQ(keys.error().AsProgramError()->Code, perror::ERROR_INVALID_REGEX);
    EXPECT_EQ(keys.error().AsProgramError()->Message, "Invalid transmit code");
  }
}

TEST(TransmitCodeGeneration, ThreeSymbolsDashFourFromTheAlphabet) {
  // 31 symbols: the letters without I, L and O, and the digits without 0 and 1.
  const std::string alphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
  std::set<std::string> seen;
  for (int n = 0; n < 200; ++n) {
    auto code = GenerateTransmitCode(kCtx);
    ASSERT_TRUE(code);
    // ASSERT, since the lines below index into the code and a shorter one would be read past its
    // end.
    ASSERT_EQ(code->size(), 8u) << *code;
    EXPECT_EQ((*code)[3], '-') << *code;
    for (size_t i = 0; i < code->size(); ++i) {
      if (i != 3) {
        EXPECT_NE(alphabet.find((*code)[i]), std::string::npos) << *code;
      }
    }
    seen.insert(*code);
  }
  // 31^7 codes: two hundred draws that repeat would mean a broken source.
  EXPECT_GT(seen.size(), 190u);
}

TEST(TransmitCodeGeneration, TheSecureSourceDecides) {
  // A source that gives zero bytes yields the first symbol every time.
  utils::SetRandomSourceForTest([](std::span<uint8_t> out) {
    std::fill(out.begin(), out.end(), 0);
    return true;
  });
  auto code = GenerateTransmitCode(kCtx);
  utils::SetRandomSourceForTest([](std::span<uint8_t>) { return false; });
  auto failed = GenerateTransmitCode(kCtx);
  // The substitute is taken out before the first ASSERT. A failing ASSERT leaves the test at once,
  // and the source that refuses would then stay in place for the tests that follow.
  utils::SetRandomSourceForTest(nullptr);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, "AAA-AAAA");
  ASSERT_FALSE(failed);
  ASSERT_NE(failed.error().AsProgramError(), nullptr);
  EXPECT_EQ(failed.error().AsProgramError()->Code, perror::ERROR_GENERATE_RANDOM);
}

TEST(LockerResults, JsonKeysAndRounding) {
  // Both forms of each total are set by hand and agree at 100000000 units to one: 50000001 goes
  // with 0.50000001, so the dump also shows that the eighth decimal survives printing. Comparing
  // the whole text fixes the order of the keys as well.
  LockerStoreResult store{.TransmitCode = "ABC-DEFG", .ReceiptID = "r1", .TotalStored = 150000000,
                          .TotalFailed = 50000001, .TotalAwaiting = 50000000, .TotalStoredFloat = 1.5,
                          .TotalFailedFloat = 0.50000001, .TotalAwaitingFloat = 0.5};
  EXPECT_EQ(store.Json().dump(),
            R"({"transmit_code":"ABC-DEFG","receipt_id":"r1","total_stored":1.5,"total_failed":0.50000001,)"
            R"("total_awaiting_recovery":0.5})");

  LockerPeekResult peek;
  peek.Coins.push_back(brisel::NewFromData(6, 1, 77, std::string(14, 'p') + std::string(11, 'u')));
  peek.Total = 1000000000;
  peek.TotalFloat = 10;
  const auto j = peek.Json();
  ASSERT_EQ(j["coins"].size(), 1u);
  EXPECT_EQ(j["coins"][0]["sn"], 77);
  EXPECT_EQ(j["coins"][0]["denomination"], 1);
  EXPECT_EQ(j["coins"][0]["ans"], nlohmann::ordered_json::array()) << "no number of a locker coin is shown";
  EXPECT_EQ(j["coins"][0]["pownstring"], std::string(14, 'p') + std::string(11, 'u'));
  EXPECT_EQ(j["total"], 10.0);

  // TotalAwaiting is left out here on purpose of the check: the key must still be written, as 0.0,
  // and not be dropped.
  LockerRemoveResult removed{.Total = 25000000, .TotalFloat = 0.25, .ReceiptID = "r2"};
  EXPECT_EQ(removed.Json().dump(), R"({"total":0.25,"receipt_id":"r2","total_awaiting_recovery":0.0})");
  removed.TotalAwaiting = 10000000;
  removed.TotalAwaitingFloat = 0.1;
  EXPECT_EQ(removed.Json().dump(), R"({"total":0.25,"receipt_id":"r2","total_awaiting_recovery":0.1})");
}

}  // namespace
}  // namespace bd::locker
