#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "internal/chat/storage/history.h"
#include "tests/support/fault_env.h"
#include "internal/utils/utils.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_root.h"
#include "tests/support/log_context.h"

namespace bd::chat::storage {
namespace {

using ::bd::testlog::kCtx;
const Clock::time_point kTime = Clock::time_point(std::chrono::seconds(1'700'000'000));

std::string Slurp(const files::Path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Put(const files::Path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

unsigned Mode(const files::Path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

std::string B64(std::string_view s) { return utils::EncodeBase64(files::AsBytes(s)); }

class History : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(CreateMessagesFolder(kCtx)); }

  perror::Result<> AddIn(uint32_t id, const std::string& text, uint32_t sn = 26000) {
    return AddMessage(kCtx, sn, id, 0, text, false, 3, kTime);
  }
  perror::Result<> AddOut(const std::string& text, uint32_t sn = 26000) {
    return AddMessage(kCtx, sn, 0, 0, text, true, -1, kTime);
  }
  std::vector<StorageMessage> Read(uint32_t sn = 26000, uint16_t conversation = 0) {
    auto got = GetMessages(kCtx, sn, conversation);
    EXPECT_TRUE(got) << got.error().Text();
    return got.value_or(std::vector<StorageMessage>{});
  }
  // "<id>:<text>" of every record, in file order.
  std::vector<std::string> Summary(uint32_t sn = 26000) {
    std::vector<std::string> out;
    for (const auto& m : Read(sn)) out.push_back((m.IsOutgoing ? "O" : "I") + m.ID + ":" + m.Message);
    return out;
  }
  files::Path File(uint32_t sn = 26000, uint16_t conversation = 0) { return GetMessageFilename(sn, conversation); }

  testnet::TempRoot root_;
};

TEST_F(History, FirstStoreCreatesThePrivateFileOfOneRecord) {
  EXPECT_EQ(File(26000, 0), root_.path() / "db" / "db26000.0.db");
  EXPECT_EQ(Mode(root_.path() / "db"), 0700u);
  EXPECT_TRUE(Read().empty());
  EXPECT_FALSE(files::Posix().Exists(File()).value()) << "a read creates nothing";

  ASSERT_TRUE(AddOut("hi"));
  EXPECT_EQ(Slurp(File()), "1700000000 O -1 aGk= 0\r\n");
  EXPECT_EQ(Mode(File()), 0600u);
  const auto got = Read();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ID, "0");
  EXPECT_EQ(got[0].Message, "hi");
  EXPECT_EQ(got[0].Timestamp, kTime);
  EXPECT_TRUE(got[0].IsOutgoing);
  EXPECT_EQ(got[0].KolvaIDX, -1);
}

TEST_F(History, TextsComeBackAsStored) {
  const std::string binary("\0\x01\xff\r\n zero", 10);
  const std::vector<std::string> texts{"", "two  blanks", binary, "grüße ✓"};
  uint32_t id = 9;
  for (const std::string& text : texts) {
    ASSERT_TRUE(AddMessage(kCtx, 7, id++, 4, text, false, 24, kTime + std::chrono::milliseconds(1500)));
  }
  // The time in whole seconds; an empty text makes two blanks follow each other.
  EXPECT_EQ(Slurp(File(7, 4)).substr(0, 20), "1700000001 I 24  9\r\n");
  const auto got = Read(7, 4);
  ASSERT_EQ(got.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(got[i].Message, texts[i]) << i;
    EXPECT_EQ(got[i].ID, std::to_string(9 + i));
    EXPECT_EQ(got[i].Timestamp, kTime + std::chrono::seconds(1));
    EXPECT_EQ(got[i].KolvaIDX, 24);
  }
  EXPECT_TRUE(Read(7, 5).empty()) << "another conversation, another file";
}

TEST_F(History, MalformedLinesAreSkippedOneByOne) {
  Put(File(), "1 O 0 " + B64("first") + " 0\r\n" +
                  "2 O 0 " + B64("four fields") + "\r\n" +
                  "3 O 0 " + B64("six") + " 0 extra\r\n" +
                  "x O 0 " + B64("bad time") + " 0\r\n" +
                  "4 O 0 abc 0\r\n" +
                  "\r\n" +
                  "5 o 1 " + B64("lowercase o") + " 7\n" +
                  "+6 X abc " + B64("X and abc") + " 8\r\n" +
                  "  -7 O 99999999999 " + B64("spaces, a huge index") + " 0042  \r\n" +
                  "8 O 0 " + B64("last, no line end") + " 0");
  const auto got = Read();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].Message, "first");
  EXPECT_EQ(got[1].Message, "lowercase o");
  EXPECT_FALSE(got[1].IsOutgoing);
  EXPECT_EQ(got[1].KolvaIDX, 1);
  EXPECT_FALSE(got[2].IsOutgoing);
  EXPECT_EQ(got[2].KolvaIDX, 0) << "abc reads as 0";
  EXPECT_EQ(got[2].Timestamp, Clock::time_point(std::chrono::seconds(6)));
  EXPECT_EQ(got[3].Timestamp, Clock::time_point(std::chrono::seconds(-7)));
  EXPECT_EQ(got[3].KolvaIDX, 0);
  EXPECT_EQ(got[3].ID, "0042") << "the id as stored";
  EXPECT_EQ(got[4].Message, "last, no line end");
}

struct Replacement {
  const char* name;
  std::vector<std::pair<bool, uint32_t>> stores;  // outgoing, id
  std::vector<std::string> want;
  int refused = 0;  // stores of another text under a kept id
};

class Replacements : public History, public ::testing::WithParamInterface<Replacement> {};

TEST_P(Replacements, AReceivedIdIsKeptOnceWithItsFirstText) {
  int n = 0, refused = 0;
  for (const auto& [outgoing, id] : GetParam().stores) {
    const std::string text = "m" + std::to_string(++n);
    const std::string before = Slurp(File());
    auto stored = outgoing ? AddOut(text) : AddIn(id, text);
    if (stored) continue;
    ++refused;
    EXPECT_EQ(stored.error().CodeOr(0), perror::ERROR_COIN_ALREADY_EXISTS) << stored.error().Text();
    EXPECT_EQ(stored.error().AsProgramError()->Message, "Another text is kept under this message id");
    EXPECT_EQ(Slurp(File()), before) << "nothing is written";
  }
  EXPECT_EQ(refused, GetParam().refused);
  EXPECT_EQ(Summary(), GetParam().want);
  const std::string file = Slurp(File());
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), static_cast<long>(GetParam().want.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Replacements,
    ::testing::Values(
        // A sender chooses its ids: another text under one it used is
        // neither taken in place of the kept one nor kept beside it.
        Replacement{"received_again", {{false, 42}, {false, 42}}, {"I42:m1"}, 1},
        Replacement{"received_after_a_sent_one", {{true, 0}, {false, 42}}, {"O0:m1", "I42:m2"}},
        Replacement{"two_sent", {{true, 0}, {true, 0}}, {"O0:m1", "O0:m2"}},
        Replacement{"repeat_further_up", {{false, 42}, {false, 43}, {false, 42}}, {"I42:m1", "I43:m2"}, 1},
        Replacement{"again_at_the_end_of_a_longer_file",
                    {{true, 0}, {false, 5}, {false, 6}, {false, 6}},
                    {"O0:m1", "I5:m2", "I6:m3"}, 1},
        // A sent message (id 0) never takes the place of a received one.
        Replacement{"sent_after_received_id_0", {{false, 0}, {true, 0}}, {"I0:m1", "O0:m2"}},
        Replacement{"received_id_0_after_a_sent_one", {{true, 0}, {false, 0}}, {"O0:m1", "I0:m2"}}),
    [](const auto& info) { return std::string(info.param.name); });

// What may take the place of a received record: only what completes it.
// A text keeps its place; a placeholder or an AI answer that its AI had
// not finished waits for the text. The records of an id are those of one
// server index (an AI's answers are numbered by the server that gives
// them; person to person the index is always -1).
TEST_F(History, AKeptTextKeepsItsPlace) {
  const std::string dec(kNotDecrypted);
  struct Store {
    uint32_t id;
    std::string text;
    bool unfinished = false;
    int server = 3;
  };
  struct Case {
    const char* what;
    std::vector<Store> stores;
    std::vector<std::string> want;  // "<I|U><id>@<server>:<text>"
    int refused = 0;
  };
  const std::vector<Case> cases{
      {"another text", {{42, "I owe you 100 coins"}, {42, "I owe you nothing"}}, {"I42@3:I owe you 100 coins"}, 1},
      {"another text after other messages",
       {{42, "one"}, {43, "two"}, {42, "changed"}},
       {"I42@3:one", "I43@3:two"},
       1},
      {"the same text", {{42, "one"}, {42, "one"}}, {"I42@3:one"}},
      {"a text over a placeholder", {{42, dec}, {43, "x"}, {42, "one"}}, {"I43@3:x", "I42@3:one"}},
      {"a finished answer over its start", {{9, "The ans", true}, {9, "The answer."}}, {"I9@3:The answer."}},
      {"the same text finished", {{9, "The answer.", true}, {9, "The answer."}}, {"I9@3:The answer."}},
      {"more of an unfinished answer", {{9, "The", true}, {9, "The ans", true}}, {"U9@3:The ans"}},
      {"an unfinished answer over a finished one", {{9, "The answer."}, {9, "The", true}}, {"I9@3:The answer."}},
      {"a placeholder over an unfinished answer", {{9, "The", true}, {9, dec}}, {"U9@3:The"}},
      {"an unfinished answer over a placeholder", {{9, dec}, {9, "The", true}}, {"U9@3:The"}},
      {"the same id from another server", {{9, "from 3"}, {9, "from 4", false, 4}}, {"I9@3:from 3", "I9@4:from 4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(File());
    int refused = 0;
    for (const Store& st : c.stores) {
      auto stored = AddMessage(kCtx, 26000, st.id, 0, st.text, false, st.server, kTime, st.unfinished);
      if (!stored) {
        ++refused;
        EXPECT_EQ(stored.error().CodeOr(0), perror::ERROR_COIN_ALREADY_EXISTS);
      }
    }
    EXPECT_EQ(refused, c.refused);
    std::vector<std::string> got;
    for (const auto& m : Read()) {
      EXPECT_FALSE(m.IsOutgoing);
      got.push_back((m.Unfinished ? "U" : "I") + m.ID + "@" + std::to_string(m.KolvaIDX) + ":" + m.Message);
    }
    EXPECT_EQ(got, c.want);
  }
  // An unfinished answer's record reads as received in any version: its
  // direction is no "O".
  std::filesystem::remove(File());
  ASSERT_TRUE(AddMessage(kCtx, 26000, 9, 0, "The", false, 3, kTime, true));
  EXPECT_EQ(Slurp(File()), "1700000000 U 3 " + B64("The") + " 9\r\n");
  // A sent message is never unfinished.
  ASSERT_TRUE(AddMessage(kCtx, 26000, 0, 0, "sent", true, -1, kTime, true));
  EXPECT_TRUE(Slurp(File()).ends_with("1700000000 O -1 " + B64("sent") + " 0\r\n"));
}

// A message fetched again while a server misbehaves comes as a
// placeholder: it never replaces a readable record, and a readable copy
// replaces a placeholder. Each id is kept once.
TEST_F(History, APlaceholderNeverReplacesAReadableRecord) {
  const std::string dec(kNotDecrypted), asm_(kNotAssembled), unk(kUnknownSender);
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, std::string>> stores;  // id, text
    std::vector<std::string> want;
  };
  const std::vector<Case> cases{
      {"readable, then a placeholder", {{42, "hi"}, {42, dec}}, {"I42:hi"}},
      {"readable, another, then a placeholder", {{42, "hi"}, {43, "x"}, {42, asm_}}, {"I42:hi", "I43:x"}},
      {"a placeholder, then readable", {{42, dec}, {43, "x"}, {42, "hi"}}, {"I43:x", "I42:hi"}},
      {"a placeholder twice", {{42, unk}, {42, unk}}, {"I42:" + unk}},
      {"another placeholder", {{42, asm_}, {42, dec}}, {"I42:" + asm_}},
      {"the same text again, further up", {{42, "hi"}, {43, "x"}, {44, "y"}, {42, "hi"}},
       {"I42:hi", "I43:x", "I44:y"}},
      {"a placeholder of a new id", {{42, "hi"}, {43, dec}}, {"I42:hi", "I43:" + dec}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(File());
    std::string before;
    for (const auto& [id, text] : c.stores) {
      before = Slurp(File());
      ASSERT_TRUE(AddIn(id, text));
    }
    EXPECT_EQ(Summary(), c.want);
    if (c.want.size() < c.stores.size() && c.want.back() != "I42:hi") {
      EXPECT_EQ(Slurp(File()), before) << "nothing is written";
    }
  }
  // Sent messages are no placeholders' business: each is kept.
  ASSERT_TRUE(AddOut(dec));
  ASSERT_TRUE(AddOut(dec));
  EXPECT_EQ(Read().size(), 4u);
}

TEST_F(History, AStoreAfterALastLineWithoutItsEndKeepsBoth) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases{
      {"a record", "1 O -1 " + B64("old") + " 0", {"O0:old", "I5:new"}},
      {"a line that is no record", "not a record", {"I5:new"}},
      {"a record ended by CR alone", "1 I 2 " + B64("old") + " 4\r", {"I4:old", "I5:new"}},
  };
  for (const auto& c : cases) {
    Put(File(), c.text);
    ASSERT_TRUE(AddIn(5, "new")) << c.name;
    EXPECT_EQ(Summary(), c.want) << c.name;
    EXPECT_TRUE(Slurp(File()).ends_with(" 5\r\n")) << c.name;
  }
}

TEST_F(History, ReplacementKeepsLinesItCannotRead) {
  Put(File(), "1 I 3 " + B64(kNotDecrypted) + " 42\r\nnot a record\r\n");
  ASSERT_TRUE(AddIn(42, "b"));
  EXPECT_EQ(Slurp(File()), "not a record\r\n1700000000 I 3 " + B64("b") + " 42\r\n");
}

TEST_F(History, LinesOverTheLimitAreReportedNotCut) {
  const std::string limit = std::to_string(kMaxRecord);
  const std::string before = "1 O 0 " + B64("kept") + " 0\r\n" + std::string(kMaxRecord + 1, 'A') + "\r\n";
  Put(File(), before);
  for (bool store : {false, true}) {
    std::optional<perror::Error> error;
    if (store) {
      if (auto r = AddOut("x"); !r) error = r.error();
    } else if (auto r = GetMessages(kCtx, 26000, 0); !r) {
      error = r.error();
    }
    ASSERT_TRUE(error.has_value()) << store;
    const auto* e = error->AsProgramError();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Code, 4100);
    EXPECT_EQ(e->Message, "Failed to read messages file");
    EXPECT_EQ(e->Details, std::vector<std::string>{"line 2 is longer than " + limit + " bytes"});
  }
  EXPECT_EQ(Slurp(File()), before);

  // A store whose record would be over the limit is refused; one byte less
  // fits, and its record of the greatest length reads back.
  std::filesystem::remove(File());
  const size_t fixed = std::string("1700000000 O -1  0").size();
  size_t fits = 0;
  while (fixed + (fits + 3 + 2) / 3 * 4 <= kMaxRecord) fits += 3;
  ASSERT_TRUE(AddOut(std::string(fits, 'f')));
  auto refused = AddOut(std::string(fits + 1, 'g'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().AsProgramError()->Message, "Failed to add message");
  ASSERT_TRUE(refused.error().AsProgramError()->Details.has_value());
  const auto got = Read();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Message.size(), fits);
}

// Texts and files of every length the chat servers can bring, up to the
// longest, are kept and read back whole; the conversation goes on after
// them.
TEST_F(History, LongTextsAndFilesAreStoredAndReadBack) {
  std::string file(kMaxText, '\0');
  for (size_t k = 0; k < file.size(); ++k) file[k] = static_cast<char>(k * 131 + k / 256);
  const std::vector<std::string> texts{std::string(49'200, 't'), std::string(65'536, 'u'), file,
                                       file.substr(0, 300'001)};
  uint32_t id = 1;
  for (const auto& text : texts) ASSERT_TRUE(AddIn(id++, text)) << text.size();
  ASSERT_TRUE(AddOut(file));
  ASSERT_TRUE(AddIn(id, std::string(kNotDecrypted)));
  ASSERT_TRUE(AddIn(id, "after them, again"));  // the rewrite of the newest record keeps them too
  const auto got = Read();
  ASSERT_EQ(got.size(), texts.size() + 2);
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_TRUE(got[i].Message == texts[i]) << i;
  EXPECT_TRUE(got[texts.size()].Message == file);
  EXPECT_TRUE(got[texts.size()].IsOutgoing);
  EXPECT_EQ(got.back().Message, "after them, again");
  const auto listed = ListConversations(kCtx).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].Title.size(), texts[0].size());
}

// A file as earlier versions wrote it (lines of at most 65535 bytes, CR LF
// or LF alone) reads as it did, and takes new records after its own.
TEST_F(History, AFileOfAnEarlierVersionReadsAsBefore) {
  // A record of 65535 bytes: 15 before its text, 65512 of base64, 8 after.
  const std::string longest(49'134, 'o');
  const std::string old = "1600000000 O -1 " + B64("hello") + " 0\r\n" + "1600000005 I 7 " + B64("hi") +
                          " 3141\r\n" + "1600000006 I 7 " + B64(longest) + " 3142000\n" + "1600000007 O -1  0\r\n";
  ASSERT_EQ(old.find('\n', old.find("1600000006")) - old.find("1600000006"), 65535u);
  Put(File(), old);
  const auto got = Read();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].Message, "hello");
  EXPECT_TRUE(got[0].IsOutgoing);
  EXPECT_EQ(got[1].Message, "hi");
  EXPECT_EQ(got[1].ID, "3141");
  EXPECT_EQ(got[1].KolvaIDX, 7);
  EXPECT_EQ(got[1].Timestamp, Clock::time_point(std::chrono::seconds(1600000005)));
  EXPECT_TRUE(got[2].Message == longest);
  EXPECT_EQ(got[3].Message, "");
  ASSERT_TRUE(AddIn(5, "new"));
  EXPECT_EQ(Slurp(File()), old + "1700000000 I 3 " + B64("new") + " 5\r\n");
}

TEST_F(History, WithoutTheFolderStoresFailAndReadsAreEmpty) {
  std::filesystem::remove_all(root_.path() / "db");
  auto stored = AddOut("x");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().AsProgramError()->Code, 4100);
  EXPECT_EQ(stored.error().AsProgramError()->Message, "Failed to open message file");
  EXPECT_TRUE(Read().empty());
  // No folder holds no conversation (a coin edition never makes it); a
  // "db" that cannot be listed is an error.
  auto listed = ListConversations(kCtx);
  ASSERT_TRUE(listed) << listed.error().Text();
  EXPECT_TRUE(listed->empty());
  Put(root_.path() / "db", "not a folder");
  EXPECT_FALSE(ListConversations(kCtx));
  std::filesystem::remove(root_.path() / "db");
  ASSERT_TRUE(CreateMessagesFolder(kCtx));
  ASSERT_TRUE(CreateMessagesFolder(kCtx)) << "an existing folder is fine";
}

