#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "internal/api/http.h"
#include "internal/api/parent.h"
#include "internal/api/validation.h"
#include "internal/brisel/brisel.h"
#include "internal/tasks/tasks.h"

// Two routes that look at coin files without taking them into a wallet.
//
// POST /api/v1/detect: a task that reads coin files, unpacks them and has
// the servers check every coin; it loads no wallet, writes nothing, moves no
// file and changes no number. Coins of any shard, mixed, are checked.
//
// POST /api/v1/unpack: the coins that base64 coin data holds, answered at
// once; no server is asked.
namespace bd::api {

struct DetectItem {
  std::string Data;  // the path of a coin file

  static perror::Result<DetectItem> FromJson(const nlohmann::json& j);
  Errors Validate() const;
};

struct DetectRequest {
  bool Fix = false;  // accepted and not used
  std::vector<DetectItem> Items;

  static perror::Result<DetectRequest> FromJson(const nlohmann::json& j);
  Errors Validate() const;
};

class DetectCall : public Parent, public tasks::Runnable {
 public:
  DetectCall(tasks::ProgressChannel channel, DetectRequest args, tasks::TaskPtr task);

  void Run(const logger::Context& ctx) override;
  // Only logs: detected coins are filed nowhere.
  perror::Result<> BatchFunction(const logger::Context& ctx, std::span<brisel::Brisel> coins);

  DetectRequest Args;
  tasks::TaskPtr Task;
};

struct UnpackRequest {
  std::string Data;  // coin data in standard base64

  static perror::Result<UnpackRequest> FromJson(const nlohmann::json& j);
  Errors Validate() const;
};

// POST /api/v1/detect.
void DetectReq(Writer& w, Request& r);
// POST /api/v1/unpack.
void UnpackReq(Writer& w, Request& r);

}  // namespace bd::api
