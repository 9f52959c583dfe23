#include "app/backend.h"

#include <charconv>
#include <thread>

#include "app/chat_startup.h"
#include "app/http_server.h"
#include "app/middleware.h"
#include "app/routes.h"
#include "internal/config/config.h"
#include "internal/core/core.h"
#include "internal/fix/open_flights.h"
#include "internal/kolva/discovery.h"
#include "internal/logger/logger.h"
#include "internal/monitor/monitor.h"
#include "internal/tasks/tasks.h"
#include "internal/wallets/leftovers.h"
#include "internal/wallets/wallet.h"

namespace bd::app {

namespace {

std::string Joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// Keeps a step's error as the start-up error (the last one stays).
template <class T>
void Keep(const logger::Ilogger& log, const perror::Result<T>& step) {
  if (step) return;
  log.Errorf("Start-up step failed: %s", step.error().Text());
  core::SetError(step.error());
}

[[noreturn]] void ListenFailed(const logger::Ilogger& log, const std::string& text) {
  // The recovery of flights left open ends first (one that has begun runs
  // to its end, which a kill would leave safe as well): the error record
  // is the last line the program writes, and no thread of it is cut off.
  fix::StopOpenFlightSettler();
  log.Errorf("Failed to listen: %s", text);
  core::ExitError(perror::New(perror::ERROR_LISTEN, "Failed to listen: " + text));
}

}  // namespace

perror::Result<int> ApiPort(const Edition& e, const std::string& cliport) {
  if (cliport.empty()) {
    return e.IsChat ? config::CHAT_PORT : config::BASE_LISTEN_PORT + static_cast<int>(config::COIN_ID.load());
  }
  int port = 0;
  auto [end, ec] = std::from_chars(cliport.data(), cliport.data() + cliport.size(), port);
  if (ec != std::errc() || end != cliport.data() + cliport.size() || port < 1 || port > 65535) {
    return perror::FailPlain("invalid port \"" + cliport + "\": must be a number from 1 to 65535");
  }
  return port;
}

std::string AllowedOrigin(const Edition& e) {
  return "http://localhost:" + std::to_string(e.UIPort());
}

void DoBack(const Program& p) {
  const logger::Context ctx;
  const auto& log = logger::L(ctx);
  log.Infof("Program started. Version %s", Version());
  log.Debug(Joined(p.args));

  log.Debugf("Reading config %s", config::GetConfigPath());
  Keep(log, config::ReadApplyConfig());
  log.Debugf("HTTP Mode is %s", config::HTTP_MODE.load() ? "true" : "false");

  log.Debug("Initializting Tasks");
  tasks::InitTasks();

  log.Debug("Initializting Storage");
  Keep(log, wallets::Init(ctx));
  // What a crash left of coin files on their way to their names is
  // finished or removed before any operation looks at the wallets.
  wallets::SweepStore(ctx);

  log.Debug("Initializting Guardians or LocalKOLVAs");
  Keep(log, kolva::InitKolvaList(ctx));
  const ChatStartup chat = SystemChatStartup();
  Keep(log, InitChatServers(ctx, chat));

  if (config::CmdCli.load()) {
    if (auto fatal = core::FatalError.get()) core::ExitError(*fatal);
  }
  // It runs beside the coin monitor's first pass and may still be checking
  // the identity coin when the API serves. It starts once a start-up error
  // can no longer end the program, so that no thread of it is cut off
  // while the process exits.
  if (std::thread started = StartChatStartupThread(ctx, chat); started.joinable()) started.detach();

  log.Debug("Initializting KOLVA Monitor");
  monitor::RunMonitorTask();
  // Flights an earlier process left open are settled now that the first
  // pass knows which servers answer; an operation the user starts
  // meanwhile on the same wallet waits for its lock.
  fix::StartOpenFlightSettler();
  StartChatServices(ctx, chat);

  log.Debug("Initializting Web Server");
  handleRequests(p);
}

void handleRequests(const Program& p) {
  const auto& log = logger::L({});
  Router router;
  BuildRouter(router);
  log.Debug("HTTP Router Configured.");

  auto port = ApiPort(p.edition, config::CmdCliPort.get());
  if (!port) ListenFailed(log, port.error().Text());
  log.Debugf("Listening on port %s", std::to_string(*port));

  const ApiGuard guard{*port, AllowedOrigin(p.edition)};
  auto server = HttpServer::Listen(*port, ApiHandler(router, guard));
  if (!server) ListenFailed(log, server.error().Text());
  (*server)->Start();
  // What the start-up logged is in the files once the API answers.
  logger::Flush();
  auto served = (*server)->Wait();
  ListenFailed(log, served ? std::string("the server stopped") : served.error().Text());
}

}  // namespace bd::app