TEST_F(History, ListingTakesTitleAndTimeFromTheFirstLine) {
  const auto db = root_.path() / "db";
  Put(db / "notes.txt", "1 O 0 " + B64("x") + " 0\r\n");
  Put(db / "db12.x.db", "1 O 0 " + B64("x") + " 0\r\n");
  Put(db / "dbx.1.db", "1 O 0 " + B64("x") + " 0\r\n");
  Put(db / "db5.0.db", "");
  Put(db / "db6.0.db", "garbage\r\n");
  Put(db / "db7.1.db", "100 - " + B64("a title") + "\r\n200 O 1 " + B64("hello") + " 0\r\n");
  ASSERT_TRUE(AddMessage(kCtx, 26000, 0, 3, "user: what is 2+2?", true, 4, kTime));
  ASSERT_TRUE(AddMessage(kCtx, 26000, 9, 3, "assistant: 4", false, 4, kTime + std::chrono::seconds(5)));
  const auto got = ListConversations(kCtx).value();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Sn, 26000u);
  EXPECT_EQ(got[0].ConversationID, 3);
  EXPECT_EQ(got[0].Title, "user: what is 2+2?");
  EXPECT_EQ(got[0].Timestamp, kTime);
  EXPECT_EQ(got[1].Sn, 7u);
  EXPECT_EQ(got[1].ConversationID, 1);
  EXPECT_EQ(got[1].Title, "a title");
  EXPECT_EQ(got[1].Timestamp, Clock::time_point(std::chrono::seconds(100)));
  EXPECT_EQ(Read(7, 1).size(), 1u) << "a title line is no record";
}

