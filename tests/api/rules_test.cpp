/*
 * Pins the exact texts that the domain rules give for values at and around their limits. Each rule
 * is called directly and yields an optional error, which one helper turns into a string, so a
 * single comparison covers both a pass and a failure. The last test sends several rules through
 * Check into one Errors record and shows that a coded error reads the same there as on its own.
 * Messages are compared whole, so a change of wording in the rules must be made here too.
 */
#include "internal/api/rules.h"

#include <gtest/gtest.h>

#include "internal/api/validation.h"

namespace bd::api {
namespace {

// A passing rule holds no error and becomes "", so an expected "" below means that the value was
// accepted.
std::string Text(const RuleError& e) { return e ? e->Text() : ""; }

TEST(OwnRules, Denomination) {
  EXPECT_EQ(Text(ValidateDenomination<uint8_t>(7)), "ProgramError: 4100, Ivalid denomination: 7");
  // Read as signed bytes these are -1, -8, 0 and 6; the refused 7 is one past the largest of them.
  // The message casts to int because a uint8_t would be printed as a character.
  for (uint8_t ok : {uint8_t{255}, uint8_t{248}, uint8_t{0}, uint8_t{6}}) {
    EXPECT_EQ(Text(ValidateDenomination(ok)), "") << int(ok);
  }
  // The type decides here: for an int the message ends without the number that the uint8_t case
  // shows.
  EXPECT_EQ(Text(ValidateDenomination<int>(3)), "ProgramError: 4100, Ivalid denomination value");
}

// An empty code passes, since blankness is left to Required, which the record test at the end puts
// before this rule.
TEST(OwnRules, TransmitCode) {
  struct Case {
    const char* code;
    bool ok;
  } cases[] = {
      {"ABC-DEFG", true}, {"Z92-0Z29", true}, {"", true},
      {"0BC-DEFG", false},  // 0 only in the second group
      {"ABC-DEF1", false},  // 1 only in the first group
      {"AIC-DEFG", false}, {"ALC-DEFG", false}, {"abc-defg", false},
      {"ABCDEFG", false},  {"AB-CDEFG", false}, {"ABC-DEFGH", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(ValidateTransmitCode(c.code)), c.ok ? "" : "must be in a valid format") << c.code;
  }
}

// Unlike the code and tag rules, this one refuses an empty text by itself.
TEST(OwnRules, Wallet) {
  EXPECT_EQ(Text(ValidateWallet("")), "cannot be blank");
  EXPECT_EQ(Text(ValidateWallet(std::string(64, 'w'))), "");
  EXPECT_EQ(Text(ValidateWallet(std::string(65, 'w'))), "the length must be between 1 and 64");
  std::string wide;
  // Each round adds one character of two bytes, so 40 characters make 80 bytes and exceed 64: the
  // length is counted in bytes.
  for (int i = 0; i < 40; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(Text(ValidateWallet(wide)), "the length must be between 1 and 64");
  // The name is a folder of the wallet store: nothing that leaves it.
  for (const char* bad : {".", "..", "../x", "a/b", "a\\b", "c:", "tab\there"}) {
    EXPECT_EQ(Text(ValidateWallet(bad)), "must be in a valid format") << bad;
  }
  EXPECT_EQ(Text(ValidateWallet("Default")), "");
}

// Blanks, dots and slashes are allowed in a tag, while a colon is refused just as a line break is.
TEST(OwnRules, TagHoldsNoControlCharacter) {
  EXPECT_EQ(Text(ValidateTag("")), "");
  EXPECT_EQ(Text(ValidateTag("for Bob/2024.01")), "");
  EXPECT_EQ(Text(ValidateTag("line\r\nbreak")), "must be in a valid format");
  EXPECT_EQ(Text(ValidateTag("c:drive")), "must be in a valid format");
}

TEST(OwnRules, HexRules) {
  const std::string upper(32, 'F');
  EXPECT_EQ(Text(ValidateGUID(upper)), "");
  EXPECT_EQ(Text(ValidateGUID(std::string(31, 'a'))), "must be in a valid format");
  // This text also has 32 hex digits, but its four dashes make it 36 characters long, and only the
  // form without dashes is taken.
  EXPECT_EQ(Text(ValidateGUID("0b9f4a5e-3c2d-4e1f-8a7b-6c5d4e3f2a1b")), "must be in a valid format");
  EXPECT_EQ(Text(ValidateGUID("")), "cannot be blank");
  EXPECT_EQ(Text(ValidateSecret("")), "");
  EXPECT_EQ(Text(ValidateSecret(std::string(32, 'a'))), "");
  EXPECT_EQ(Text(ValidateSecret(std::string(32, 'g'))), "must be in a valid format");
}

TEST(OwnRules, ContactCodeName) {
  EXPECT_EQ(Text(ValidateContactCodeName("Bob_the:builder-2")), "");
  EXPECT_EQ(Text(ValidateContactCodeName("")), "");
  EXPECT_EQ(Text(ValidateContactCodeName("with blank")), "must be in a valid format");
  EXPECT_EQ(Text(ValidateContactCodeName(std::string(256, 'a'))), "");
  // A name one over the limit of 256 is reported as a format error, not with a length message.
  EXPECT_EQ(Text(ValidateContactCodeName(std::string(257, 'a'))), "must be in a valid format");
}

TEST(OwnRules, SerialNumbers) {
  const std::string range = "ProgramError: 4121, Sn must be withing a coin SN range";
  EXPECT_EQ(Text(ValidateSn<uint32_t>(0)), range);
  EXPECT_EQ(Text(ValidateSn<uint32_t>(1)), "");
  // The range is 1 to 2^24 = 16777216 with both ends included; the next number and 0 are refused.
  EXPECT_EQ(Text(ValidateSn<uint32_t>(16777216)), "");
  EXPECT_EQ(Text(ValidateSn<uint32_t>(16777217)), range);
  // 5 lies in the range, but the signed type is refused before the value matters.
  EXPECT_EQ(Text(ValidateSn<int64_t>(5)), "ProgramError: 4121, Sn must be an unsinged integeer");
  const std::string ai = "ProgramError: 4121, Incorrect address. It must be a predefined AI serial number";
  EXPECT_EQ(Text(ValidateChatSn<uint32_t>(26011)), "");
  EXPECT_EQ(Text(ValidateChatSn<uint32_t>(26000)), "");
  EXPECT_EQ(Text(ValidateChatSn<uint32_t>(26012)), "");
  EXPECT_EQ(Text(ValidateChatSn<uint32_t>(0)), ai);
  // 26000 passes and 26001 does not, though 26011 and 26012 do: the rule knows a set of numbers,
  // not a range.
  EXPECT_EQ(Text(ValidateChatSn<uint32_t>(26001)), ai);
}

TEST(OwnRules, InARecordACodedErrorStandsInItsTextForm) {
  Errors errs;
  Check(errs, "denomination", uint8_t{7}, {By(ValidateDenomination<uint8_t>)});
  Check(errs, "sn", uint32_t{0}, {By(ValidateSn<uint32_t>)});
  // This value passes both rules and so leaves no entry in the text below.
  Check(errs, "code", std::string("ABC-DEFG"), {Required(), By(ValidateTransmitCode)});
  EXPECT_EQ(errs.Text(),
            "denomination: ProgramError: 4100, Ivalid denomination: 7; sn: ProgramError: 4121, Sn must be "
            "withing a coin SN range.");
}

}  // namespace
}  // namespace bd::api
