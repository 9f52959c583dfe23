// The administrator routes: their request parsing and rules, and their
// tasks against the serial-number side of the local test network.
#include "internal/api/admin_routes.h"

#include <gtest/gtest.h>

#include <regex>

#include "tests/api/coin_route_fixture.h"

namespace bd::api::testing {
namespace {

// Accepted text spans exactly the int64_t range, and one past its top gives no value instead of
// wrapping to a negative. A single sign may lead; a 0x prefix, a second sign or a space on either
// side refuses the whole text.
TEST(AdminRoutes, SignedHexadecimalNumbers) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"f8", 248},  {"F8", 248},       {"-8", -8},   {"+1a", 26},          {"6", 6},
      {"0", 0},     {"7fffffffffffffff", INT64_MAX}, {"-8000000000000000", INT64_MIN},
      {"", {}},     {"-", {}},         {"0x10", {}}, {"--8", {}},          {"+-8", {}},
      {"g", {}},    {"1 ", {}},        {" 1", {}},   {"8000000000000000", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSignedHex(c.text), c.want) << '"' << c.text << '"';
}

TEST(AdminRoutes, GlobalSyncQuery) {
  struct Case {
    std::multimap<std::string, std::string> query;
    bool readOnly;
    // What the request holds after parsing, even where validation then refuses it: 7 is kept and
    // reported, while text that is no number leaves this empty.
    std::optional<uint8_t> denomination;
    const char* error;  // the validation text, or none
  };
  // The parsed number is cut to eight bits before it is checked: -8 becomes 256 - 8 = 248, the
  // same as f8, and hexadecimal 106 is 262, which leaves 262 - 256 = 6. The readonly parameter
  // counts by its presence, so even "no" turns it on.
  const Case cases[] = {
      {{{"readonly", ""}, {"denomination", "f8"}}, true, 248, nullptr},
      {{{"readonly", "no"}, {"denomination", "-8"}}, true, 248, nullptr},
      {{{"denomination", "6"}}, false, 6, nullptr},
      {{{"denomination", "0"}}, false, 0, nullptr},
      {{{"denomination", "ff"}}, false, 255, nullptr},
      {{{"denomination", "106"}}, false, 6, nullptr},  // the low eight bits
      {{{"denomination", "7"}}, false, 7, "denomination: ProgramError: 4100, Ivalid denomination: 7."},
      {{{"denomination", "a"}}, false, 10, "denomination: ProgramError: 4100, Ivalid denomination: 10."},
      {{{"denomination", "zz"}}, false, {}, "denomination: must be a hexadecimal number."},
      {{{"denomination", ""}}, false, {}, "denomination: must be a hexadecimal number."},
      {{{"denomination", "8000000000000000"}}, false, {}, "denomination: must be a hexadecimal number."},
      {{}, false, {}, "denomination: must be a hexadecimal number."},
      {{{"readonly", ""}}, true, {}, "denomination: must be a hexadecimal number."},
  };
  for (const auto& c : cases) {
    Request r;
    r.query = c.query;
    const auto req = GlobalSyncRequest::FromQuery(kolva::testing::kCtx, r);
    const std::string label = r.Query("denomination");
    EXPECT_EQ(req.ReadOnly, c.readOnly) << label;
    EXPECT_EQ(req.Denomination, c.denomination) << label;
    const auto errs = req.Validate();
    if (c.error) {
      EXPECT_EQ(errs.Text(), c.error) << label;
    } else {
      EXPECT_TRUE(errs.empty()) << label << ": " << errs.Text();
    }
  }
}

