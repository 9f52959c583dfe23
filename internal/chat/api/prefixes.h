#pragma once

#include <string_view>
#include <vector>

#include "internal/chat/messages/ai.h"
#include "internal/chat/messages/records.h"

// The AI conversations are kept and prompted with role prefixes
// (messages::kUserPrefix, kAssistantPrefix); the page shows the texts
// without them.
namespace bd::chat::api {

// An outgoing entry loses a leading "user: ", a received one a leading
// "assistant: "; every other text stays whole (a received "user: " too).
void StripLocalPrefixes(std::vector<messages::LocalMessage>& history);

// Each answer loses a leading "assistant: ".
void StripAnswerPrefixes(std::vector<messages::Message>& answers);

}  // namespace bd::chat::api
