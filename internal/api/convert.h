#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/api/http.h"
#include "internal/api/parent.h"
#include "internal/api/validation.h"
#include "internal/convert/converter.h"
#include "internal/tasks/tasks.h"

// POST /api/v1/convert: legacy coins, read from coin files on the local disk,
// exchanged for current coins that the servers issue into a wallet.
//
// The task reads and unpacks every file and hands all coins to the
// conversion, which files the new coins by grade. Unlike the import it
// drops no duplicate, moves no source file and records no transaction; its
// result lists the new coins whole.
namespace bd::api {

struct ConvertItem {
  std::string Data;  // the path of a coin file

  static perror::Result<ConvertItem> FromJson(const nlohmann::json& j);
  Errors Validate() const;
};

struct ConvertRequest {
  bool Fix = false;  // accepted and not used
  std::vector<ConvertItem> Items;
  std::string Name;  // the wallet that receives the new coins

  static perror::Result<ConvertRequest> FromJson(const nlohmann::json& j);
  Errors Validate() const;
};

struct ConvertResponse {
  convert::ConvertResponse Result;

  // {"result": {"coins": [...]}}
  nlohmann::ordered_json Json() const;
};

// The task body. It holds the wallet's lock from the conversion's load of
// the wallet to its last new coin, so that no rename, delete or other
// operation on the wallet comes between; behind another operation it waits.
class ConvertCall : public Parent, public tasks::Runnable {
 public:
  ConvertCall(tasks::ProgressChannel channel, ConvertRequest args, tasks::TaskPtr task);

  // Ends with the new coins, or with an error when the conversion failed or
  // a new coin could not be saved (the saved ones stay in the wallet).
  void Run(const logger::Context& ctx) override;

  ConvertRequest Args;
  tasks::TaskPtr Task;
};

// POST /api/v1/convert.
void ConvertReq(Writer& w, Request& r);

}  // namespace bd::api
