#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "internal/api/http.h"
#include "internal/api/parent.h"
#include "internal/api/validation.h"
#include "internal/tasks/tasks.h"

// The task routes that keep a wallet's coins good.
//
// POST /api/v1/fix: limbo recovery, then the repair of the fracked coins;
// the task's data is the repair's totals in units of 10^-8 coin.
//
// POST /api/v1/health: the servers detect the coins of "Bank", and every
// coin is filed by its grade; the task's data is the totals in coins and
// one line per detected coin.
//
// Both bodies hold the wallet's lock for the whole operation, so that no
// other operation picks or moves the wallet's coins meanwhile.
namespace bd::api {

struct FixRequest {
  std::string Name;

  static perror::Result<FixRequest> FromJson(const nlohmann::json& j);
  Errors Validate() const;
};

struct HealthRequest {
  std::string Name;

  static perror::Result<HealthRequest> FromJson(const nlohmann::json& j);
  Errors Validate() const;
};

class FixCall : public Parent, public tasks::Runnable {
 public:
  FixCall(tasks::ProgressChannel channel, FixRequest args, tasks::TaskPtr task);
  void Run(const logger::Context& ctx) override;

  FixRequest Args;
  tasks::TaskPtr Task;  // not handed to the repair
};

class HealthCall : public Parent, public tasks::Runnable {
 public:
  HealthCall(tasks::ProgressChannel channel, HealthRequest args, tasks::TaskPtr task);
  void Run(const logger::Context& ctx) override;

  HealthRequest Args;
  tasks::TaskPtr Task;
};

// POST /api/v1/fix.
void FixReq(Writer& w, Request& r);
// POST /api/v1/health.
void HealthReq(Writer& w, Request& r);

}  // namespace bd::api
