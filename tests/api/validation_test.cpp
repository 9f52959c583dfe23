/*
 * Covers the general validation rules, the record that collects their failures, and the email rule
 * with its mail lookup. A rule takes a value and gives an optional failure; Check runs a list of
 * rules on one field and stores a failure under the field's key, and Errors then writes the record
 * as text or JSON. Lookups go to fake or timed resolvers, so no real name service is asked. The
 * installed resolver is global and has to be removed again by the test that sets it.
 */
#include "internal/api/validation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "internal/api/email.h"

namespace bd::api {
namespace {

// The message a rule gives a value, or "" when it passes.
template <class T>
std::string Message(const Rule<T>& rule, const T& v) {
  auto f = rule(v);
  return f ? f->message : "";
}

TEST(GeneralRules, EmptyValuesPassEveryRuleButRequired) {
  const std::string empty;
  // The type is spelled out because Required() takes no argument that would tell it, and template
  // deduction does not look through a conversion to Rule<T>.
  EXPECT_EQ(Message<std::string>(Required(), empty), "cannot be blank");
  EXPECT_EQ(Message<int>(Required(), 0), "cannot be blank");
  EXPECT_EQ(Message<std::vector<int>>(Required(), {}), "cannot be blank");
  EXPECT_EQ(Message<std::string>(Length(3, 5), empty), "");
  EXPECT_EQ(Message<std::string>(Match("^x$"), empty), "");
  EXPECT_EQ(Message<std::string>(UUIDv4(), empty), "");
  EXPECT_EQ(Message<std::string>(URL(), empty), "");
  EXPECT_EQ(Message<std::string>(Base64(), empty), "");
  // 0 counts as empty, so Min(5) lets it pass although it is below 5. A field that must not be 0
  // needs Required as well.
  EXPECT_EQ(Message<int64_t>(Min(5), 0), "");
  EXPECT_EQ(Message<int64_t>(Max(5), 0), "");
  EXPECT_EQ(Message<std::string>(In<std::string>({"a"}), empty), "");
}

TEST(GeneralRules, LengthMessages) {
  struct Case {
    // A 0 on one side means no bound there: {4, 0} only sets a minimum and {0, 2} only a maximum.
    // Two equal bounds give the "exactly" message.
    int64_t min, max;
    std::string value, message;
  } cases[] = {
      {1, 64, std::string(64, 'a'), ""},
      {1, 64, std::string(65, 'a'), "the length must be between 1 and 64"},
      {4, 4, "abc", "the length must be exactly 4"},
      {4, 0, "abc", "the length must be no less than 4"},
      {0, 2, "abc", "the length must be no more than 2"},
      // Bytes, not characters: 40 two-byte characters are 80 bytes.
      {1, 64, [] { std::string s; for (int i = 0; i < 40; ++i) s += "\xC3\xA9"; return s; }(),
       "the length must be between 1 and 64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Message<std::string>(Length(c.min, c.max), c.value), c.message) << c.min << " " << c.max;
  }
  // For a list the length is its number of elements: one element against 2 to 3.
  EXPECT_EQ(Message<std::vector<int>>(Length(2, 3), {1}), "the length must be between 2 and 3");
}

TEST(GeneralRules, ValueRules) {
  EXPECT_EQ(Message<std::string>(In<std::string>({"bin", "zip"}), "tar"), "must be a valid value");
  EXPECT_EQ(Message<std::string>(In<std::string>({"bin", "zip"}), "zip"), "");
  EXPECT_EQ(Message<int64_t>(Min(5), 4), "must be no less than 5");
  EXPECT_EQ(Message<int64_t>(Max(5), 6), "must be no greater than 5");
  // The bound itself is allowed; 6 above is the first value refused.
  EXPECT_EQ(Message<int64_t>(Max(5), 5), "");
  EXPECT_EQ(Message<std::string>(Empty(), "x"), "must be blank");
  EXPECT_EQ(Message<std::string>(Match("^[0-9]+$"), "12a"), "must be in a valid format");
}

TEST(GeneralRules, TextForms) {
  // The accepted UUID is changed in one respect per row, so each refusal has a single cause. A URL
  // needs both a scheme and a host. Base64 text must be padded to groups of four: "aGVsbG8" has 7
  // characters and fails, and a '=' may stand only at the end.
  struct Case {
    Rule<std::string> rule;
    std::string value;
    bool ok;
  } cases[] = {
      {UUIDv4(), "0b9f4a5e-3c2d-4e1f-8a7b-6c5d4e3f2a1b", true},
      {UUIDv4(), "0b9f4a5e-3c2d-1e1f-8a7b-6c5d4e3f2a1b", false},  // version 1
      {UUIDv4(), "0b9f4a5e-3c2d-4e1f-7a7b-6c5d4e3f2a1b", false},  // variant
      {UUIDv4(), "0B9F4A5E-3C2D-4E1F-8A7B-6C5D4E3F2A1B", false},  // not canonical
      {UUIDv4(), "0b9f4a5e3c2d4e1f8a7b6c5d4e3f2a1b", false},
      {URL(), "http://localhost:3094/index.html?coin_id=6", true},
      {URL(), "https://example.com", true},
      {URL(), "localhost:3094", false},
      {URL(), "http://", false},
      {Base64(), "aGVsbG8=", true},
      {Base64(), "aGVsbA==", true},
      {Base64(), "aGVsbG8", false},
      {Base64(), "aGV=bG8=", false},
      {Base64(), "aGVs*G8=", false},
  };
  // A rule that returns a value has failed, hence the negation.
  for (const auto& c : cases) EXPECT_EQ(!c.rule(c.value).has_value(), c.ok) << c.value;
}


TEST(Errors, TextSortsKeysAndNestsInParentheses) {
  Errors inner;
  // Keys are added out of order, here and in the outer record, to show that the output is sorted.
  inner.Add("1", {"ProgramError: 4100, Ivalid denomination: 7", nullptr});
  inner.Add("0", {"cannot be blank", nullptr});
  Errors errs;
  errs.Add("wallet", {"cannot be blank", nullptr});
  errs.Add("items", Nested(inner));
  errs.Add("amount", {"must be no less than 1", nullptr});
  // The inner record keeps its own final dot inside the parentheses, which gives "7.);" in the
  // middle of the text.
  EXPECT_EQ(errs.Text(),
            "amount: must be no less than 1; items: (0: cannot be blank; 1: ProgramError: 4100, Ivalid "
            "denomination: 7.); wallet: cannot be blank.");
  // In JSON the nested record stays an object with its own keys and is not flattened to text.
  EXPECT_EQ(errs.Json().dump(),
            R"({"amount":"must be no less than 1","items":{"0":"cannot be blank","1":"ProgramError: 4100, Ivalid denomination: 7"},"wallet":"cannot be blank"})");
}

TEST(Errors, CheckRecordsOnlyTheFirstFailingRule) {
  Errors errs;
  Check(errs, "name", std::string(), {Required(), Length(1, 64)});
  // This value passes both rules and adds no entry, so the size stays 1.
  Check(errs, "tag", std::string("ok"), {Required(), Length(1, 64)});
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs.Find("name")->message, "cannot be blank");
}

TEST(Errors, EachKeysElementsByIndex) {
  Errors errs;
  std::vector<std::string> list{"ok", "", "waytoolong"};
  // Element 0 passes and gets no key; 1 and 2 are positions in the list, not a count of failures.
  Check(errs, "list", list, {Each<std::string>({Required(), Length(1, 4)})});
  EXPECT_EQ(errs.Text(), "list: (1: cannot be blank; 2: the length must be between 1 and 4.).");
}

// Gives one fixed answer and remembers the last question, so a test can tell whether a lookup took
// place and with which domain and limit.
class FakeResolver : public MailResolver {
 public:
  explicit FakeResolver(bool answer) : answer_(answer) {}
  bool CanReceiveMail(const std::string& domain, std::chrono::milliseconds limit) override {
    asked = domain;
    given = limit;
    return answer_;
  }
  std::string asked;
  std::chrono::milliseconds given{0};

