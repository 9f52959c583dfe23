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
#include "tests/chat/invite/two_installations.h"
#include "tests/support/log_capture.h"
#include "tests/support/log_context.h"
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

using ::bd::testlog::kCtx;

class InviteRoutes : public invite::fixtures::TwoInstallations {
 protected:
  void SetUp() override {
    TwoInstallations::SetUp();
    if (HasFatalFailure()) return;
    for (const auto* in : {&alice_, &bob_}) {
      Use(*in);
      EXPECT_TRUE(storage::CreateMessagesFolder(kCtx));
    }
  }
  std::vector<contacts::Contact> All() {
    auto listed = contacts::ListContacts(kCtx, true);
    EXPECT_TRUE(listed);
    return listed.value_or(std::vector<contacts::Contact>{});
  }

  testing::RouteClient api_;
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
  EXPECT_EQ(accepted[0].Sn, kAliceSn);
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