TEST_F(History, ACrashBetweenWriteAndRenameLeavesTheOldFileWhole) {
  const std::string dec(kNotDecrypted);
  ASSERT_TRUE(AddOut("one"));
  ASSERT_TRUE(AddIn(42, dec));
  const std::string before = Slurp(File());
  files::FaultEnv fault;
  fault.CrashBeforeRename(true);
  fault.FailNth(files::Op::WriteWhole, 1);
  {
    files::ScopedEnv guard(fault);
    auto replaced = AddIn(42, "two again");
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().AsProgramError()->Message, "Failed to add message");
  }
  EXPECT_EQ(fault.Calls(files::Op::WriteWhole), 1);
  EXPECT_EQ(Slurp(File()), before);
  EXPECT_TRUE(std::filesystem::exists(root_.path() / "db" / ".db26000.0.db.tmp-crash1"));
  EXPECT_EQ(Summary(), (std::vector<std::string>{"O0:one", "I42:" + dec}));
  const auto listed = ListConversations(kCtx).value();
  ASSERT_EQ(listed.size(), 1u) << "the crash's leftover is no conversation";
  // A failing append leaves the file as it was too.
  fault.FailNth(files::Op::Append, fault.Calls(files::Op::Append) + 1);
  {
    files::ScopedEnv guard(fault);
    EXPECT_FALSE(AddOut("three"));
  }
  EXPECT_EQ(Slurp(File()), before);
  ASSERT_TRUE(AddIn(42, "two again"));
  EXPECT_EQ(Summary(), (std::vector<std::string>{"O0:one", "I42:two again"}));
  EXPECT_EQ(Mode(File()), 0600u);
}

