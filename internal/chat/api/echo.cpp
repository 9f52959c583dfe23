/*
 * Runs one echo whose servant reports through the task's ProgressChannel, then logs the summary
 * and hands the full output to SendResult.
 */
#include "internal/chat/api/echo.h"

#include "internal/chatkolva/echo.h"

namespace bd::chat::api {

void EchoCall::Run(const logger::Context& ctx) {
  const auto& log = logger::L(ctx);
  log.Info("Chat echo API call");
  chatkolva::Echo echo(chatkolva::NewServant(ProgressChannel));
  const chatkolva::EchoOutput out = echo.Run(ctx);
  log.Infof("Chat echo response. Active %d (%s)", out.Online, out.PownString);
  SendResult(out.Json());
}

}  // namespace bd::chat::api
