#pragma once

#include <memory>
#include <vector>

#include "internal/brisel/brisel.h"
#include "internal/config/config.h"
#include "tests/kolva/net_fixture.h"
#include "tests/support/issuer.h"

// The local test network with its serial-number side installed, the admin
// key set on both sides.
namespace bd::kolva::testing {

inline constexpr const char* kAdminKeyHex = "00112233445566778899aabbccddeeff";

class IssuerTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    issuer_ = testnet::Issuer::Install(*net_, *testnet::NumberFromHex(kAdminKeyHex));
    config::ADMIN_KEY.set(kAdminKeyHex);
  }
  void TearDown() override {
    config::ADMIN_KEY.set("");
    NetTest::TearDown();
  }

  int TotalRequests() const {
    int n = 0;
    for (int i = 0; i < testnet::kServers; ++i) n += net_->Requests(i);
    return n;
  }

  // n coins of a legacy shard with fresh numbers, known to every server.
  std::vector<brisel::Brisel> Legacy(int n, uint8_t shard, uint8_t den, uint32_t firstSn = 2000) {
    std::vector<brisel::Brisel> coins;
    for (int k = 0; k < n; ++k) {
      brisel::Brisel c = brisel::NewFromData(6, den, firstSn + k, "");
      c.SplitNumber = shard;
      for (int i = 0; i < testnet::kServers; ++i) c.SetAn(i, brisel::GeneratePan().value());
      EXPECT_TRUE(issuer_->SeedLegacy(shard, den, c.Sn, c.Ans));
      coins.push_back(std::move(c));
    }
    return coins;
  }

  std::shared_ptr<testnet::Issuer> issuer_;
};

}  // namespace bd::kolva::testing
