// A conversation's history file: the records of its lines or an error; a
// message stored onto whatever the file holds keeps every record before it
// (but the received copies of its id that it completes, and none when the
// same text is there), is refused only for another text kept under its id,
// and reads back as stored; a kept text keeps its place; the listing of
// the folder never fails on what a file holds.
#include <algorithm>
#include <chrono>

#include "internal/chat/storage/history.h"
#include "tests/fuzz/fuzz_support.h"

namespace bd::fuzz {

namespace st = chat::storage;

namespace {

constexpr uint32_t kSn = 26000;
constexpr uint16_t kConversation = 3;
constexpr uint32_t kNewID = 7;

const st::Clock::time_point kTime{std::chrono::seconds(1'700'000'000)};

bool Same(const st::StorageMessage& a, const st::StorageMessage& b) {
  return a.ID == b.ID && a.Message == b.Message && a.Timestamp == b.Timestamp && a.IsOutgoing == b.IsOutgoing &&
         a.KolvaIDX == b.KolvaIDX;
}

Bytes Written(const std::vector<std::pair<std::string, bool>>& messages) {
  ScratchRoot();
  (void)st::CreateMessagesFolder(kCtx);
  std::error_code ec;
  std::filesystem::remove(st::GetMessageFilename(kSn, kConversation), ec);
  uint32_t id = 1;
  for (const auto& [text, outgoing] : messages) {
    if (!st::AddMessage(kCtx, kSn, outgoing ? 0 : id++, kConversation, text, outgoing, outgoing ? -1 : 4, kTime)) {
      Fail("the history's writer failed on a sound message");
    }
  }
  return ReadFile(st::GetMessageFilename(kSn, kConversation));
}

}  // namespace

std::vector<Bytes> Seeds() {
  // A received file between short records, its record far over the 65535
  // bytes of earlier versions (and whole within libFuzzer's 1 MiB of input).
  std::string file(200'000, '\0');
  for (size_t k = 0; k < file.size(); ++k) file[k] = static_cast<char>(k * 131 + k / 256);
  return {Written({{"hello", true}, {"hi there", false}, {"", false}}),
          Written({{std::string("\0\r\n binary \xff", 12), false}}),
          Written({{"before", true}, {file, false}, {"after", false}}),
          ToBytes("1700000000 T aGVsbG8= \r\n1700000001 I 3 aGk= 9\n-5 O -1 eA== 0\r\n")};
}

void One(Input data) {
  ScratchRoot();
  (void)st::CreateMessagesFolder(kCtx);
  const auto path = st::GetMessageFilename(kSn, kConversation);
  WriteFile(path, data);
  auto before = st::GetMessages(kCtx, kSn, kConversation);
  if (!before) return;
  (void)st::ListConversations(kCtx);

  const std::string text = "new message";
  const std::string id = std::to_string(kNewID);
  auto ofId = [&](const st::StorageMessage& m) { return !m.IsOutgoing && m.ID == id && m.KolvaIDX == 5; };
  auto readable = [&](const st::StorageMessage& m) { return ofId(m) && !m.Unfinished && !st::IsPlaceholder(m.Message); };
  const bool there = std::any_of(before->begin(), before->end(), [&](const auto& m) { return readable(m) && m.Message == text; });
  const bool other = std::any_of(before->begin(), before->end(), [&](const auto& m) { return readable(m) && m.Message != text; });
  const Bytes file = ReadFile(path);
  if (!st::AddMessage(kCtx, kSn, kNewID, kConversation, text, false, 5, kTime)) {
    Require(other && !there, "a store is refused only for another text kept under its id");
    Require(ReadFile(path) == file, "a refused store leaves the file as it was");
    return;
  }
  Require(!other || there, "another text kept under the id is never replaced");
  auto after = st::GetMessages(kCtx, kSn, kConversation);
  Require(after.has_value(), "a file stored onto is read again");
  std::vector<st::StorageMessage> kept;
  for (const auto& m : *before) {
    if (there || !ofId(m)) kept.push_back(m);
  }
  Require(after->size() == kept.size() + (there ? 0 : 1), "a store adds one record, or none when it is there");
  for (size_t i = 0; i < kept.size(); ++i) {
    Require(Same((*after)[i], kept[i]), "a store keeps every record but the copies of its id it completes");
  }
  if (there) return;
  const st::StorageMessage& last = after->back();
  Require(last.Message == text && last.ID == id && !last.IsOutgoing && last.KolvaIDX == 5 && last.Timestamp == kTime,
          "the stored message reads back as stored");

  // A placeholder and another text of the same id change nothing now.
  (void)st::AddMessage(kCtx, kSn, kNewID, kConversation, st::kNotDecrypted, false, 5, kTime);  // checked below
  (void)st::AddMessage(kCtx, kSn, kNewID, kConversation, "another text", false, 5, kTime);      // checked below
  auto again = st::GetMessages(kCtx, kSn, kConversation);
  Require(again.has_value() && again->size() == after->size() && Same(again->back(), last),
          "a kept text keeps its place");
}

}  // namespace bd::fuzz
