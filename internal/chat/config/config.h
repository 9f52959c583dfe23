#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/config/guarded.h"

// Settings of the chat editions that the configuration file does not carry.
namespace bd::chat::config {

using Texts = std::vector<std::string>;

// The environment variable that names other seed hosts: host names separated
// by commas (blanks around a name are dropped, empty names skipped).
inline constexpr const char* kSeedsVariable = "BRISEL_CHAT_SEEDS";

// The built-in seed hosts: names under ".invalid", which reach nobody until
// the chat network publishes real ones.
Texts BuiltInSeeds();
// The names of a kSeedsVariable value.
Texts ParseSeeds(std::string_view value);
// ParseSeeds of kSeedsVariable when it is set, else BuiltInSeeds().
Texts DefaultSeeds();

// The host names whose DNS TXT records list the chat servers, in a fixed
// order; discovery asks every one of them.
inline bd::config::Guarded<Texts> SEEDS{DefaultSeeds()};

}  // namespace bd::chat::config
