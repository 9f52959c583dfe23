#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "tests/app/wallet_process.h"
#include "tests/support/chat_ai_commands.h"
#include "tests/support/chat_message_commands.h"
#include "tests/support/chatnet.h"
#include "tests/support/service_commands.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_guardians.h"
#include "tests/support/testnet.h"

// What a chat edition needs around it inside the namespace that
// tests/support/chat_netns.sh makes: the 25 coin servers behind three
// guardians that the namespace's DNS names, a test certificate authority
// whose server certificate holds those names (and 127.0.0.1), and a root
// folder whose config.toml lists the guardians by name. The chat servers'
// addresses come from the seeds that the DNS publishes.
namespace bd::app::testing {

inline std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ChatWorld : public ::testing::Test {
 protected:
  static constexpr uint16_t kCoinID = 6;  // the chat editions' coin

  // The root folder's name of an edition.
  static std::string RootOf(const std::string& edition) {
    return edition == "pelko_anonymous" ? "pelko_chat" : edition == "fenwy_chat" ? "fenwy_chats" : "brisel_desktop";
  }

  void SetUp() override {
    ASSERT_EQ(Env("CHAT_NETNS"), "1") << "this test runs inside the namespace that tests/support/chat_netns.sh makes";
    auto net = testnet::Network::Start();
    ASSERT_TRUE(net) << net.error().Text();
    net_ = std::move(*net);
    // The coin servers' services besides the coins: the invitations' keys.
    testnet::RegisterServiceCommands(*net_);

    std::vector<std::string> names;
    for (int g = 1; g <= 3; ++g) names.push_back("guardian" + std::to_string(g) + ".brisel.invalid");
    auto ca = testnet::MakeTestCA(certs_.path(), names);
    ASSERT_TRUE(ca) << ca.error().Text();
    ca_ = *ca;
    auto guardians = testnet::TestGuardians::Start(3, testnet::TlsFiles{ca_.certFile, ca_.keyFile});
    ASSERT_TRUE(guardians) << guardians.error().Text();
    guardians_ = std::move(*guardians);
    const auto hosts = guardians_->Hosts();
    for (int g = 0; g < 3; ++g) {
      guardians_->Serve(g, kCoinID, testnet::GuardianListText(net_->Addresses(), {}));
      // The guardian by its name in the DNS, at its own port.
      guardianNames_.push_back(names[g] + hosts[g].substr(hosts[g].rfind(':')));
    }
    UseRoot(edition_);
  }

  // The edition the test starts, and its root folder with the guardians'
  // configuration.
  void UseRoot(const std::string& edition) {
    edition_ = edition;
    root_ = RootIn(home_.path(), edition);
  }

  // The root folder of an edition in `home`, with the guardians'
  // configuration.
  fs::path RootIn(const fs::path& home, const std::string& edition) const {
    const fs::path root = home / RootOf(edition);
    fs::create_directories(root);
    std::string list;
    for (const auto& g : guardianNames_) list += (list.empty() ? "\"" : ", \"") + g + "\"";
    std::ofstream(root / "config.toml") << "[main]\n  guardians = [" << list << "]\n";
    return root;
  }

  // The local chat network at the addresses that the seeds publish with
  // --servers chat_startup_e2e.servers (server i: TCP 40000 + i, WebSocket
  // 40025 + i), with its mailboxes and its AI service, paid with coins of
  // the coin servers.
  void StartChatNetwork() {
    // The fixed ports of the test before may take a moment to be free.
    auto chat = testnet::chat::Network::Start(
        {.tls = testnet::TlsFiles{ca_.certFile, ca_.keyFile}, .basePort = kChatBasePort});
    for (int attempt = 0; !chat && attempt < 50; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      chat = testnet::chat::Network::Start(
          {.tls = testnet::TlsFiles{ca_.certFile, ca_.keyFile}, .basePort = kChatBasePort});
    }
    ASSERT_TRUE(chat) << chat.error().Text();
    chat_ = std::move(*chat);
    mailboxes_ = testnet::chat::RegisterMessageCommands(*chat_);
    ai_ = testnet::chat::AiService::Install(*chat_, net_.get());
  }

  // The edition with -cli on a free port, these seeds (the built-in ones
  // when empty) and the test CA trusted.
  std::unique_ptr<Process> Start(const std::vector<std::string>& seeds, std::vector<std::string> env = {}) {
    env.push_back("SSL_CERT_FILE=" + ca_.caFile);
    if (!seeds.empty()) {
      std::string joined;
      for (const auto& s : seeds) joined += (joined.empty() ? "" : ",") + s;
      env.push_back("BRISEL_CHAT_SEEDS=" + joined);
    }
    port_ = FreePort();
    return std::make_unique<Process>(
        edition_, std::vector<std::string>{"-cli", "-cliport", std::to_string(port_), "-home", home_.path().string()},
        env);
  }

  // Whether the API came up (in cli mode a start-up error ends the program
  // before it serves).
  bool Serves(Process& wallet) {
    using namespace std::chrono_literals;
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(1s);
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline && wallet.Running()) {
      if (auto res = client.Get("/"); res && res->status == 200) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  std::string Log() const { return ReadFile(root_ / "main.log"); }

  // Waits until the log holds `part` past its first `from` bytes (the
  // logger writes in the background).
  bool LogShows(const std::string& part, std::chrono::milliseconds limit = std::chrono::seconds(120),
                size_t from = 0) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string log = Log();
      if (log.size() > from && Has(log.substr(from), part)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  static constexpr uint16_t kChatBasePort = 40000;

  std::string edition_ = "fenwy_chat";
  TempDir home_, certs_;
  fs::path root_;
  std::unique_ptr<testnet::Network> net_;
  testnet::TestCA ca_;
  std::unique_ptr<testnet::TestGuardians> guardians_;
  std::vector<std::string> guardianNames_;
  int port_ = 0;
  std::unique_ptr<testnet::chat::Network> chat_;
  std::shared_ptr<testnet::chat::Mailboxes> mailboxes_;
  std::shared_ptr<testnet::chat::AiService> ai_;
};

}  // namespace bd::app::testing
