/*
 * Runs the contact calls against a real contacts.txt under a temporary root and judges them by the
 * bytes left in the file, the listing and the error codes. A stored contact is one line, "nickname
 * *** serial *** secret" ended by CR LF. Serial 0 marks an invitation and may repeat, while
 * creating a second contact with a taken nonzero serial is refused. The fixture reads and writes
 * the file directly as well, so tests can plant damaged content or show that a refused call
 * changed nothing. The later tests add injected write failures, racing threads and a captured log.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "internal/chat/contacts/contacts.h"
#include "internal/chat/storage/contacts.h"
#include "tests/support/fault_env.h"
#include "tests/support/log_capture.h"
#include "tests/support/log_context.h"
#include "tests/support/temp_root.h"

namespace bd::chat::contacts {
namespace {

using ::bd::testlog::kCtx;
const std::string kSecretA = "0123456789abcdef0123456789abcdef";
const std::string kSecretB = "fedcba9876543210fedcba9876543210";
const std::string kSecretC = "00112233445566778899aabbccddeeff";

class Contacts : public ::testing::Test {
 protected:
  files::Path File() const { return storage::GetContactsFilename(); }
  // Binary mode keeps CR LF visible to the comparisons. A file that doesn't exist reads as an
  // empty string.
  std::string Slurp() const {
    std::ifstream in(File(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Replaces the whole file. The temporary stream closes at the end of the statement, so the text
  // is on disk before the next call reads it.
  void Put(const std::string& text) const { std::ofstream(File(), std::ios::binary) << text; }
  // A failed ASSERT here returns from this helper only; the calling test is marked failed but runs
  // on.
  void Create(const std::string& name, uint32_t sn, const std::string& secret) {
    auto ok = CreateContact(kCtx, CreateContactRequest{name, sn, secret});
    ASSERT_TRUE(ok) << ok.error().Text();
  }
  // "<nickname>:<sn>" of the listing.
  std::vector<std::string> Names(bool includeInvited) {
    std::vector<std::string> out;
    // Held in a local because looping directly over the value of a temporary result could leave
    // the loop with a dangling reference.
    const auto listed = ListContacts(kCtx, includeInvited).value();
    for (const auto& c : listed) out.push_back(c.CodeName + ":" + std::to_string(c.Sn));
    return out;
  }
  // The first two checks are ASSERTs because the lines after them use the error and dereference
  // its program-error pointer.
  static void ExpectCode(const perror::Result<>& r, int64_t code, const std::string& message) {
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().IsProgramError()) << r.error().Text();
    EXPECT_EQ(r.error().AsProgramError()->Code, code);
    EXPECT_EQ(r.error().AsProgramError()->Message, message);
  }

  // googletest builds a new fixture object for each test, so each one gets a root of its own.
  testnet::TempRoot root_;
};

// Listing before the file exists gives an empty list, not an error.
TEST_F(Contacts, FirstContactCreatesThePrivateFile) {
  EXPECT_EQ(File(), root_.path() / "contacts.txt");
  EXPECT_TRUE(Names(false).empty());
  EXPECT_TRUE(Names(true).empty());
  Create("bob", 5, kSecretA);
  EXPECT_EQ(Slurp(), "bob *** 5 *** " + kSecretA + "\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(File().c_str(), &st), 0);
  // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone, since
  // the file holds the secrets in plain text.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto listed = ListContacts(kCtx, false).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].Secret, kSecretA);
  // The JSON form of a contact leaves the secret out, although the object itself carries it.
  EXPECT_EQ(listed[0].Json().dump(), R"({"nickname":"bob","sn":5})");
}

TEST_F(Contacts, OneAcceptedContactPerSerialNumberAndAnyNumberOfInvitations) {
  Create("bob", 5, kSecretA);
  const std::string before = Slurp();
  // Nickname and secret both differ from bob's, so the serial alone causes the refusal.
  ExpectCode(CreateContact(kCtx, {"robert", 5, kSecretB}), 4128, "Contact with such SN already exist");
  EXPECT_EQ(Slurp(), before);
  Create("carol", 0, kSecretB);
  Create("carol", 0, kSecretC);
  EXPECT_EQ(Names(true), (std::vector<std::string>{"bob:5", "carol:0", "carol:0"}));
  EXPECT_EQ(Names(false), (std::vector<std::string>{"bob:5"}));
}

// Bytes are compared, so "Alice" (0x41) comes before "alice" (0x61) whatever the order of
// creation.
TEST_F(Contacts, SortedByNicknameByteByByte) {
  Create("bob", 3, kSecretA);
  Create("alice", 0, kSecretB);
  Create("Alice", 1, kSecretC);
  Create("alice", 2, kSecretA);
  EXPECT_EQ(Names(false), (std::vector<std::string>{"Alice:1", "alice:2", "bob:3"}));
  EXPECT_EQ(Names(true), (std::vector<std::string>{"Alice:1", "alice:0", "alice:2", "bob:3"}));
}

TEST_F(Contacts, ChangesOfUnknownContactsLeaveTheFileUntouched) {
  Create("bob", 5, kSecretA);
  Create("inv", 0, kSecretB);
  const std::string before = Slurp();
  const std::string missing = "Contact with such SN does not exist";
  ExpectCode(UpdateContact(kCtx, {6, "x"}), 4213, missing);
  // Serial 0 matches nothing here even though "inv" is stored with it: an invitation can't be
  // renamed through its serial.
  ExpectCode(UpdateContact(kCtx, {0, "x"}), 4213, missing);
  ExpectCode(DeleteContact(kCtx, 6), 4213, missing);
  ExpectCode(SetSNBySecret(kCtx, 7, kSecretC), 4213, missing);
  // This is kSecretB in upper case; secrets are matched case-sensitively.
  ExpectCode(SetSNBySecret(kCtx, 7, "FEDCBA9876543210FEDCBA9876543210"), 4213, missing);
  EXPECT_EQ(Slurp(), before);
  ASSERT_TRUE(UpdateContact(kCtx, {5, ""}));
  EXPECT_EQ(Slurp(), before) << "an empty nickname changes nothing";
}

TEST_F(Contacts, UpdateDeleteAndSetSnKeepTheOrderOfTheFile) {
  Create("bob", 5, kSecretA);
  Create("inv1", 0, kSecretB);
  Create("amy", 9, kSecretC);
  Create("inv2", 0, kSecretB);
  ASSERT_TRUE(UpdateContact(kCtx, {5, "bobby"}));
  // Both invitations hold kSecretB, so both receive 12. Two contacts can therefore share a nonzero
  // serial by this route, which CreateContact refuses.
  ASSERT_TRUE(SetSNBySecret(kCtx, 12, kSecretB));
  EXPECT_EQ(Slurp(), "bobby *** 5 *** " + kSecretA + "\r\ninv1 *** 12 *** " + kSecretB + "\r\namy *** 9 *** " +
                         kSecretC + "\r\ninv2 *** 12 *** " + kSecretB + "\r\n");
  // Deleting by serial removes every contact that has it, here inv1 and inv2 together.
  ASSERT_TRUE(DeleteContact(kCtx, 12));
  EXPECT_EQ(Names(true), (std::vector<std::string>{"amy:9", "bobby:5"}));
  // The storage layer's update changes the secret too when it is given.
  ASSERT_TRUE(storage::UpdateContact(kCtx, 9, "", kSecretA));
  EXPECT_EQ(storage::GetContacts(kCtx).value()[1].Secret, kSecretA);
}

TEST_F(Contacts, AnInvitationIsBoundOnceAndNeverAgain) {
  Create("ann", 0, kSecretA);
  Create("bob", 7, kSecretA);  // an accepted contact that shares the secret
  Create("cid", 0, kSecretB);
  // Only an entry that has this secret and still has serial 0 is bound: ann goes from 0 to 40,
  // while bob keeps 7 despite the same secret. After that no unbound entry with kSecretA is left,
  // so the next attempt finds nothing.
  ASSERT_TRUE(BindInvitation(kCtx, 40, kSecretA));
  EXPECT_EQ(Names(true), (std::vector<std::string>{"ann:40", "bob:7", "cid:0"}));
  // Bound: a second sender with the same secret changes nothing.
  ExpectCode(BindInvitation(kCtx, 41, kSecretA), 4213, "Contact with such SN does not exist");
  EXPECT_EQ(Names(true), (std::vector<std::string>{"ann:40", "bob:7", "cid:0"}));
}

TEST_F(Contacts, UnreadableLinesAreSkippedAndDroppedByTheNextRewrite) {
  // Two of these lines count as contacts: bob, despite the bare LF, and amy, whose outer blanks
  // and plus sign are tolerated. 4294967296 is 2^32, one more than a 32-bit serial can hold, and
  // -1 is refused rather than wrapped.
  Put("bob *** 5 *** " + kSecretA + "\n" +         // LF only
      "eve *** x *** " + kSecretB + "\r\n" +       // no number
      "two *** fields\r\n" +                       // two fields
      "\r\n" +                                     //
      "  amy *** +9 *** " + kSecretC + "  \r\n" +  // blanks around, a sign
      "big *** 4294967296 *** " + kSecretC + "\r\n" +
      "neg *** -1 *** " + kSecretC);               // last line without an end
  EXPECT_EQ(Names(true), (std::vector<std::string>{"amy:9", "bob:5"}));
  ASSERT_TRUE(UpdateContact(kCtx, {9, "amelia"}));
  // The rewrite writes out just the contacts it could read, in normal form: bob gains CR LF, amy's
  // blanks and sign are gone.
  EXPECT_EQ(Slurp(), "bob *** 5 *** " + kSecretA + "\r\namelia *** 9 *** " + kSecretC + "\r\n");
}

// Without a line end put in first, amy's entry would run on from bob's secret and spoil both
// contacts.
TEST_F(Contacts, AnAdditionAfterALastLineWithoutItsEndKeepsBoth) {
  Put("bob *** 5 *** " + kSecretA);
  Create("amy", 9, kSecretB);
  EXPECT_EQ(Names(true), (std::vector<std::string>{"amy:9", "bob:5"}));
  EXPECT_EQ(Slurp(), "bob *** 5 *** " + kSecretA + "\r\namy *** 9 *** " + kSecretB + "\r\n");
  // A file that ends as it should gets no empty line.
  Create("cid", 11, kSecretC);
  EXPECT_EQ(Slurp(), "bob *** 5 *** " + kSecretA + "\r\namy *** 9 *** " + kSecretB + "\r\ncid *** 11 *** " +
                         kSecretC + "\r\n");
}

TEST_F(Contacts, LinesOverTheLimitAreReported) {
  Put("bob *** 5 *** " + kSecretA + "\r\n" + std::string(70'000, 'x') + "\r\n");
  auto listed = ListContacts(kCtx, true);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().AsProgramError()->Code, 4100);
  EXPECT_EQ(listed.error().AsProgramError()->Message, "Failed to read contacts file");
  EXPECT_EQ(listed.error().AsProgramError()->Details, std::vector<std::string>{"line 2 is longer than 65535 bytes"});
  EXPECT_FALSE(CreateContact(kCtx, {"amy", 6, kSecretB}));
  // Fails although serial 5 stands on the readable first line, so no change is made on the
  // strength of a partly read file.
  EXPECT_FALSE(DeleteContact(kCtx, 5));
}

TEST_F(Contacts, FieldsThatWouldBreakTheLineAreRefused) {
  Create("bob", 5, kSecretA);
  const std::string before = Slurp();
  // The first name would plant a second contact, mallory with serial 7; the second holds the field
  // separator and would shift the fields; the third would make a line beyond the 65535-byte limit,
  // after which the file couldn't be read.
  for (const std::string& name : {std::string("evil\r\nmallory *** 7 *** ") + kSecretB, std::string("a *** b"),
                                  std::string(70'000, 'n')}) {
    ExpectCode(CreateContact(kCtx, {name, 7, kSecretB}), 4100, "Failed to add contact to the file");
  }
  ExpectCode(CreateContact(kCtx, {"ok", 7, kSecretB + "\n"}), 4100, "Failed to add contact to the file");
  ExpectCode(UpdateContact(kCtx, {5, "x\ny"}), 4100, "Failed to add contact to the file");
  EXPECT_EQ(Slurp(), before);
}

TEST_F(Contacts, ACrashBetweenWriteAndRenameLeavesTheOldFileWhole) {
  Create("bob", 5, kSecretA);
  Create("amy", 6, kSecretB);
  const std::string before = Slurp();
  files::FaultEnv fault;
  fault.CrashBeforeRename(true);
  fault.FailNth(files::Op::WriteWhole, 1);
  {
    // The faults last only for this block, so the checks after it run against the normal
    // environment. The guard refers to fault, which is declared outside and outlives it.
    files::ScopedEnv guard(fault);
    ExpectCode(DeleteContact(kCtx, 5), 4100, "Failed to add contact to the file");
  }
  EXPECT_EQ(Slurp(), before);
  // The new content had reached a temporary file beside the real one, which shows that the failure
  // fell between write and rename.
  EXPECT_TRUE(std::filesystem::exists(root_.path() / ".contacts.txt.tmp-crash1"));
  EXPECT_EQ(Names(false), (std::vector<std::string>{"amy:6", "bob:5"}));
}

// A crash while a contact is added, whichever write it cuts, leaves the old
// file or the new one: never a line with a cut secret that reads as a
// contact, and the serial number can be added afterwards.
TEST_F(Contacts, ACrashInTheMiddleOfAddingAContactLeavesTheOldFile) {
  Create("bob", 5, kSecretA);
  const std::string before = Slurp();
  files::FaultEnv fault;
  fault.CrashMidAppend(true);
  fault.CrashBeforeRename(true);
  // Matches an append as well as a whole write, so the test holds whichever way a contact is
  // added. Other files are left alone.
  fault.SetRule([](files::Op op, int, const files::Path& path) {
    return (op == files::Op::Append || op == files::Op::WriteWhole) && path.filename() == "contacts.txt";
  });
  {
    files::ScopedEnv guard(fault);
    ExpectCode(CreateContact(kCtx, {"cy", 77, kSecretC}), 4100, "Failed to add contact to the file");
  }
  EXPECT_EQ(Slurp(), before);
  EXPECT_EQ(Names(true), std::vector<std::string>{"bob:5"});
  // Would be refused with 4128 if the failed attempt had left serial 77 behind.
  Create("cy", 77, kSecretC);
  const auto listed = ListContacts(kCtx, false).value();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].Sn, 77u);
  EXPECT_EQ(listed[1].Secret, kSecretC);
}

TEST_F(Contacts, ConcurrentWritersKeepOneContactPerSerialNumber) {
  constexpr int kThreads = 8, kEach = 10;
  std::atomic<int> created{0}, duplicates{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Gives each thread its own ten serials: thread 0 takes 100 to 109, thread 7 takes 170 to
        // 179.
        const uint32_t sn = static_cast<uint32_t>(100 + t * kEach + i);
        if (CreateContact(kCtx, {"c" + std::to_string(sn), sn, kSecretA})) ++created;
        // Every thread races for the same serial number too.
        auto same = CreateContact(kCtx, {"shared" + std::to_string(t), 7, kSecretB});
        // Counts only the duplicate-serial code, so a failure of another kind would leave the
        // total short.
        if (!same && same.error().CodeOr(0) == 4128) ++duplicates;
        EXPECT_TRUE(UpdateContact(kCtx, {sn, "n" + std::to_string(sn)}));
      }
      EXPECT_TRUE(CreateContact(kCtx, {"inv", 0, kSecretC}));
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(created.load(), kThreads * kEach);
  // Of the 80 attempts at serial 7 exactly one wins, leaving 79 duplicates.
  EXPECT_EQ(duplicates.load(), kThreads * kEach - 1);
  ASSERT_TRUE(SetSNBySecret(kCtx, 5, kSecretC));
  const auto all = ListContacts(kCtx, true).value();
  // 80 contacts with their own serials, one with serial 7 and 8 invitations make 89. A lost update
  // between threads would show as a smaller number.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach + 1 + kThreads));
  std::multiset<uint32_t> sns;
  for (const auto& c : all) sns.insert(c.Sn);
  EXPECT_EQ(sns.count(7), 1u);
  EXPECT_EQ(sns.count(5), static_cast<size_t>(kThreads));
  for (int s = 100; s < 100 + kThreads * kEach; ++s) EXPECT_EQ(sns.count(static_cast<uint32_t>(s)), 1u) << s;
}

TEST_F(Contacts, SecretsNeverReachTheLogOrAnError) {
  testnet::LogCapture log;
  std::vector<std::string> errors;
  // Keeps both the text and the JSON form of each failure, since a secret could leak through
  // either; successful calls add nothing.
  auto note = [&](const perror::Result<>& r) {
    if (!r) errors.push_back(r.error().Text() + r.error().AsCoded().Json().dump());
  };
  Create("bob", 5, kSecretA);
  note(CreateContact(kCtx, {"bob2", 5, kSecretB}));
  note(CreateContact(kCtx, {"bad\n", 8, kSecretB}));
  note(SetSNBySecret(kCtx, 9, kSecretC));
  note(SetSNBySecret(kCtx, 9, kSecretA));
  note(UpdateContact(kCtx, {77, "x"}));
  // Slurp runs before Put opens and truncates the file, so the existing contacts are kept and the
  // broken line is added after them.
  Put(Slurp() + "broken *** y *** " + kSecretB + "\r\n");
  auto listed = ListContacts(kCtx, true);
  ASSERT_TRUE(listed) << listed.error().Text();
  note(DeleteContact(kCtx, 9));
  // Makes sure the search below has errors to look through.
  ASSERT_GE(errors.size(), 3u);
  const std::string lines = log.Text();
  // Shows that the log was really captured; otherwise the absence of secrets would prove nothing.
  EXPECT_NE(lines.find("Creating contact 5:bob"), std::string::npos) << lines;
  for (const auto& secret : {kSecretA, kSecretB, kSecretC}) {
    EXPECT_EQ(lines.find(secret), std::string::npos) << lines;
    for (const auto& e : errors) EXPECT_EQ(e.find(secret), std::string::npos) << e;
  }
}

}  // namespace
}  // namespace bd::chat::contacts
