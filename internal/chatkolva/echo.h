#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "internal/chatkolva/servant.h"

// Echo (command 4): are the 25 chat servers up, and how fast do they
// answer? Over TCP, without challenge or body; the fan-out waits for every
// server, each bounded by its echo time-out.
namespace bd::chatkolva {

struct EchoOutput {
  int Online = 0;          // servers that passed
  std::string PownString;  // one letter per server
  StatusArray PownArray{};
  std::array<int64_t, kServers> Latencies{};  // ms; 0 without an answer

  // {"online", "pownstring", "pownarray", "latencies"}.
  nlohmann::ordered_json Json() const;
};

class Echo {
 public:
  explicit Echo(Servant servant) : servant_(std::move(servant)) {}
  // Never fails: an unreachable server has its status and latency 0.
  EchoOutput Run(const logger::Context& ctx);
  Servant& servant() { return servant_; }

 private:
  Servant servant_;
};

}  // namespace bd::chatkolva