 private:
  bool answer_;
};

TEST(EmailRule, FormatThenTheDomainsMailHost) {
  auto yes = std::make_shared<FakeResolver>(true);
  auto no = std::make_shared<FakeResolver>(false);
  EXPECT_EQ(Message(Email(yes), std::string("user.name+tag@mail.example.org")), "");
  EXPECT_EQ(yes->asked, "mail.example.org");
  EXPECT_EQ(yes->given, kMailLookupLimit);
  EXPECT_EQ(Message(Email(no), std::string("user@nowhere.example")), "must be a valid email address");
  // Each of these must fail on its form alone. The last two have a domain without a dot and a
  // final label of one letter.
  for (const char* bad : {"plain", "@example.org", "a@", "a..b@example.org", "a@-example.org", "a@exa mple.org",
                          "me@localhost", "a@b.c"}) {
    // The resolver still holds the domain from the valid address above; without clearing it, the
    // check for no lookup would fail.
    yes->asked.clear();
    EXPECT_EQ(Message(Email(yes), std::string(bad)), "must be a valid email address") << bad;
    EXPECT_EQ(yes->asked, "") << "no look-up for a malformed address: " << bad;
  }
  // An empty address passes even with a resolver that refuses everything, as it does for the other
  // optional rules.
  EXPECT_EQ(Message(Email(no), std::string()), "");
}

TEST(EmailRule, InstalledResolverServesRulesMadeWithoutOne) {
  auto no = std::make_shared<FakeResolver>(false);
  // Serves each rule made without a resolver of its own, in the whole process, until it is
  // replaced.
  SetMailResolver(no);
  EXPECT_EQ(Message(Email(), std::string("user@example.org")), "must be a valid email address");
  EXPECT_EQ(no->asked, "example.org");
  SetMailResolver(nullptr);
}

TEST(EmailRule, SlowLookupFailsAtTheLimit) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  // The lookup shares ownership of the flag, since it may still be looping after the call has
  // given up.
  auto slow = TimedMailResolver([release](const std::string&) {
    while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
  });
  // The lookup answers yes only once released, after the call: a no is the
  // limit's.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(slow->CanReceiveMail("example.org", std::chrono::milliseconds(100)));
  // Shows that the refusal came from waiting out the limit and not from giving up early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  *release = true;
  // With a limit of 120 seconds, a no for the other domain is the lookup's own answer and not a
  // timeout.
  auto quick = TimedMailResolver([](const std::string& d) { return d == "example.org"; });
  EXPECT_TRUE(quick->CanReceiveMail("example.org", std::chrono::seconds(120)));
  EXPECT_FALSE(quick->CanReceiveMail("other.org", std::chrono::seconds(120)));
}

}  // namespace
}  // namespace bd::api
