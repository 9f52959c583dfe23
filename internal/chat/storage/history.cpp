#include "internal/chat/storage/history.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "internal/chat/storage/record_file.h"
#include "internal/config/config.h"
#include "internal/utils/utils.h"

namespace bd::chat::storage {

namespace {

namespace rec = records;

// Guards every history file (see the header).
std::mutex& HistoryLock() {
  static std::mutex mu;
  return mu;
}

files::Path MessagesFolder() { return files::Path(config::ROOT_PATH.get()) / "db"; }

// Times the clock can hold (about the years 1685 to 2255); a record of
// another time is not one this program wrote.
constexpr int64_t kMaxSeconds = 9'000'000'000;

std::optional<Clock::time_point> UnixTime(std::string_view field) {
  auto seconds = rec::ParseSigned(field);
  if (!seconds || *seconds > kMaxSeconds || *seconds < -kMaxSeconds) return std::nullopt;
  return Clock::time_point(std::chrono::seconds(*seconds));
}

std::optional<std::string> Base64Text(std::string_view field) {
  auto bytes = utils::DecodeBase64(field);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

enum class Skip { None, Fields, Time, Text };

struct Parsed {
  Skip Why = Skip::None;
  StorageMessage Message;
};

Parsed ParseRecord(std::string_view line) {
  const auto f = rec::Split(line, " ");
  if (f.size() != 5) return {Skip::Fields, {}};
  auto time = UnixTime(f[0]);
  if (!time) return {Skip::Time, {}};
  auto text = Base64Text(f[3]);
  if (!text) return {Skip::Text, {}};
  StorageMessage m;
  m.ID = std::string(f[4]);
  m.Message = std::move(*text);
  m.Timestamp = *time;
  m.IsOutgoing = f[1] == "O";
  m.Unfinished = f[1] == "U";
  auto idx = rec::ParseSigned(f[2]);
  m.KolvaIDX = idx && *idx >= INT32_MIN && *idx <= INT32_MAX ? static_cast<int>(*idx) : 0;
  return {Skip::None, std::move(m)};
}

// Why a line was skipped, without the line: it holds private text.
void LogSkipped(const logger::Ilogger& log, Skip why, size_t lineNumber, const std::string& where) {
  switch (why) {
    case Skip::Fields: log.Debugf("Failed to parse line %d%s", lineNumber, where); break;
    case Skip::Time: log.Debugf("Failed to parse time in the line %d%s", lineNumber, where); break;
    case Skip::Text: log.Debugf("Failed to decode message in the line %d%s", lineNumber, where); break;
    case Skip::None: break;
  }
}

// Where a record's line lies in its file, its line end included.
struct Span {
  size_t Start = 0;
  size_t End = 0;
};

// A conversation as read, with where each record's line lies.
struct Read {
  std::string Text;
  std::vector<StorageMessage> Messages;
  std::vector<Span> Lines;  // one per message
};

// Reads a conversation; the caller holds the lock.
perror::Result<Read> ReadConversation(const logger::Context& ctx, const files::Path& path) {
  const auto& log = logger::L(ctx);
  log.Debug("Getting local messages");
  auto file = rec::ReadWhole(path);
  if (!file) {
    log.Debugf("Failed to open %s: %s", path.string(), file.error().Text());
    return perror::Fail(perror::ERROR_INTERNAL, "Failed to open message file");
  }
  Read read;
  if (!file->Exists) {
    log.Debug("File doesn't exist yet. Return an empty slice");
    return read;
  }
  read.Text = std::move(file->Text);
  auto lines = rec::RecordLines(read.Text, kMaxRecord, perror::ERROR_INTERNAL, "Failed to read messages file");
  if (!lines) {
    log.Errorf("Failed to read messages file: %s", (*lines.error().AsProgramError()->Details)[0]);
    return perror::Fail(lines.error());
  }
  for (size_t i = 0; i < lines->size(); ++i) {
    Parsed p = ParseRecord((*lines)[i]);
    if (p.Why != Skip::None) {
      LogSkipped(log, p.Why, i + 1, "");
      continue;
    }
    read.Messages.push_back(std::move(p.Message));
    Span line;
    line.Start = static_cast<size_t>((*lines)[i].data() - read.Text.data());
    // Back to the start of the line and on past its LF (the views are trimmed).
    while (line.Start > 0 && read.Text[line.Start - 1] != '\n') --line.Start;
    const size_t lf = read.Text.find('\n', line.Start);
    line.End = lf == std::string::npos ? read.Text.size() : lf + 1;
    read.Lines.push_back(line);
  }
  return read;
}

// What a received record is to the history: a text keeps its place, an
// unfinished AI answer or a placeholder waits for a text.
enum class Worth { Placeholder, Unfinished, Text };

Worth WorthOf(std::string_view text, bool unfinished) {
  if (IsPlaceholder(text)) return Worth::Placeholder;
  return unfinished ? Worth::Unfinished : Worth::Text;
}

// What a store of a received record does with the records of its id.
enum class Verdict { Append, Replace, Keep, Refuse };

Verdict Judge(std::string_view text, Worth worth, const std::vector<const StorageMessage*>& earlier) {
  if (earlier.empty()) return Verdict::Append;
  Worth best = Worth::Placeholder;
  bool same = false;
  for (const StorageMessage* m : earlier) {
    const Worth w = WorthOf(m->Message, m->Unfinished);
    if (w == Worth::Text && m->Message == text) return Verdict::Keep;
    best = std::max(best, w);
    same = same || m->Message == text;
  }
  if (best == Worth::Text) return worth == Worth::Text ? Verdict::Refuse : Verdict::Keep;
  if (worth > best || (worth == Worth::Unfinished && !same)) return Verdict::Replace;
  return Verdict::Keep;
}

}  // namespace

bool IsPlaceholder(std::string_view text) {
  return text == kNotAssembled || text == kNotDecrypted || text == kUnknownSender;
}

files::Path GetMessageFilename(uint32_t sn, uint16_t conversationID) {
  return MessagesFolder() / ("db" + std::to_string(sn) + "." + std::to_string(conversationID) + ".db");
}

perror::Result<> CreateMessagesFolder(const logger::Context& ctx) {
  auto& env = files::Current();
  const files::Path dir = MessagesFolder();
  auto there = env.Exists(dir);
  if (there && *there) return {};
  auto made = there ? env.MkDir(dir, files::kDirMode) : perror::Result<>(perror::Fail(there.error()));
  if (!made) logger::L(ctx).Errorf("Failed to create message folder: %s", made.error().Text());
  return made;
}

perror::Result<std::vector<StorageMessage>> GetMessages(const logger::Context& ctx, uint32_t sn,
                                                        uint16_t conversationID) {
  std::lock_guard lock(HistoryLock());
  auto read = ReadConversation(ctx, GetMessageFilename(sn, conversationID));
  if (!read) return perror::Fail(read.error());
  return std::move(read->Messages);
}

perror::Result<> AddMessage(const logger::Context& ctx, uint32_t sn, uint32_t msgID, uint16_t conversationID,
                            std::string_view text, bool outgoing, int kolvaIDX, Clock::time_point time,
                            bool unfinished) {
  const auto& log = logger::L(ctx);
  log.Debug("Adding message");
  unfinished = unfinished && !outgoing;
  const std::string id = std::to_string(msgID);
  const int64_t seconds = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
  std::string record = std::to_string(seconds) + (outgoing ? " O " : unfinished ? " U " : " I ") +
                       std::to_string(kolvaIDX) + " " + utils::EncodeBase64(files::AsBytes(text)) + " " + id;
  if (record.size() > kMaxRecord) {
    const std::string why = "the record of " + std::to_string(record.size()) + " bytes is longer than " +
                            std::to_string(kMaxRecord) + " bytes";
    log.Debugf("Failed to add message: %s", why);
    return perror::Fail(perror::NewWithDetails(perror::ERROR_INTERNAL, "Failed to add message", {why}));
  }
  record += rec::kLineEnd;

  const files::Path path = GetMessageFilename(sn, conversationID);
  auto& env = files::Current();
  std::lock_guard lock(HistoryLock());
  auto read = ReadConversation(ctx, path);
  if (!read) {
    log.Errorf("Failed to get messages: %s", read.error().Text());
    return perror::Fail(read.error());
  }

  // The received records of this id from this server: what the history
  // already holds of the message.
  std::vector<const StorageMessage*> copies;
  std::vector<Span> earlier;
  if (!outgoing) {
    for (size_t k = 0; k < read->Messages.size(); ++k) {
      const StorageMessage& m = read->Messages[k];
      if (m.IsOutgoing || m.ID != id || m.KolvaIDX != kolvaIDX) continue;
      copies.push_back(&m);
      earlier.push_back(read->Lines[k]);
    }
  }
  switch (Judge(text, WorthOf(text, unfinished), copies)) {
    case Verdict::Append:
    case Verdict::Replace: break;
    case Verdict::Keep:
      log.Debugf("Message %s is kept as it was", id);
      return {};
    case Verdict::Refuse:
      log.Debugf("Message %s came again with another text; the text kept stays", id);
      return perror::Fail(perror::ERROR_COIN_ALREADY_EXISTS, "Another text is kept under this message id");
  }
  if (!earlier.empty()) {
    log.Debugf("Updating message %s instead of appending it", id);
    std::string whole;
    size_t from = 0;
    for (const Span& line : earlier) {
      whole.append(read->Text, from, line.Start - from);
      from = line.End;
    }
    whole.append(read->Text, from);
    if (!whole.empty() && whole.back() != '\n') whole += rec::kLineEnd;
    whole += record;
    if (auto ok = env.WriteWhole(path, files::AsBytes(whole), files::kFileMode); !ok) {
      log.Debugf("Failed to add message: %s", ok.error().Text());
      return perror::Fail(rec::FileError(ok.error(), "Failed to open message file", "Failed to add message"));
    }
    log.Debug("Message added");
    return {};
  }

  log.Debug("Appending text");
  // A last line without its line end (a file written by hand, or cut short)
  // gets one first: appended to it, the record would join that line and
  // neither would read back.
  if (!read->Text.empty() && read->Text.back() != '\n') record.insert(0, rec::kLineEnd);
  if (auto ok = env.Append(path, files::AsBytes(record), files::kFileMode); !ok) {
    log.Debugf("Failed to open %s: %s", path.string(), ok.error().Text());
    return perror::Fail(rec::FileError(ok.error(), "Failed to open message file", "Failed to add message"));
  }
  log.Debug("Message added");
  return {};
}

namespace {

// "db<sn>.<conversation>.db" as numbers.
std::optional<Conversation> FromFileName(std::string_view name) {
  if (!name.starts_with("db") || !name.ends_with(".db")) return std::nullopt;
  const auto parts = rec::Split(name.substr(2, name.size() - 5), ".");
  if (parts.size() != 2) return std::nullopt;
  auto digits = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!digits(parts[0]) || !digits(parts[1])) return std::nullopt;
  auto sn = rec::ParseSigned(parts[0]);
  auto conv = rec::ParseSigned(parts[1]);
  if (!sn || *sn > UINT32_MAX || !conv || *conv > UINT16_MAX) return std::nullopt;
  Conversation c;
  c.Sn = static_cast<uint32_t>(*sn);
  c.ConversationID = static_cast<int>(*conv);
  return c;
}

// The title and time of a first line: a title line of three fields, or a
// record.
bool TakeTitle(std::string_view line, Conversation& c) {
  const auto f = rec::Split(line, " ");
  if (f.size() == 3) {
    auto time = UnixTime(f[0]);
    auto title = Base64Text(f[2]);
    if (!time || !title) return false;
    c.Timestamp = *time;
    c.Title = std::move(*title);
    return true;
  }
  Parsed p = ParseRecord(line);
  if (p.Why != Skip::None) return false;
  c.Timestamp = p.Message.Timestamp;
  c.Title = std::move(p.Message.Message);
  return true;
}

}  // namespace

perror::Result<std::vector<Conversation>> ListConversations(const logger::Context& ctx) {
  const auto& log = logger::L(ctx);
  log.Debug("Listing conversations");
  auto& env = files::Current();
  const files::Path dir = MessagesFolder();
  // No folder is no history yet, as a conversation without its file is
  // one without messages: a coin edition never makes the folder.
  if (auto there = env.Exists(dir); there && !*there) return std::vector<Conversation>{};
  auto names = env.List(dir);
  if (!names) {
    log.Errorf("Failed to read message folder: %s", names.error().Text());
    return perror::Fail(names.error());
  }
  std::vector<Conversation> out;
  for (const std::string& name : *names) {
    if (!name.ends_with(".db")) {
      log.Debugf("Incorrect file %s", name);
      continue;
    }
    auto c = FromFileName(name);
    if (!c) {
      log.Debugf("Incorrect file name %s", name);
      continue;
    }
    auto bytes = env.Read(dir / name);
    if (!bytes) {
      log.Debugf("Failed to read %s: %s", name, bytes.error().Text());
      continue;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    const size_t lf = text.find('\n');
    auto first = rec::RecordLines(lf == std::string_view::npos ? text : text.substr(0, lf + 1), kMaxRecord,
                                  perror::ERROR_INTERNAL, "Failed to read messages file");
    const std::string_view line = !first || first->empty() ? std::string_view() : (*first)[0];
    if (!TakeTitle(line, *c)) {
      log.Debugf("Failed to parse the first line of %s", name);
      continue;
    }
    out.push_back(std::move(*c));
  }
  return out;
}

}  // namespace bd::chat::storage
