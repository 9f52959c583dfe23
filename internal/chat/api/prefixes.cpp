/*
 * Removes role prefixes from message texts in place.
 */
#include "internal/chat/api/prefixes.h"

namespace bd::chat::api {

namespace {

// At most one prefix goes: "user: user: hi" becomes "user: hi". A prefix further inside the text
// stays.
void Strip(std::string& text, std::string_view prefix) {
  if (text.starts_with(prefix)) text.erase(0, prefix.size());
}

}  // namespace

void StripLocalPrefixes(std::vector<messages::LocalMessage>& history) {
  for (auto& m : history) Strip(m.Message, m.IsOutgoing ? messages::kUserPrefix : messages::kAssistantPrefix);
}

void StripAnswerPrefixes(std::vector<messages::Message>& answers) {
  for (auto& m : answers) Strip(m.Data, messages::kAssistantPrefix);
}

}  // namespace bd::chat::api
