/*
 * Asks the servers for their version text and makes each answer fit for JSON. Run keeps only
 * answers of the expected size and passes them through ValidUtf8, since the JSON library by
 * default throws on invalid UTF-8 when it writes a string out.
 */
#include "internal/kolva/version.h"

#include "internal/kolva/commands.h"
#include "internal/kolva/status_call.h"

namespace bd::kolva {

namespace {

// The length of the valid UTF-8 sequence at the start of s, or 0.
size_t SequenceLength(std::string_view s) {
  // Through unsigned char, as a plain char may be signed and would then compare below 0x80 for
  // every byte. b(0) needs a non-empty s, which the loop in ValidUtf8 ensures.
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // past U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

std::string ValidUtf8(std::string_view bytes) {
  std::string out;
  while (!bytes.empty()) {
    const size_t n = SequenceLength(bytes);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Drops one byte, not the whole broken sequence, so valid text after it survives: E2 82 41
      // gives two replacements and then "A".
      bytes.remove_prefix(1);
    } else {
      out += bytes.substr(0, n);
      bytes.remove_prefix(n);
    }
  }
  return out;
}

nlohmann::ordered_json VersionOutput::Json() const {
  nlohmann::ordered_json j;
  j["versions"] = Versions;
  return j;
}

perror::Result<VersionOutput> Version::Run(const logger::Context& ctx) {
  const ServerData data = CallStatusCommand(ctx, *this, COMMAND_VERSION, {});
  VersionOutput out;
  for (int i = 0; i < kServers; ++i) {
    if (!data[i] || data[i]->size() != kAnswerSize) {
      logger::L(ctx).Debugf("KOLVA%d gave no version text of %d bytes", i, static_cast<int>(kAnswerSize));
      continue;
    }
    out.Versions[i] = ValidUtf8({reinterpret_cast<const char*>(data[i]->data()), data[i]->size()});
  }
  return out;
}

}  // namespace bd::kolva
