#include "app/chat_startup.h"

#include "internal/billing/billing.h"
#include "internal/chat/storage/history.h"
#include "internal/chat/tarnelvaults/tarnelvaults.h"
#include "internal/config/config.h"
#include "internal/monitor/chat_monitor.h"

namespace bd::app {

namespace {

bool IsChat() { return config::IS_CHAT.load(); }

}  // namespace

ChatStartup SystemChatStartup() {
  ChatStartup steps;
  steps.echoPass = monitor::DoMonitorChatTask;
  steps.checkIDCoin = bd::chat::tarnelvaults::CheckIDCoin;
  steps.updateBilling = billing::Update;
  // A start-up check that failed (an outage) is tried again after each of
  // the monitor's passes until it passes.
  // A retry that finds every chat server excluded by the last pass detects
  // them again first, so that a prompt does not wait for the next pass.
  steps.runChatMonitor = [] {
    bd::chat::tarnelvaults::SetServerDetection(monitor::DoMonitorChatTask);
    monitor::RunMonitorChatTask({}, bd::chat::tarnelvaults::RetryIDCoin);
  };
  return steps;
}

perror::Result<> InitChatServers(const logger::Context& ctx, const ChatStartup& chat) {
  if (!IsChat()) return {};
  return chatkolva::InitChatLists(ctx, chat.seeds);
}

void RunChatStartupPass(const ChatStartup& chat) {
  // No request started it: its context carries no request id.
  const logger::Context ctx;
  chat.echoPass(ctx);
  if (auto checked = chat.checkIDCoin(ctx); !checked) {
    logger::L(ctx).Warnf("Failed (non-critical error) to handle ID coin: %s", checked.error().Text());
  }
}

std::thread StartChatStartupThread(const logger::Context& ctx, const ChatStartup& chat) {
  if (!IsChat()) return {};
  logger::L(ctx).Debug("Checking Chat ID coin");
  return std::thread([chat] { RunChatStartupPass(chat); });
}

void StartChatServices(const logger::Context& ctx, const ChatStartup& chat) {
  if (!IsChat()) return;
  // The history holds the messages in plain text: the folder is the user's
  // alone, as the history's own code makes it.
  // A folder that cannot be made is logged there, and every write of the
  // history then reports it to its caller.
  (void)bd::chat::storage::CreateMessagesFolder(ctx);
  // The billing loads its counters and settles a payment left open again
  // before the next prompt that would pay: a failure here only waits.
  if (auto loaded = chat.updateBilling(ctx); !loaded) {
    logger::L(ctx).Errorf("Failed to load the AI billing: %s", loaded.error().Text());
  }
  chat.runChatMonitor();
}

}  // namespace bd::app
