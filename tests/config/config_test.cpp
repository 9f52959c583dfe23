/*
 * Checks how config.toml is read, merged into the process-wide settings and saved, using real
 * files in a temporary folder per test. The fixture resets the globals and points ROOT_PATH at
 * that folder, because the read and save functions take no path. A typical test sets globals,
 * writes a text with Spit, reads it, then compares the globals, the returned record or the file's
 * bytes. The last test runs without the fixture and leaves ROOT_PATH and TOPDIR changed.
 */
#include "internal/config/config.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace bd::config {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode so that byte comparisons see the line ends as written. A file that cannot
// be opened gives an empty string, the same as an empty file.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces the whole file; the stream's destructor flushes and closes it, so the text is complete
// before the next read.
void Spit(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Puts every global back to its initial value, so tests do not leak into
// each other through the process-wide settings.
void ResetGlobals() {
  COIN_ID = 4;
  HTTP_TIMEOUT = 3;
  DEFAULT_DOMAIN.set("127.0.0.1");
  MAX_NOTES_TO_SEND = 1000;
  EXPORT_BACKGROUND.set("#02203D");
  BRAND_COLOR.set("#7FA8FF");
  Guardians.set(DefaultGuardians());
  LocalKolvas.set({});
  PROTOCOL_MODE.set("auto");
  SERIAL_MODE = false;
  HTTP_MODE = false;
  DEFAULT_TIMEOUT_MULT = 100;
  ECHO_TIMEOUT_MULT = 100;
  // Goes by the key change_server_sn in the file.
  PUBLIC_CHANGE_SN = 2;
  ENCRYPTION_DISABLED = false;
  USE_LOCAL_KOLVAS = false;
  ADMIN_KEY.set("");
}

class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetGlobals();
    root_ = fs::temp_directory_path() /
            ("bd-config-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    // ResetGlobals leaves ROOT_PATH alone, so tests that call it again midway still use this
    // folder.
    ROOT_PATH.set(root_.string());
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path File() const { return root_ / "config.toml"; }
  fs::path root_;
};

std::string DefaultGuardianList() {
  std::string s = "[";
  for (int i = 1; i <= 26; ++i) {
    if (i > 1) s += ", ";
    s += "\"guardian" + std::to_string(i) + ".brisel.invalid\"";
  }
  return s + "]";
}

TEST_F(ConfigFile, MissingFileIsWrittenWithDefaultsByteForByte) {
  auto rc = ReadApplyConfig();
  ASSERT_TRUE(rc) << rc.error().Text();
  const std::string expected =
      "title = \"Brisel Desktop\"\n"
      "help = \"support@brisel.invalid\"\n"
      "\n"
      "[main]\n"
      "  http_timeout = 3\n"
      "  domain = \"\"\n"
      "  max_notes_to_send = 1000\n"
      "  export_background = \"#02203D\"\n"
      "  brand_color = \"#7FA8FF\"\n"
      "  guardians = " + DefaultGuardianList() + "\n"
      "  private_kolvas = []\n"
      "  protocol = \"auto\"\n"
      "  serial_mode = false\n"
      "  http_mode = false\n"
      "  default_timeout_mult = 100\n"
      "  echo_timeout_mult = 100\n"
      "  change_server_sn = 2\n"
      "  encryption_disabled = false\n"
      "  use_local_kolvas = false\n"
      "  admin_key = \"\"\n"
      "  coin_id = 4\n";
  EXPECT_EQ(Slurp(File()), expected);
  // Reading the defaults back changes nothing; the empty domain keeps ours.
  EXPECT_EQ(DEFAULT_DOMAIN.get(), "127.0.0.1");
  EXPECT_EQ(MAX_NOTES_TO_SEND.load(), 1000);
  EXPECT_EQ(Guardians.get().size(), 26u);
  EXPECT_EQ(rc->Main.Domain, "127.0.0.1");
  struct stat st{};
  ASSERT_EQ(::stat(File().c_str(), &st), 0);
  // The mask drops the file type bits. Owner-only access matters because the file can hold the
  // admin key.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

struct MergeCase {
  const char* name;
  const char* main_table;
  std::function<void()> check;
};

TEST_F(ConfigFile, MergeRules) {
  const MergeCase cases[] = {
      {"zero keeps the number in force", "max_notes_to_send = 0\n",
       [] { EXPECT_EQ(MAX_NOTES_TO_SEND.load(), 1000); }},
      {"a non-zero number replaces it", "max_notes_to_send = 500\nchange_server_sn = -3\n",
       [] {
         EXPECT_EQ(MAX_NOTES_TO_SEND.load(), 500);
         EXPECT_EQ(PUBLIC_CHANGE_SN.load(), -3);
       }},
      {"a batch size or multiplier below 1 stays out of force",
       "max_notes_to_send = -5\ndefault_timeout_mult = -1\necho_timeout_mult = -100\n",
       [] {
         // These three have a lower bound of 1, so -5, -1 and -100 are passed over, whereas
         // change_server_sn takes -3 in the case above.
         EXPECT_EQ(MAX_NOTES_TO_SEND.load(), 1000);
         EXPECT_EQ(DEFAULT_TIMEOUT_MULT.load(), 100);
         EXPECT_EQ(ECHO_TIMEOUT_MULT.load(), 100);
       }},
      {"an empty text keeps the text", "domain = \"\"\n",
       [] { EXPECT_EQ(DEFAULT_DOMAIN.get(), "127.0.0.1"); }},
      // The admin key is a secret: the file's, even none, is the one in
      // force.
      {"an emptied admin key empties the key in force", "admin_key = \"\"\n",
       [] { EXPECT_EQ(ADMIN_KEY.get(), ""); }},
      {"a missing admin key empties the key in force", "", [] { EXPECT_EQ(ADMIN_KEY.get(), ""); }},
      {"an admin key replaces it", "admin_key = \"00112233445566778899aabbccddeeff\"\n",
       [] { EXPECT_EQ(ADMIN_KEY.get(), "00112233445566778899aabbccddeeff"); }},
      {"a text replaces it", "domain = \"10.0.0.1\"\n",
       [] { EXPECT_EQ(DEFAULT_DOMAIN.get(), "10.0.0.1"); }},
      {"an empty list empties the list", "private_kolvas = []\nguardians = []\n",
       [] {
         // An empty list in the file differs from a missing one: here a:1 and the 26 guardians
         // must go, while the next case keeps a:1.
         EXPECT_TRUE(LocalKolvas.get().empty());
         EXPECT_TRUE(Guardians.get().empty());
       }},
      {"a missing list keeps the list", "",
       [] { EXPECT_EQ(LocalKolvas.get(), Texts{"a:1"}); }},
      {"a missing boolean is false", "",
       [] {
         // Both flags were true before the read, so false can only come from the merge.
         EXPECT_FALSE(HTTP_MODE.load());
         EXPECT_FALSE(SERIAL_MODE.load());
       }},
      {"a boolean takes the file's value", "http_mode = true\n",
       [] { EXPECT_TRUE(HTTP_MODE.load()); }},
      {"coin id zero keeps the edition's", "coin_id = 0\n", [] { EXPECT_EQ(COIN_ID.load(), 6); }},
      {"a coin id replaces the edition's", "coin_id = 9\n", [] { EXPECT_EQ(COIN_ID.load(), 9); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole table, so each case has to start from the initial values here.
    ResetGlobals();
    // 6 differs from the initial 4, which tells a kept id from one put back to the default.
    COIN_ID = 6;
    LocalKolvas.set({"a:1"});
    HTTP_MODE = true;  // as the monitor may have set it
    ADMIN_KEY.set("ffeeddccbbaa99887766554433221100");  // the file held it before
    SERIAL_MODE = true;
    Spit(File(), std::string("[main]\n") + c.main_table);
    auto rc = ReadApplyConfig();
    ASSERT_TRUE(rc) << rc.error().Text();
    c.check();
  }
}

TEST_F(ConfigFile, RecordHoldsTheValuesInForceAfterAMerge) {
  MAX_NOTES_TO_SEND = 321;
  Spit(File(), "[main]\nmax_notes_to_send = 0\n");
  auto rc = ReadApplyConfig();
  ASSERT_TRUE(rc);
  EXPECT_EQ(rc->Main.MaxNotesToSend, 321);
  ASSERT_TRUE(rc->Main.Guardians);
  EXPECT_EQ(rc->Main.Guardians->size(), 26u);
  // A later save writes the value in force back.
  ASSERT_TRUE(ApplySave(*rc));
  EXPECT_NE(Slurp(File()).find("  max_notes_to_send = 321\n"), std::string::npos);
}

// Several texts put a valid http_mode = true beside the bad value: a read that applied keys as it
// went could switch the flag on before failing. The ids 70000 and -1 must be rejected, not wrapped
// into range.
TEST_F(ConfigFile, BadFilesFailWith4103AndChangeNothing) {
  const char* bad[] = {
      "[main]\nmax_notes_to_send = \"many\"\nhttp_mode = true\n",
      "[main]\nhttp_mode = true\ncoin_id = 70000\n",
      "[main]\nhttp_mode = true\ncoin_id = -1\n",
      "[main]\nhttp_mode = true\nguardians = [1, 2]\n",
      "[main]\nhttp_mode = 1\n",
      "main = 3\n",
      "[main\n",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    ResetGlobals();
    Spit(File(), text);
    auto rc = ReadApplyConfig();
    ASSERT_FALSE(rc);
    ASSERT_TRUE(rc.error().IsProgramError());
    EXPECT_EQ(rc.error().AsProgramError()->Code, perror::ERROR_CONFIG_PARSE);
    EXPECT_EQ(rc.error().AsProgramError()->Message.rfind("Failed to parse config: ", 0), 0u);
    EXPECT_FALSE(HTTP_MODE.load());
    EXPECT_EQ(COIN_ID.load(), 4);
    EXPECT_EQ(Guardians.get().size(), 26u);
  }
}

TEST_F(ConfigFile, UnknownKeysAreIgnored) {
  // An unknown key stands at the top level, inside [main] and in a table of its own.
  Spit(File(), "extra = 1\n[main]\nsomething = \"x\"\nmax_notes_to_send = 7\n[other]\nk = 1\n");
  auto rc = ReadApplyConfig();
  ASSERT_TRUE(rc) << rc.error().Text();
  EXPECT_EQ(MAX_NOTES_TO_SEND.load(), 7);
}

TEST_F(ConfigFile, TextsCannotInjectKeys) {
  // Written raw, the quote would end the string and the second line would become a real http_mode
  // key. Quote, newline and backslash all have to be escaped for the key to come back unchanged.
  ADMIN_KEY.set("k\"\nhttp_mode = true\n#\\");
  ASSERT_TRUE(SaveDefaultConfig());
  // Empties the key in memory, so the value compared below can only come from the file.
  ResetGlobals();
  auto rc = ReadApplyConfig();
  ASSERT_TRUE(rc) << rc.error().Text();
  EXPECT_FALSE(HTTP_MODE.load());
  EXPECT_EQ(ADMIN_KEY.get(), "k\"\nhttp_mode = true\n#\\");
}

TEST_F(ConfigFile, AnAdminKeyRemovedFromTheFileIsNeverWrittenBack) {
  ADMIN_KEY.set("00112233445566778899aabbccddeeff");
  ASSERT_TRUE(SaveDefaultConfig());
  std::string text = Slurp(File());
  const std::string line = "  admin_key = \"00112233445566778899aabbccddeeff\"\n";
  // replace throws when find returns npos, so the line must be there first.
  ASSERT_NE(text.find(line), std::string::npos);
  text.replace(text.find(line), line.size(), "  admin_key = \"\"\n");
  Spit(File(), text);
  // The next read and save (as a settings save does them) keep it out.
  auto rc = ReadApplyConfig();
  ASSERT_TRUE(rc) << rc.error().Text();
  EXPECT_EQ(ADMIN_KEY.get(), "");
  ASSERT_TRUE(ApplySave(*rc));
  EXPECT_EQ(ADMIN_KEY.get(), "");
  EXPECT_EQ(Slurp(File()).find("0011223344"), std::string::npos);
}

TEST_F(ConfigFile, SaveNeedsAnExistingFileAndReplacesItWhole) {
  RConfig c;
  c.Main.MaxNotesToSend = 42;
  auto missing = ApplySave(c);
  EXPECT_FALSE(missing);
  EXPECT_EQ(MAX_NOTES_TO_SEND.load(), 1000) << "nothing is merged when the file is missing";
  EXPECT_FALSE(fs::exists(File()));

  // A long comment line is valid TOML; if the save wrote over it in place, leftover # characters
  // would break the comparison below.
  Spit(File(), std::string(10000, '#') + "\n");
  ASSERT_TRUE(ApplySave(c));
  EXPECT_EQ(MAX_NOTES_TO_SEND.load(), 42);
  EXPECT_EQ(Slurp(File()), EncodeConfig(c));
  EXPECT_FALSE(fs::exists(root_ / "config.toml.tmp"));
}

// The path exists, so the read does not take the missing-file route of writing defaults; it fails
// instead.
TEST_F(ConfigFile, UnreadableFileFailsWith4101) {
  fs::create_directory(File());  // a folder where the file should be
  auto rc = ReadApplyConfig();
  ASSERT_FALSE(rc);
  EXPECT_EQ(rc.error().CodeOr(0), perror::ERROR_CONFIG_READ);
}

TEST_F(ConfigFile, UnwritableRootFailsWith4102) {
  // Neither folder exists. The missing file leads to writing the defaults, and that write fails
  // because the parent folders are not created for it.
  ROOT_PATH.set((root_ / "missing" / "deeper").string());
  auto rc = ReadApplyConfig();
  ASSERT_FALSE(rc);
  EXPECT_EQ(rc.error().CodeOr(0), perror::ERROR_CONFIG_SAVE);
  EXPECT_EQ(rc.error().AsProgramError()->Message.rfind("Failed to save default config: ", 0), 0u);
}

TEST(RootPath, JoinsHomeAndFolder) {
  auto tmp = fs::temp_directory_path();
  // SetRootPath appends TOPDIR to the given home, while SetExactRootPath takes the folder name as
  // an argument: the same home yields brisel_desktop, then pelko_chat.
  TOPDIR.set("brisel_desktop");
  ASSERT_TRUE(SetRootPath(tmp.string()));
  EXPECT_EQ(ROOT_PATH.get(), (tmp / "brisel_desktop").string());
  ASSERT_TRUE(SetExactRootPath(tmp.string(), "pelko_chat"));
  EXPECT_EQ(ROOT_PATH.get(), (tmp / "pelko_chat").string());
  EXPECT_EQ(GetConfigPath(), (tmp / "pelko_chat" / "config.toml").string());
  EXPECT_FALSE(SetRootPath((tmp / "no-such-folder-xyz").string()));
}

}  // namespace
}  // namespace bd::config
