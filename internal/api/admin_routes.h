#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/api/http.h"
#include "internal/api/parent.h"
#include "internal/api/validation.h"
#include "internal/tasks/tasks.h"

// The administrator's task routes: POST /api/v1/mint makes new coins on the
// servers and stores them in a wallet, GET /api/v1/globalsync brings the
// servers' serial numbers of one denomination into agreement (or only
// reports with "readonly"), GET /api/v1/globaldelete frees a fixed list of
// serial numbers. The operations need the admin key of the configuration;
// the routes do not look at it. None tests the busy flag.
namespace bd::api {

struct MintItemRequest {
  uint8_t Denomination = 0;  // "den": a denomination code; a number outside 0 to 255 does not decode
  int64_t Count = 0;         // "count"

  static perror::Result<MintItemRequest> FromJson(const nlohmann::json& j);
  Errors Validate() const;
};

struct MintRequest {
  std::string Name;  // the wallet that receives the new coins
  std::vector<MintItemRequest> Items;

  static perror::Result<MintRequest> FromJson(const nlohmann::json& j);
  Errors Validate() const;
};

struct GlobalSyncRequest {
  bool ReadOnly = false;
  // From the query's "denomination", a signed hexadecimal number without
  // prefix, its low eight bits; none when missing or not such a number.
  std::optional<uint8_t> Denomination;

  static GlobalSyncRequest FromQuery(const logger::Context& ctx, const Request& r);
  Errors Validate() const;
};

// A signed hexadecimal number without prefix ("f8", "-8", "+1a") that fits
// 64 bits; none for anything else.
std::optional<int64_t> ParseSignedHex(const std::string& text);

// The task bodies. Each sets 50 progress units before its operation runs.
class MintCall : public Parent, public tasks::Runnable {
 public:
  MintCall(tasks::ProgressChannel channel, MintRequest args, tasks::TaskPtr task);
  // Holds the wallet's lock from the mint's load of the wallet to its last
  // new coin; behind another operation it waits.
  void Run(const logger::Context& ctx) override;

  MintRequest Args;
  tasks::TaskPtr Task;
};

class GlobalSyncCall : public Parent, public tasks::Runnable {
 public:
  GlobalSyncCall(tasks::ProgressChannel channel, GlobalSyncRequest args, tasks::TaskPtr task);
  void Run(const logger::Context& ctx) override;

  GlobalSyncRequest Args;
  tasks::TaskPtr Task;
};

class GlobalDeleteCall : public Parent, public tasks::Runnable {
 public:
  GlobalDeleteCall(tasks::ProgressChannel channel, tasks::TaskPtr task);
  void Run(const logger::Context& ctx) override;

  tasks::TaskPtr Task;
};

void MintReq(Writer& w, Request& r);
void GlobalSyncReq(Writer& w, Request& r);
void GlobalDeleteReq(Writer& w, Request& r);

}  // namespace bd::api
