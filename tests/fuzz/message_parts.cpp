// The assembly of a message from its 25 parts. Raw parts (byte 0 even): an
// error or a text, never more than the parts hold. A message split by the
// writer with some parts lost (byte 0 odd; bytes 1-4 name the lost parts,
// bit i part i; the rest is the message): when the assembly succeeds it
// gives the message back, less trailing zero bytes it cannot tell from the
// padding. The same with one part altered (byte 0 is 3 mod 4; byte 1 names
// the part, byte 2 the bits flipped): the assembly that checks the text
// finds the message.
#include <algorithm>

#include "internal/chat/messages/parts.h"
#include "tests/fuzz/fuzz_support.h"

namespace bd::fuzz {

namespace msg = chat::messages;

namespace {

void RawParts(Input data) {
  msg::Chunks chunks;
  size_t at = 1;
  size_t longest = 0;
  for (int i = 0; i < msg::kParts && at < data.size(); ++i) {
    const size_t len = std::min<size_t>(data[at], data.size() - at - 1);
    chunks.emplace_back(data.begin() + at + 1, data.begin() + at + 1 + len);
    longest = std::max(longest, len);
    at += 1 + len;
  }
  // A short count is refused; the count itself is fuzzed by the length.
  auto text = msg::AssembleMessageNew(kCtx, chunks);
  if (!text) return;
  Require(chunks.size() == static_cast<size_t>(msg::kParts), "only 25 parts assemble");
  Require(text->size() <= 16 * longest, "the text is no longer than its 16 data parts");
}

void LostParts(Input data) {
  if (data.size() < 5) return;
  const uint32_t lost = (uint32_t{data[1]} << 24) | (uint32_t{data[2]} << 16) | (uint32_t{data[3]} << 8) | data[4];
  const Input message = data.subspan(5);
  msg::Chunks chunks = msg::SplitMessageBitByBitNew(message);
  Require(chunks.size() == static_cast<size_t>(msg::kParts), "a message splits into 25 parts");
  const size_t partSize = chunks[0].size();
  Require(partSize == (message.size() / 16 + 1), "a part is a sixteenth of the padded message");
  for (int i = 0; i < msg::kParts; ++i) {
    Require(chunks[i].size() == partSize, "parts are of one size");
    if ((lost >> i) & 1) chunks[i].clear();
  }
  auto text = msg::AssembleMessageNew(kCtx, chunks);
  if (!text) {
    Require(lost != 0, "a message with every part assembles");
    return;
  }
  Require(text->size() <= message.size() && std::equal(text->begin(), text->end(), message.begin()) &&
              std::all_of(message.begin() + text->size(), message.end(), [](uint8_t b) { return b == 0; }),
          "the assembled text is the message");
}

// The message less trailing zero bytes, which the assembly cannot tell
// from the padding.
bool IsMessage(std::span<const uint8_t> text, Input message) {
  return text.size() <= message.size() && std::equal(text.begin(), text.end(), message.begin()) &&
         std::all_of(message.begin() + static_cast<std::ptrdiff_t>(text.size()), message.end(),
                     [](uint8_t b) { return b == 0; });
}

void AlteredPart(Input data) {
  if (data.size() < 3 || data[2] == 0) return;
  const int part = data[1] % msg::kParts;
  const Input message = data.subspan(3);
  msg::Chunks chunks = msg::SplitMessageBitByBitNew(message);
  for (auto& b : chunks[part]) b ^= data[2];
  const msg::Chunks sent = msg::SplitMessageBitByBitNew(message);
  int tries = 0;
  auto opened = msg::AssembleAndOpen(kCtx, chunks, [&](std::span<const uint8_t> text) {
    ++tries;
    return IsMessage(text, message);
  });
  Require(opened.has_value() && *opened, "one altered part never spoils the message");
  Require(tries <= 17, "at most 16 tries after the first");
  for (int d = 0; d < msg::kDataParts; ++d) {
    Require(chunks[msg::DataPartIndex(d)] == sent[msg::DataPartIndex(d)], "the altered data part is rebuilt");
  }
}

}  // namespace

std::vector<Bytes> Seeds() {
  const Bytes text = ToBytes("an encrypted message of some length, 48 bytes..");
  Bytes raw{0};
  for (const auto& part : msg::SplitMessageBitByBitNew(text)) {
    raw.push_back(static_cast<uint8_t>(part.size()));
    raw.insert(raw.end(), part.begin(), part.end());
  }
  Bytes lostNone{1, 0, 0, 0, 0};
  lostNone.insert(lostNone.end(), text.begin(), text.end());
  Bytes lostSome{1, 0x00, 0x10, 0x08, 0x40};
  lostSome.insert(lostSome.end(), text.begin(), text.end());
  Bytes altered{3, 11, 0x81};
  altered.insert(altered.end(), text.begin(), text.end());
  return {raw, lostNone, lostSome, Bytes{1, 0, 0, 0, 1}, altered};
}

void One(Input data) {
  if (data.empty()) return;
  if (data[0] % 2 == 0) RawParts(data);
  else if (data[0] % 4 == 3) AlteredPart(data);
  else LostParts(data);
}

}  // namespace bd::fuzz