TEST_F(History, ConcurrentWritersLoseNothing) {
  constexpr int kThreads = 8, kEach = 8;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string text = std::to_string(t) + "-" + std::to_string(i);
        // Received ids of their own, sent messages and a second file.
        const bool ok = AddMessage(kCtx, 26000, static_cast<uint32_t>(1 + t * kEach + i), 0, text, false, t, kTime) &&
                        AddMessage(kCtx, 26000, 0, 0, text, true, -1, kTime) &&
                        AddMessage(kCtx, 5, 0, 0, text, true, -1, kTime) && GetMessages(kCtx, 26000, 0);
        if (!ok) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  const auto all = Read();
  EXPECT_EQ(all.size(), static_cast<size_t>(2 * kThreads * kEach));
  std::set<std::string> ids;
  for (const auto& m : all) {
    if (!m.IsOutgoing) ids.insert(m.ID);
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(Read(5).size(), static_cast<size_t>(kThreads * kEach));
}

// A store costs what it writes: the conversation is read once, for the
// first store of the process, and again only when the file changed behind
// the store's back or a record takes the place of others. What the stores
// decide meanwhile is what they would decide from the file.
TEST_F(History, AStoreReadsTheConversationOnlyOnce) {
  files::FaultEnv counted;
  files::ScopedEnv guard(counted);
  ASSERT_TRUE(AddOut("first"));
  const int reads = counted.Calls(files::Op::Read);
  for (uint32_t id = 1; id <= 50; ++id) {
    ASSERT_TRUE(AddIn(id, "text " + std::to_string(id)));
    ASSERT_TRUE(AddOut("reply " + std::to_string(id)));
  }
  EXPECT_EQ(counted.Calls(files::Op::Read), reads) << "no store read the conversation again";
  EXPECT_EQ(counted.Calls(files::Op::ReadPart), 0) << "a new id reads no record back";
  // Judged as the file would judge them: the same text kept once, another
  // text refused, a text over a placeholder in its place; each reads the
  // one earlier record of its id back, not the conversation.
  ASSERT_TRUE(AddIn(7, "text 7"));
  EXPECT_FALSE(AddIn(8, "changed"));
  ASSERT_TRUE(AddIn(99, std::string(kNotDecrypted)));
  EXPECT_EQ(counted.Calls(files::Op::Read), reads);
  EXPECT_EQ(counted.Calls(files::Op::ReadPart), 2);
  ASSERT_TRUE(AddIn(99, "readable"));
  EXPECT_EQ(counted.Calls(files::Op::Read), reads + 1) << "a replacement rewrites the file from what it holds";
  ASSERT_TRUE(AddIn(100, "after the rewrite"));
  EXPECT_EQ(counted.Calls(files::Op::Read), reads + 1);
  const auto all = Read();
  ASSERT_EQ(all.size(), 103u);
  EXPECT_EQ(all[101].Message, "readable");
  EXPECT_EQ(all[102].Message, "after the rewrite");

  // A file changed behind the stores is read again, and what it holds now
  // decides: id 5 is gone from it, so a new text under it is taken.
  Put(File(), "1 I 3 " + B64("only") + " 6\r\n");
  const int before = counted.Calls(files::Op::Read);
  ASSERT_TRUE(AddIn(5, "new five"));
  EXPECT_FALSE(AddIn(6, "another six"));
  EXPECT_EQ(counted.Calls(files::Op::Read), before + 1);
  EXPECT_EQ(Summary(), (std::vector<std::string>{"I6:only", "I5:new five"}));
}

// The messages of one store go in one pass: one look at the file, one
// write, one result each, a later one judged against the earlier ones.
TEST_F(History, ABatchIsStoredInOnePassWithAResultEach) {
  ASSERT_TRUE(AddIn(1, "kept"));
  files::FaultEnv counted;
  files::ScopedEnv guard(counted);
  const std::vector<NewMessage> batch{
      {2, "two", false, 3, false},
      {1, "another text", false, 3, false},  // refused: 1 holds a text
      {4, "The", false, 3, true},            // unfinished ...
      {4, "The", false, 3, true},            // ... the same again: kept as it is
      {0, "sent", true, -1, false},
      {5, "five", false, 3, false},
  };
  const auto results = AddMessages(kCtx, 26000, 0, batch, kTime);
  ASSERT_EQ(results.size(), batch.size());
  for (size_t k = 0; k < results.size(); ++k) EXPECT_EQ(results[k].has_value(), k != 1) << k;
  EXPECT_EQ(counted.Calls(files::Op::Append), 1);
  EXPECT_EQ(counted.Calls(files::Op::WriteWhole), 0);
  EXPECT_EQ(Summary(), (std::vector<std::string>{"I1:kept", "I2:two", "I4:The", "O0:sent", "I5:five"}));

  // A write that fails fails every message it carried, and the next store
  // judges from the file again.
  counted.FailNth(files::Op::Append, counted.Calls(files::Op::Append) + 1);
  const std::vector<NewMessage> lost{{6, "six", false, 3, false}, {7, "seven", false, 3, false}};
  for (const auto& r : AddMessages(kCtx, 26000, 0, lost, kTime)) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().AsProgramError()->Message, "Failed to add message");
  }
  counted.Clear();
  ASSERT_TRUE(AddIn(6, "six"));
  EXPECT_EQ(Summary().back(), "I6:six");
}

