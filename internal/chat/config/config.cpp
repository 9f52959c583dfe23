/*
 * Works out the seed host names, from the environment variable when it is set and otherwise from
 * the built-in list.
 */
#include "internal/chat/config/config.h"

#include <cstdlib>

namespace bd::chat::config {

Texts BuiltInSeeds() {
  return {"chatseed1.brisel.invalid", "chatseed2.brisel.invalid", "chatseed3.brisel.invalid"};
}

Texts ParseSeeds(std::string_view value) {
  Texts seeds;
  // Each round takes the text up to the next comma, so " a, ,b " gives a and b. The last name has
  // no comma after it and is stored before the return.
  while (true) {
    const size_t comma = value.find(',');
    std::string_view name = value.substr(0, comma);
    const size_t first = name.find_first_not_of(" \t");
    if (first != std::string_view::npos) {
      name = name.substr(first, name.find_last_not_of(" \t") - first + 1);
      seeds.emplace_back(name);
    }
    if (comma == std::string_view::npos) return seeds;
    value.remove_prefix(comma + 1);
  }
}

Texts DefaultSeeds() {
  const char* value = std::getenv(kSeedsVariable);
  return value ? ParseSeeds(value) : BuiltInSeeds();
}

}  // namespace bd::chat::config
