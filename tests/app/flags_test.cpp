/*
 * Checks the command-line parser and the usage text. ParseFlags takes the words after the
 * program's name and returns an outcome with the flags read; a malformed line also brings a
 * complaint, the text shown to the user.
 */
#include "app/flags.h"

#include <gtest/gtest.h>

namespace bd::app {
namespace {

using Outcome = FlagParse::Outcome;

TEST(Flags, OneOrTwoDashesAndBothValueForms) {
  // A text flag takes its value from the next word or after "=", where it may be empty. A boolean
  // takes one only after "=", so "--cli" leaves the next word alone.
  auto p = ParseFlags({"--cli", "-cliport", "9000", "--home=/tmp/x", "-debug=false", "-uipath=", "-version=T"});
  ASSERT_EQ(p.outcome, Outcome::Ok) << p.complaint;
  EXPECT_TRUE(p.flags.cli);
  EXPECT_EQ(p.flags.cliport, "9000");
  EXPECT_EQ(p.flags.home, "/tmp/x");
  EXPECT_FALSE(p.flags.debug);
  EXPECT_EQ(p.flags.uipath, "");
  EXPECT_TRUE(p.flags.version);
  EXPECT_FALSE(p.flags.help);
}

TEST(Flags, ParsingStopsAtTheFirstWordThatIsNoFlag) {
  // "-bogus" would be malformed if it were read, so Ok shows that parsing stopped before it.
  auto p = ParseFlags({"-cli", "status", "-bogus"});
  ASSERT_EQ(p.outcome, Outcome::Ok);
  EXPECT_TRUE(p.flags.cli);
  auto q = ParseFlags({"--", "-bogus"});
  EXPECT_EQ(q.outcome, Outcome::Ok);
  auto r = ParseFlags({"-", "-bogus"});
  EXPECT_EQ(r.outcome, Outcome::Ok);
  // A text flag takes the next word whatever it looks like.
  auto s = ParseFlags({"-home", "-cli"});
  ASSERT_EQ(s.outcome, Outcome::Ok);
  EXPECT_EQ(s.flags.home, "-cli");
  EXPECT_FALSE(s.flags.cli);
}

TEST(Flags, MalformedCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string complaint;
  } cases[] = {
      {{"-bogus"}, "flag provided but not defined: -bogus"},
      {{"--cli", "--nope=1"}, "flag provided but not defined: -nope"},
      {{"-cliport"}, "flag needs an argument: -cliport"},
      {{"-cli=yes"}, "invalid boolean value \"yes\" for -cli: parse error"},
      {{"---cli"}, "bad flag syntax: ---cli"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  // The complaint names the flag with one dash and without its value: "--nope=1" is reported as
  // "-nope".
  for (const auto& c : cases) {
    auto p = ParseFlags(c.args);
    EXPECT_EQ(p.outcome, Outcome::Malformed) << c.args[0];
    EXPECT_EQ(p.complaint, c.complaint);
  }
}

TEST(Flags, HAsksForTheUsage) {
  EXPECT_EQ(ParseFlags({"-h"}).outcome, Outcome::AskedHelp);
  EXPECT_EQ(ParseFlags({"--h"}).outcome, Outcome::AskedHelp);
  // Unlike -h, -help is a defined flag, so the outcome is Ok and the caller has to look at the
  // flag.
  auto help = ParseFlags({"-help"});
  ASSERT_EQ(help.outcome, Outcome::Ok);
  EXPECT_TRUE(help.flags.help);
}

TEST(Flags, UsageText) {
  EXPECT_EQ(UsageText("wallet"),
            "Usage of wallet:\n"
            "wallet [-debug] <operation> <args>\n"
            "wallet [-help]\n"
            "wallet [-version]\n"
            "<args> arguments for operation\n"
            "\n"
            "  -cli\n    \tRUN in CLI mode\n"
            "  -cliport string\n    \tListen a specific port (works in CLI mode only)\n"
            "  -debug\n    \tDisplay Debug Information\n"
            "  -help\n    \tShow Usage\n"
            "  -home string\n    \tHome Directory\n"
            "  -uipath string\n    \tUI Path\n"
            "  -version\n    \tDisplay version\n");
}

}  // namespace
}  // namespace bd::app