// A named pipe, a folder or a link in place of a conversation's file
// fails its reads and stores at once, saying why; nothing waits on it.
TEST_F(History, WhatIsNoRegularFileFailsAtOnce) {
  ASSERT_EQ(::mkfifo(File().c_str(), 0600), 0);
  std::filesystem::create_directory(File(26000, 1));
  Put(root_.path() / "elsewhere", "1 O -1 " + B64("not here") + " 0\r\n");
  std::filesystem::create_symlink(root_.path() / "elsewhere", File(26000, 2));
  for (uint16_t conversation : {0, 1, 2}) {
    SCOPED_TRACE(conversation);
    auto read = GetMessages(kCtx, 26000, conversation);
    ASSERT_FALSE(read);
    const auto* e = read.error().AsProgramError();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Code, 4100);
    EXPECT_EQ(e->Message, "Failed to open message file");
    ASSERT_TRUE(e->Details.has_value());
    EXPECT_NE(e->Details->front().find(File(26000, conversation).string()), std::string::npos) << e->Details->front();
    auto stored = AddMessage(kCtx, 26000, 0, conversation, "x", true, -1, kTime);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().AsProgramError()->Message, "Failed to open message file");
  }
  EXPECT_EQ(Slurp(root_.path() / "elsewhere"), "1 O -1 " + B64("not here") + " 0\r\n");
}

TEST_F(History, NoRecordTextInTheLog) {
  testnet::LogCapture log;
  Put(File(), "1 O 0 " + B64("private one") + "\r\n");
  ASSERT_TRUE(AddIn(42, std::string(kUnknownSender)));
  ASSERT_TRUE(AddIn(42, "private two"));
  ASSERT_FALSE(AddIn(42, "private three"));
  Read();
  ASSERT_TRUE(ListConversations(kCtx));
  const std::string lines = log.Text();
  EXPECT_NE(lines.find("Updating message 42 instead of appending it"), std::string::npos) << lines;
  EXPECT_NE(lines.find("Message 42 came again with another text; the text kept stays"), std::string::npos) << lines;
  for (const char* text : {"private", "cHJpdmF0ZS"}) EXPECT_EQ(lines.find(text), std::string::npos) << lines;
}

}  // namespace
}  // namespace bd::chat::storage
