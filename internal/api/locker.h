#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "internal/api/http.h"
#include "internal/api/parent.h"
#include "internal/api/validation.h"
#include "internal/tasks/tasks.h"

// The locker routes: POST /api/v1/locker stores an amount of a wallet's
// coins in a locker under a transmit code (given, or made by the store),
// GET /api/v1/locker/{code} lists a locker's coins, POST
// /api/v1/locker/{code} takes them out into a wallet.
//
// Store and remove run alone: they test and set IS_WORKING in one step and
// refuse to start while another holds it. Each also holds its wallet's lock
// for its whole run. The code is handed on and never logged.
namespace bd::api {

struct StoreRequest {
  std::string TransmitCode;  // "" : the store makes one
  std::string Name;          // the wallet that gives the coins
  double AmountFloat = 0;    // coins
  std::string Tag;

  static perror::Result<StoreRequest> FromJson(const nlohmann::json& j);
  Errors Validate() const;
  // The amount in units of 10^-8 coin, rounded to the nearest unit.
  uint64_t Amount() const;
};

struct PeekRequest {
  std::string TransmitCode;  // the path's code

  Errors Validate() const;
};

struct RemoveLockerRequest {
  std::string TransmitCode;  // always the path's code
  std::string Name;          // the wallet that receives the coins
  std::string Tag;

  static perror::Result<RemoveLockerRequest> FromJson(const nlohmann::json& j);
  Errors Validate() const;
};

// The task bodies; each ends with its operation's result record.
class StoreCall : public Parent, public tasks::Runnable {
 public:
  StoreCall(tasks::ProgressChannel channel, StoreRequest args, tasks::TaskPtr task);
  void Run(const logger::Context& ctx) override;

  StoreRequest Args;
  tasks::TaskPtr Task;
};

class PeekCall : public Parent, public tasks::Runnable {
 public:
  PeekCall(tasks::ProgressChannel channel, PeekRequest args, tasks::TaskPtr task);
  void Run(const logger::Context& ctx) override;

  PeekRequest Args;
  tasks::TaskPtr Task;
};

class RemoveLockerCall : public Parent, public tasks::Runnable {
 public:
  RemoveLockerCall(tasks::ProgressChannel channel, RemoveLockerRequest args, tasks::TaskPtr task);
  void Run(const logger::Context& ctx) override;

  RemoveLockerRequest Args;
  tasks::TaskPtr Task;
};

void StoreReq(Writer& w, Request& r);
void PeekReq(Writer& w, Request& r);
void RemoveLockerReq(Writer& w, Request& r);

}  // namespace bd::api
