#pragma once

#include "internal/api/parent.h"
#include "internal/tasks/tasks.h"

namespace bd::chat::api {

// The body of the chat echo task: echoes the 25 chat servers through a
// servant of the task's queue, which reports each server's answer as it
// comes, and ends the task with the echo's output ("online", "pownstring",
// "pownarray", "latencies"). The echo itself cannot fail: a server that
// does not answer has its status and a latency of 0. Like every task body
// it gives back the busy flag only when it holds it.
class EchoCall : public bd::api::Parent, public tasks::Runnable {
 public:
  using Parent::Parent;
  void Run(const logger::Context& ctx) override;
};

}  // namespace bd::chat::api
