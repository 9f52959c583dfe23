// The take-over routes through the real router, over a fake home folder of
// the older wallet programs: the counts, and the refusals that come before
// anything is paid.
#include <gtest/gtest.h>

#include "internal/chat/tarnelvaults/tarnelvaults.h"
#include "tests/chat/api/route_client.h"
#include "tests/chat/oldqxmigration/fixture.h"
#include "tests/support/temp_root.h"

namespace bd::chat::api {
namespace {

using testing::Coded;
using testing::Err;
using testing::Ok;
using Json = nlohmann::json;
namespace mig = oldqxmigration::testing;

class MigrationRoutes : public ::testing::Test {
 protected:
  void TearDown() override { tarnelvaults::ResetForTest(); }

  testnet::TempRoot root_;
  testnet::TempRoot home_;
  mig::ScopedHome scoped_{home_.path().string()};
  testing::RouteClient api_;
};

TEST_F(MigrationRoutes, CountsAndRefusals) {
  // TempRoot points the root folder at the newest one: the first is the root.
  config::ROOT_PATH.set(root_.path().string());
  EXPECT_EQ(Ok(api_.Get("/api/v1/chat/migration")),
            Json::parse(R"({"brisel_count":0,"velmar_count":0,"locker_coin_count":0})"));
  mig::FakeHome(home_.path()).Fill();
  const Json counts = Ok(api_.Get("/api/v1/chat/migration"));
  EXPECT_EQ(counts["brisel_count"], 11);
  EXPECT_EQ(counts["velmar_count"], 3);
  EXPECT_DOUBLE_EQ(counts["locker_coin_count"].get<double>(), 1.11);

  // More than the folders hold: nothing is paid or moved.
  EXPECT_EQ(Err(api_.Post("/api/v1/chat/migration", {{"brisel_count", 12}})).value("code", 0), 4192);
  EXPECT_EQ(Ok(api_.Get("/api/v1/chat/migration")), counts);

  EXPECT_EQ(Err(api_.Post("/api/v1/chat/migration", {{"coin_locker_count", -0.5}})),
            Json({{"coin_locker_count", "must be a valid amount"}}));
  for (const char* body : {R"({"brisel_count":-1})", R"({"velmar_count":1.5})", R"({"coin_locker_count":"1"})", "[]",
                           ""}) {
    EXPECT_EQ(Err(api_.Call("POST", "/api/v1/chat/migration", body, true)),
              Coded(4110, "Failed to parse Input JSON"))
        << body;
  }
}

}  // namespace
}  // namespace bd::chat::api