// Adds to the coin fixture what the sync route needs: its input is a query, which Answer cannot
// pass because it takes a body.
class AdminRoute : public CoinRouteTest {
 protected:
  static nlohmann::json Sync(std::multimap<std::string, std::string> query) {
    Request r;
    r.query = std::move(query);
    Writer w;
    GlobalSyncReq(w, r);
    return nlohmann::json::parse(w.body);
  }
  // Uses EXPECT because the fatal ASSERT macros of GoogleTest work only in functions that return
  // void; the dump shows why a start was refused.
  static nlohmann::json Polled(const nlohmann::json& started) {
    EXPECT_EQ(started["status"], "success") << started.dump();
    return PollTask(started["payload"]["id"])["payload"];
  }
  // Counts the servers whose issuer holds the serial number, so 25 means it is held everywhere and
  // a smaller count means the servers disagree.
  int Holders(uint8_t den, uint32_t sn) const {
    int n = 0;
    for (int i = 0; i < testnet::kServers; ++i) n += issuer_->Holds(i, den, sn) ? 1 : 0;
    return n;
  }
};

// Two stages refuse a request. JSON whose values do not fit the fields gives 4110, and values that
// fit but break a rule give 4121. A count of 256 or -1 is still read and then fails its range,
// while a den of 300 or -1 already fails the parsing.
TEST_F(AdminRoute, MintRequestsThatAreRefusedWithoutATask) {
  struct Case {
    const char* body;
    int64_t code;
    const char* text;  // in the message
  };
  const Case cases[] = {
      {R"({"name":"W","items":[{"den":300,"count":1}]})", 4110, "Failed to parse Input JSON"},
      {R"({"name":"W","items":[{"den":-1,"count":1}]})", 4110, "Failed to parse Input JSON"},
      {R"({"name":"W","items":[{"den":"0","count":1}]})", 4110, "Failed to parse Input JSON"},
      {R"({"name":"W","items":[{"den":0,"count":1.5}]})", 4110, "Failed to parse Input JSON"},
      {R"({"name":"W","items":[]})", 4121, "items: cannot be blank"},
      {R"({"name":"W"})", 4121, "items: cannot be blank"},
      {R"({"items":[{"den":0,"count":1}]})", 4121, "name: cannot be blank"},
      {R"({"name":"a/b","items":[{"den":0,"count":1}]})", 4121, "name: "},
      {R"({"name":"W","items":[{"den":0,"count":256}]})", 4121, "count: must be no greater than 255"},
      {R"({"name":"W","items":[{"den":0,"count":-1}]})", 4121, "count: must be no less than 0"},
      {R"({"name":"W","items":[{"den":7,"count":1}]})", 4121, "den: ProgramError: 4100, Ivalid denomination: 7"},
  };
  for (const auto& c : cases) {
    const auto j = Answer(MintReq, c.body);
    EXPECT_EQ(j["status"], "error") << c.body;
    EXPECT_EQ(j["payload"]["code"], c.code) << c.body;
    EXPECT_NE(j["payload"]["message"].get<std::string>().find(c.text), std::string::npos)
        << c.body << ": " << j.dump();
  }
  // Every refusal above must come before any traffic to the servers.
  EXPECT_EQ(TotalRequests(), 0);
}

TEST_F(AdminRoute, AMintTaskFilesTheCoinsAndAnswersTheReceipt) {
  const auto task = RunTask(MintReq, R"({"name":"W","items":[{"den":0,"count":2},{"den":1,"count":3}]})");
  ASSERT_EQ(task["status"], "completed") << task.dump();
  EXPECT_EQ(task["progress"], 100);
  EXPECT_EQ(task["message"], "Command Completed");
  // Denominations 0 and 1 are worth 1 and 10 coins, so 2 x 1 + 3 x 10 = 32; the 2 + 3 = 5 coins
  // are the five files expected in "Bank".
  EXPECT_EQ(task["data"]["total_minted"], 32.0);
  const std::string rid = task["data"]["receipt_id"];
  EXPECT_TRUE(std::regex_match(rid, std::regex("[0-9a-f]{32}"))) << rid;
  EXPECT_EQ(Names("Bank").size(), 5u);
  for (const auto& c : Read("Bank")) EXPECT_EQ(Holders(c.Denomination, c.Sn), 25) << c.Sn;
}

