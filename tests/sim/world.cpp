/*
 * Sets up and takes down what a simulated case runs against. ChatServers starts the chat network
 * and points the client's process-wide settings and lists at it; each World then builds coin
 * servers of its own and points the wallet's server list at them. Both work through global state,
 * so only one of each can be alive at a time, and a World must go before the ChatServers it
 * borrows.
 */
#include "tests/sim/world.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "internal/chatkolva/proxy.h"
#include "internal/chatkolva/server_lists.h"
#include "internal/config/config.h"
#include "internal/kolva/kolva_list.h"
#include "internal/netio/settings.h"
#include "tests/support/test_ca.h"

namespace bd::sim {

namespace fs = std::filesystem;

namespace {

// The sim's admin key of the serial-number side (no administrator's
// command runs; the issuer needs one).
constexpr testnet::Number kAdminKey{0x5A, 0x11, 0x3D};

// The file system in memory when there is one: a flight flushes every
// file it writes, and a case writes hundreds.
fs::path Base() {
  std::error_code ec;
  const fs::path shm = "/dev/shm";
  // A folder that exists but cannot be written gives way to the usual temporary one; the error
  // code keeps a failed look from throwing.
  return fs::is_directory(shm, ec) && ::access(shm.c_str(), W_OK) == 0 ? shm : fs::temp_directory_path();
}

}  // namespace

perror::Result<std::unique_ptr<ChatServers>> ChatServers::Start() {
  // Owned from the start, so that each early return below runs the destructor, which resets the
  // settings and removes the folder if it was made.
  std::unique_ptr<ChatServers> s(new ChatServers());
  std::string tmpl = (Base() / "sim-chat-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return perror::FailPlain("no folder for the chat servers' certificates");
  s->dir_ = tmpl;
  auto ca = testnet::MakeTestCA(s->dir_);
  if (!ca) return std::unexpected(ca.error());
  netio::TRUST_STORE_FILE.set(ca->caFile);
  chatkolva::PROXY_OVERRIDE.set(chatkolva::ProxyEnvironment{});
  auto net = testnet::chat::Network::Start(testnet::chat::Options{.tls = testnet::TlsFiles{ca->certFile, ca->keyFile}});
  if (!net) return std::unexpected(net.error());
  s->net_ = std::move(*net);
  chatkolva::ChatServers servers;
  const auto addresses = s->net_->Addresses();
  const auto ports = s->net_->WebSocketPorts();
  for (int i = 0; i < chatkolva::kChatServers; ++i) {
    servers.addresses[i] = addresses[i];
    servers.ws_ports[i] = ports[i];
  }
  chatkolva::ChatLists.SetPrimary(servers);
  for (int i = 0; i < chatkolva::kChatServers; ++i) chatkolva::ChatLists.SetActive(i, true);
  return s;
}

ChatServers::~ChatServers() {
  // The servers go first, while the certificate files they were started with still exist.
  net_.reset();
  chatkolva::ChatLists.Clear();
  netio::TRUST_STORE_FILE.set("");
  chatkolva::PROXY_OVERRIDE.set(std::nullopt);
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

World::World() : root(Base()) {}

perror::Result<std::unique_ptr<World>> World::Make(ChatServers* chat) {
  std::unique_ptr<World> w(new World());
  if (w->root.path().empty()) return perror::FailPlain("no root folder for the case");
  auto net = testnet::Network::Start(testnet::Options{.inProcess = true});
  if (!net) return std::unexpected(net.error());
  w->net = std::move(*net);
  w->lockers = testnet::RegisterServiceCommands(*w->net);
  w->issuer = testnet::Issuer::Install(*w->net, kAdminKey);
  w->transport = std::make_unique<testnet::InProcessTransport>(*w->net);
  w->carried = std::make_unique<kolva::ScopedTransport>(*w->transport);
  w->chat = chat;
  // This list is shared by the whole process: it names the case's servers until the destructor
  // empties it.
  kolva::KolvaList.UsePrivateList(w->net->Addresses());
  kolva::KolvaList.ActivateAll();
  return w;
}

World::~World() {
  if (std::getenv("BD_SIM_KEEP") != nullptr) {
    root.Keep();
    std::fprintf(stderr, "kept the root folder %s\n", root.path().c_str());
  }
  kolva::KolvaList.SetLists({}, {});
  carried.reset();
  // The chat servers outlive the case: its payee, which takes coins at
  // this case's servers, leaves them.
  if (chat != nullptr && payee) {
    // The handler left behind captures nothing of this case and fails each payment until another
    // payee is installed.
    chat->Net().Register(185, [](testnet::chat::ServerView, const testnet::chat::Request&) {
      return testnet::chat::Answer{testnet::chat::kFail, {}};
    });
  }
}

}  // namespace bd::sim
