#include "app/backend.h"

#include <gtest/gtest.h>

#include "internal/config/config.h"

namespace bd::app {
namespace {

TEST(ApiPort, ComputedOrGivenAsAPortNumber) {
  config::COIN_ID = 6;
  EXPECT_EQ(ApiPort(ChooseEdition("brisel_desktop"), "").value(), 8006);
  EXPECT_EQ(ApiPort(ChooseEdition("fenwy_chat"), "").value(), 9898);
  // The coin id in force, which the configuration file may have changed.
  config::COIN_ID = 9;
  EXPECT_EQ(ApiPort(ChooseEdition("brisel_desktop"), "").value(), 8009);
  config::COIN_ID = 6;
  EXPECT_EQ(ApiPort(ChooseEdition("fenwy_chat"), "9000").value(), 9000);
  for (const char* bad : {"0", "65536", "80x", "-1", " 80", "0x50", "99999999999"}) {
    auto port = ApiPort(ChooseEdition("brisel_desktop"), bad);
    ASSERT_FALSE(port) << bad;
    EXPECT_EQ(port.error().Text(), std::string("invalid port \"") + bad + "\": must be a number from 1 to 65535");
  }
}

TEST(AllowedOrigin, ThePageTheWindowOpens) {
  EXPECT_EQ(AllowedOrigin(ChooseEdition("brisel_desktop")), "http://localhost:3094");
  EXPECT_EQ(AllowedOrigin(ChooseEdition("dorvan_stable_token")), "http://localhost:3194");
  EXPECT_EQ(AllowedOrigin(ChooseEdition("wallet")), "http://localhost:3092");
  // The chat editions' page comes from their own loopback file server too.
  EXPECT_EQ(AllowedOrigin(ChooseEdition("pelko_anonymous")), "http://localhost:3294");
  EXPECT_EQ(AllowedOrigin(ChooseEdition("fenwy_chat.exe")), "http://localhost:3294");
}

}  // namespace
}  // namespace bd::app