// Zero is within the range that validation allows for a count, so the request starts a task, and
// the failure shows only in the task's final record, not in the first answer.
TEST_F(AdminRoute, AMintItemOfCountZeroIsAcceptedAndTheTaskFails) {
  const auto task = RunTask(MintReq, R"({"name":"W","items":[{"den":0,"count":0}]})");
  ASSERT_EQ(task["status"], "error") << task.dump();
  EXPECT_EQ(task["data"]["code"], 4135);
  EXPECT_EQ(task["data"]["message"], "Failed to pick the required amount of coins for denomination");
  EXPECT_TRUE(Names("Bank").empty());
}

TEST_F(AdminRoute, GlobalSyncRunsOnlyWithADenomination) {
  // Servers 0 to 19 hold the serial number and the last five do not, which gives the read-only run
  // a gap to report and the second run a gap to fill.
  for (int i = 0; i < 20; ++i) issuer_->Hold(i, 248, 77);
  const auto refused = Sync({{"readonly", ""}});
  EXPECT_EQ(refused["status"], "error");
  EXPECT_EQ(refused["payload"]["code"], 4121);
  EXPECT_EQ(refused["payload"]["message"], "Validation error. denomination: must be a hexadecimal number.");
  EXPECT_EQ(Sync({{"denomination", "7"}})["payload"]["code"], 4121);
  EXPECT_EQ(TotalRequests(), 0);

  // The read-only run has to come first, since the repair would close the gap. It names the
  // denomination as -8 and the repair as f8, and both reach 248.
  const auto read = Polled(Sync({{"readonly", ""}, {"denomination", "-8"}}));
  ASSERT_EQ(read["status"], "completed") << read.dump();
  // The map gives each serial number a mask of the servers that hold it, one bit per server:
  // twenty holders set the low twenty bits, 2^20 - 1 = 1048575.
  EXPECT_EQ(read["data"]["map"][0]["77"], (1 << 20) - 1);
  EXPECT_EQ(read["data"]["total_created"], 0);
  EXPECT_EQ(Holders(248, 77), 20);

  const auto repaired = Polled(Sync({{"denomination", "f8"}}));
  ASSERT_EQ(repaired["status"], "completed") << repaired.dump();
  // Counts serial numbers, not servers: five servers gained 77, yet the total is 1.
  EXPECT_EQ(repaired["data"]["total_created"], 1);
  EXPECT_EQ(repaired["data"]["total_deleted"], 0);
  EXPECT_EQ(repaired["data"]["failed_kolvas"], 0);
  EXPECT_EQ(Holders(248, 77), 25);
}

// The key is looked for by the task and not by the request's validation: Polled expects the start
// to succeed, and the error arrives with the task's end.
TEST_F(AdminRoute, AGlobalSyncWithoutTheAdminKeyEndsWithItsError) {
  config::ADMIN_KEY.set("");
  const auto task = Polled(Sync({{"denomination", "0"}}));
  ASSERT_EQ(task["status"], "error") << task.dump();
  EXPECT_EQ(task["data"]["code"], 4100);
  EXPECT_EQ(task["data"]["message"], "Admin key is required but not defined in the config file");
}

TEST_F(AdminRoute, AGlobalDeleteTaskSaysWhatItFreed) {
  // Only server 3 holds this serial number, so the last check shows that the task also frees a
  // number that the other servers lack.
  issuer_->Hold(3, 248, 65536);
  const auto task = RunTask(GlobalDeleteReq, "");
  ASSERT_EQ(task["status"], "completed") << task.dump();
  const auto& data = task["data"];
  ASSERT_TRUE(data.is_object());
  // The size together with the four names checked below pins the exact set of fields, so an added
  // field fails here.
  EXPECT_EQ(data.size(), 4u);
  EXPECT_EQ(data["total_created"], 0);
  EXPECT_EQ(data["total_deleted"], 36);
  EXPECT_EQ(data["failed_kolvas"], 0);
  // Presence and null are checked apart because they differ for a client: the field must be sent,
  // with null as its value.
  EXPECT_TRUE(data.contains("map"));
  EXPECT_TRUE(data["map"].is_null());
  EXPECT_FALSE(issuer_->Holds(3, 248, 65536));
}

}  // namespace
}  // namespace bd::api::testing
