// Invitations through the real router: one installation invites, another
// accepts, each in a root folder of its own, through the local coin-server
// network that keeps the invitation's key.
#include <gtest/gtest.h>

#include <fstream>

#include "internal/api/rules.h"
#include "internal/chat/contacts/contacts.h"
#include "internal/chat/storage/history.h"
#include "internal/chat/tarnelvaults/tarnelvaults.h"
#include "internal/config/config.h"
#include "internal/kolva/kolva_list.h"
#include "tests/chat/api/route_client.h"
#include "tests/support/log_capture.h"
#include "tests/support/service_commands.h"
#include "tests/support/temp_root.h"
#include "tests/support/testnet.h"

namespace bd::chat::api {
namespace {

namespace fs = std::filesystem;
using testing::Coded;
using testing::Err;
using testing::Ok;
using Json = nlohmann::json;

const logger::Context kCtx;

class InviteRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    savedCoinID_ = config::COIN_ID.load();
    config::COIN_ID = 6;
    auto net = testnet::Network::Start();
    ASSERT_TRUE(net) << net.error().Text();
    net_ = std::move(*net);
    testnet::RegisterServiceCommands(*net_);
    kolva::KolvaList.UsePrivateList(net_->Addresses());
    kolva::KolvaList.ActivateAll();
    alice_ = Install("alice", 30001);
    bob_ = Install("bob", 30002);
  }
  void TearDown() override {
    tarnelvaults::ResetForTest();
    kolva::KolvaList.SetLists({}, {});
    if (net_) net_->Stop();
    config::COIN_ID = savedCoinID_;
  }

  // A root folder with an identity coin of serial number sn.
  fs::path Install(const std::string& name, uint32_t sn) {
    const fs::path dir = root_.path() / name;
    fs::create_directories(dir);
    auto coin = chatcoin::NewFromData(sn);
    coin.SetCoinID(config::COINID_TYPE_CHAT);
    for (int i = 0; i < chatcoin::kServers; ++i) {
      testnet::Number an{};
      for (int k = 0; k < 16; ++k) an[k] = static_cast<uint8_t>(sn * 31 + i * 7 + k);
      coin.Ans[i] = testnet::NumberToHex(an);
    }
    const auto data = coin.GetData();
    EXPECT_TRUE(data);
    std::ofstream(dir / chatcoin::kIDCoinFileName, std::ios::binary)
        .write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
    config::ROOT_PATH.set(dir.string());
    EXPECT_TRUE(storage::CreateMessagesFolder(kCtx));
    return dir;
  }
  void Use(const fs::path& dir) {
    config::ROOT_PATH.set(dir.string());
    tarnelvaults::ResetForTest();
  }
  std::vector<contacts::Contact> All() {
    auto listed = contacts::ListContacts(kCtx, true);
    EXPECT_TRUE(listed);
    return listed.value_or(std::vector<contacts::Contact>{});
  }

  testnet::TempRoot root_;
  int64_t savedCoinID_ = 0;
  std::unique_ptr<testnet::Network> net_;
  testing::RouteClient api_;
  fs::path alice_, bob_;
};

TEST_F(InviteRoutes, AnInvitationMadeByOneIsAcceptedByTheOther) {
  testnet::LogCapture log;
  Use(alice_);
  const Json code = Ok(api_.Post("/api/v1/chat/invite", {{"nickname", "bob"}, {"code", ""}}));
  ASSERT_TRUE(code.is_string()) << code.dump();
  EXPECT_TRUE(bd::api::ValidateTransmitCode(code.get<std::string>()) == std::nullopt) << code;
  // The inviter keeps a pending contact with the invitation's secret.
  auto pending = All();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].CodeName, "bob");
  EXPECT_EQ(pending[0].Sn, 0u);
  ASSERT_EQ(pending[0].Secret.size(), 32u);
  EXPECT_EQ(Ok(api_.Get("/api/v1/chat/contacts")), Json::array());

  Use(bob_);
  EXPECT_EQ(Ok(api_.Post("/api/v1/chat/invite/accept", {{"nickname", "alice"}, {"code", code}})), "OK");
  auto accepted = All();
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(accepted[0].CodeName, "alice");
  EXPECT_EQ(accepted[0].Sn, 30001u);
  EXPECT_EQ(accepted[0].Secret, pending[0].Secret);
  // Accepted a second time: the acceptance works, the contact exists.
  EXPECT_EQ(Err(api_.Post("/api/v1/chat/invite/accept", {{"nickname", "alice2"}, {"code", code}})),
            Coded(4128, "Contact with such SN already exist"));
  EXPECT_EQ(All().size(), 1u);

  // The secret went into the contacts files only.
  EXPECT_EQ(log.Text().find(pending[0].Secret), std::string::npos);
}

TEST_F(InviteRoutes, AGivenCodeIsAnsweredAndAWrongOneRefused) {
  Use(alice_);
  EXPECT_EQ(Ok(api_.Post("/api/v1/chat/invite", {{"nickname", "carol"}, {"code", "ABC-DEFG"}})), "ABC-DEFG");
  // A second invitation is a second pending contact, never a duplicate.
  EXPECT_EQ(Ok(api_.Post("/api/v1/chat/invite", {{"nickname", "dave"}, {"code", "XYZ-2345"}})), "XYZ-2345");
  EXPECT_EQ(All().size(), 2u);

  struct Case {
    const char* route;
    Json body;
    Json payload;
  } cases[] = {
      {"/api/v1/chat/invite", {{"nickname", "carol"}, {"code", "abc-defg"}}, {{"code", "must be in a valid format"}}},
      {"/api/v1/chat/invite", {{"code", "ABC-DEFG"}}, {{"nickname", "cannot be blank"}}},
      {"/api/v1/chat/invite", {{"nickname", "two words"}}, {{"nickname", "must be in a valid format"}}},
      {"/api/v1/chat/invite/accept", {{"nickname", "x"}, {"code", "ABCDEFG"}}, {{"code", "must be in a valid format"}}},
      {"/api/v1/chat/invite/accept", Json::object(), {{"nickname", "cannot be blank"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Err(api_.Post(c.route, c.body)), c.payload) << c.route << " " << c.body.dump();
  }
  for (const char* body : {"", "[]", "{"}) {
    EXPECT_EQ(Err(api_.Call("POST", "/api/v1/chat/invite/accept", body, true)),
              Coded(4110, "Failed to parse Input JSON"));
  }
  // A code that nobody stored: the invitation's own error, no contact.
  Use(bob_);
  EXPECT_EQ(Err(api_.Post("/api/v1/chat/invite/accept", {{"nickname", "x"}, {"code", "QQQ-QQQQ"}})).value("code", 0),
            4104);
  EXPECT_TRUE(All().empty());
}

}  // namespace
}  // namespace bd::chat::api
