#include "internal/chat/oldqxmigration/state.h"

#include "internal/config/config.h"
#include "internal/files/files.h"

namespace bd::chat::oldqxmigration {

namespace {

constexpr const char* kUnmoved = "unmoved";
constexpr const char* kCreditUnits = "credit_units";

perror::Result<State> Parse(const files::Bytes& data) {
  const auto j = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
  if (!j.is_object() || !j.contains(kUnmoved) || !j[kUnmoved].is_array() || !j.contains(kCreditUnits) ||
      !j[kCreditUnits].is_number_unsigned()) {
    return perror::FailPlain("not a take-over state");
  }
  State s;
  for (const auto& p : j[kUnmoved]) {
    if (!p.is_string()) return perror::FailPlain("not a take-over state");
    s.unmoved.insert(p.get<std::string>());
  }
  s.creditUnits = j[kCreditUnits].get<uint64_t>();
  return s;
}

}  // namespace

std::filesystem::path StatePath() { return std::filesystem::path(config::ROOT_PATH.get()) / kStateFileName; }

perror::Result<State> LoadState(const logger::Context& ctx) {
  auto& env = files::Current();
  const auto path = StatePath();
  auto exists = env.Exists(path);
  if (exists && !*exists) return State{};
  auto data = exists ? env.Read(path) : perror::Result<files::Bytes>(perror::Fail(exists.error()));
  if (!data) {
    logger::L(ctx).Errorf("Failed to read %s: %s", path.string(), data.error().Text());
    return perror::Fail(data.error());
  }
  auto state = Parse(*data);
  if (!state) {
    logger::L(ctx).Errorf("Failed to parse %s: %s", path.string(), state.error().Text());
    return perror::Fail(perror::ERROR_INTERNAL, "Failed to parse " + path.string());
  }
  return state;
}

perror::Result<> SaveState(const logger::Context& ctx, const State& state) {
  nlohmann::ordered_json j;
  j[kUnmoved] = nlohmann::ordered_json::array();
  for (const auto& p : state.unmoved) j[kUnmoved].push_back(p);
  j[kCreditUnits] = state.creditUnits;
  const std::string text = perror::DumpCompact(j);
  auto ok = files::Current().WriteWhole(StatePath(), files::AsBytes(text), files::kFileMode);
  if (!ok) logger::L(ctx).Errorf("Failed to save %s: %s", StatePath().string(), ok.error().Text());
  return ok;
}

}  // namespace bd::chat::oldqxmigration
