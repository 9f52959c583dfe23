// The server command routes: each runs one command of the coin-server
// client against all twenty-five servers as a task and posts the servers'
// answers as the task's data. They read no body, validate nothing and touch
// no wallet; none of them tests the busy flag.
#include <memory>

#include "internal/api/handlers.h"
#include "internal/api/parent.h"
#include "internal/api/task_route.h"
#include "internal/kolva/audit.h"
#include "internal/kolva/echo.h"
#include "internal/kolva/kolva_list.h"
#include "internal/kolva/show_stats.h"
#include "internal/kolva/version.h"

namespace bd::api {

namespace {

// A body that runs one command and posts its result or its error.
class CommandCall : public Parent, public tasks::Runnable {
 public:
  using Parent::Parent;

 protected:
  template <class Output>
  void Finish(const logger::Context& ctx, const perror::Result<Output>& out) {
    if (!out) {
      SendErrorCommon(ctx, out.error(), "");
      return;
    }
    SendResult(out->Json());
  }
};

// Which servers answer, and how fast. Every server is asked at its primary
// address, also those the monitor has excluded: the echo reports, the
// monitor alone decides.
class EchoCall : public CommandCall {
 public:
  using CommandCall::CommandCall;

  void Run(const logger::Context& ctx) override {
    const auto& log = logger::L(ctx);
    log.Info("Echo API call");
    kolva::Echo echo(kolva::NewServant(ProgressChannel));
    const auto primary = kolva::KolvaList.PrimaryList();
    auto& agents = echo.Kolva.DetectionAgents;
    for (size_t i = 0; i < agents.size(); ++i) {
      // A list shorter than 25 leaves the rest without an address: they
      // count as not contacted.
      agents[i].ActiveURL = i < primary.size() ? primary[i] : std::string();
    }
    const kolva::EchoOutput out = echo.Run(ctx);
    log.Infof("Echo response. Active %d (%s)", out.Online, out.PownString);
    SendResult(out.Json());
  }
};

// The coins per denomination that each server holds.
class AuditCall : public CommandCall {
 public:
  using CommandCall::CommandCall;

  void Run(const logger::Context& ctx) override {
    logger::L(ctx).Info("Audit API call");
    kolva::Audit audit(kolva::NewServant(ProgressChannel));
    Finish(ctx, audit.Run(ctx));
  }
};

// The request counters of each server; needs the admin key.
class ShowStatsCall : public CommandCall {
 public:
  using CommandCall::CommandCall;

  void Run(const logger::Context& ctx) override {
    logger::L(ctx).Info("ShowStats API call");
    kolva::ShowStats stats(kolva::NewServant(ProgressChannel));
    Finish(ctx, stats.Run(ctx));
  }
};

// The software version of each server.
class VersionCall : public CommandCall {
 public:
  using CommandCall::CommandCall;

  void Run(const logger::Context& ctx) override {
    kolva::Version version(kolva::NewServant(ProgressChannel));
    Finish(ctx, version.Run(ctx));
  }
};

template <class Call>
void StartCommand(Writer& w, Request& r, std::source_location where = std::source_location::current()) {
  StartTask(
      r.ctx, w, [](tasks::ProgressChannel ch, const tasks::TaskPtr&) { return std::make_shared<Call>(std::move(ch)); },
      where);
}

}  // namespace

void EchoReq(Writer& w, Request& r) { StartCommand<EchoCall>(w, r); }

void AuditReq(Writer& w, Request& r) { StartCommand<AuditCall>(w, r); }

void ShowStatsReq(Writer& w, Request& r) { StartCommand<ShowStatsCall>(w, r); }

void VersionReq(Writer& w, Request& r) {
  logger::L(r.ctx).Debug("Version CMD");
  StartCommand<VersionCall>(w, r);
}

}  // namespace bd::api
