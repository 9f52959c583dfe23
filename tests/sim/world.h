#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "internal/kolva/transport_seam.h"
#include "internal/perror/perror.h"
#include "tests/sim/chat_payee.h"
#include "tests/support/chatnet.h"
#include "tests/support/in_process_transport.h"
#include "tests/support/issuer.h"
#include "tests/support/service_commands.h"
#include "tests/support/temp_root.h"
#include "tests/support/testnet.h"

// What one case of the simulation runs against: 25 coin servers in process
// with every command a flight needs (the lockers, the serial-number side,
// change, repair), the transport that carries the wallet's requests to
// them, and a root folder of its own, on a file system in memory where
// there is one. The chat servers of the AI payments are real servers on
// 127.0.0.1, shared by the cases of one test; each case installs its own
// payee on them.
namespace bd::sim {

// The chat servers of one test: the local chat network over TCP, with the
// client's lists pointing at it and its certificate authority trusted.
class ChatServers {
 public:
  static perror::Result<std::unique_ptr<ChatServers>> Start();
  ~ChatServers();
  ChatServers(const ChatServers&) = delete;
  ChatServers& operator=(const ChatServers&) = delete;

  testnet::chat::Network& Net() { return *net_; }

 private:
  ChatServers() = default;
  std::filesystem::path dir_;
  std::unique_ptr<testnet::chat::Network> net_;
};

struct World {
  // `chat` may be null for flights that pay no chat server.
  static perror::Result<std::unique_ptr<World>> Make(ChatServers* chat);
  ~World();

  // Kept, for a look, when BD_SIM_KEEP is set.
  testnet::TempRoot root;
  std::unique_ptr<testnet::Network> net;
  std::shared_ptr<const testnet::LockerView> lockers;
  std::shared_ptr<testnet::Issuer> issuer;
  std::unique_ptr<testnet::InProcessTransport> transport;
  std::unique_ptr<kolva::ScopedTransport> carried;
  ChatServers* chat = nullptr;
  std::shared_ptr<ChatPayee> payee;  // set by a flight that pays

 private:
  World();
};

}  // namespace bd::sim
