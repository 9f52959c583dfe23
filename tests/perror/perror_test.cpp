/*
 * Fixes the forms in which errors are reported: the JSON text, the plain text and the numeric
 * codes. New and NewWithDetails make errors that carry a code, Plain makes one that has just a
 * text, and AsCoded gives that one the internal code 4100.
 */
#include "internal/perror/perror.h"

#include <gtest/gtest.h>

namespace bd::perror {
namespace {

TEST(ProgramError, JsonFormOfNewHasNullDetails) {
  EXPECT_EQ(New(ERROR_TASK_TIMEOUT, "Task timed out").AsProgramError()->ToJson(),
            R"({"code":4106,"message":"Task timed out","details":null})");
}

TEST(ProgramError, EmptyDetailsAreAnEmptyList) {
  // An empty list given explicitly stays [] in the JSON, unlike the null of an error made by New.
  auto e = NewWithDetails(ERROR_KOLVA_QUORUM, "q", {});
  EXPECT_EQ(e.AsProgramError()->ToJson(), R"({"code":4104,"message":"q","details":[]})");
  auto d = NewWithDetails(ERROR_KOLVA_QUORUM, "q", {"a", "b"});
  EXPECT_EQ(d.AsProgramError()->ToJson(), R"({"code":4104,"message":"q","details":["a","b"]})");
}

TEST(ProgramError, TextFormIgnoresDetailsAndKeepsTheSeparator) {
  EXPECT_EQ(NewWithDetails(4104, "Quorum", {"x"}).Text(), "ProgramError: 4104, Quorum");
  EXPECT_EQ(New(4104, "Quorum").Text(), "ProgramError: 4104, Quorum");
  EXPECT_EQ(New(4100, "").Text(), "ProgramError: 4100, ");
}

TEST(ProgramError, InvalidUtf8IsReplacedNotThrown) {
  auto json = New(4100, std::string("bad \xff byte")).AsProgramError()->ToJson();
  EXPECT_NE(json.find("\"code\":4100"), std::string::npos);
  EXPECT_EQ(json.find('\xff'), std::string::npos);
}

TEST(Error, PlainErrorReportsAs4100WithItsText) {
  auto e = Plain("disk on fire");
  EXPECT_FALSE(e.IsProgramError());
  EXPECT_EQ(e.AsProgramError(), nullptr);
  EXPECT_EQ(e.Text(), "disk on fire");
  // There is no code to return, so the caller's fallback 7 comes back.
  EXPECT_EQ(e.CodeOr(7), 7);
  auto coded = e.AsCoded();
  EXPECT_EQ(coded.Code, ERROR_INTERNAL);
  EXPECT_EQ(coded.Message, "disk on fire");
}

TEST(Codes, TableIsConsecutive) {
  // The numbers are literal, so a code inserted in the middle of the table shifts the later ones
  // and fails here. From 4096 to 4215 there are 4215 - 4096 + 1 = 120 codes.
  EXPECT_EQ(ERROR_DIRECTORY_NOT_EXIST, 4096);
  EXPECT_EQ(ERROR_INTERNAL, 4100);
  EXPECT_EQ(ERROR_KOLVA_QUORUM, 4104);
  EXPECT_EQ(ERROR_COIN_ALREADY_EXISTS, 4128);
  EXPECT_EQ(ERROR_SERVICE_NOT_FOUND, 4153);
  EXPECT_EQ(ERROR_KOLVA_UNAVAILABLE, 4167);
  EXPECT_EQ(ERROR_DETECT, 4215);
  EXPECT_EQ(kLastCode - kFirstCode + 1, 120);
}

}  // namespace
}  // namespace bd::perror
