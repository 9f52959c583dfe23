#include "internal/chat/storage/history.h"

#include <algorithm>
#include <functional>
#include <list>
#include <map>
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

// The records of a conversation's text.
perror::Result<Read> ParseConversation(const logger::Context& ctx, std::string text) {
  const auto& log = logger::L(ctx);
  Read read;
  read.Text = std::move(text);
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

// Reads a conversation; the caller holds the lock.
perror::Result<Read> ReadConversation(const logger::Context& ctx, const files::Path& path) {
  const auto& log = logger::L(ctx);
  log.Debug("Getting local messages");
  auto file = rec::ReadWhole(path, kMaxHistoryFile);
  if (!file) {
    log.Debugf("Failed to open %s: %s", path.string(), file.error().Text());
    return perror::Fail(rec::ReadError(file.error(), "Failed to open message file"));
  }
  if (!file->Exists) {
    log.Debug("File doesn't exist yet. Return an empty slice");
    return Read{};
  }
  return ParseConversation(ctx, std::move(file->Text));
}

// What a received record is to the history: a text keeps its place, an
// unfinished AI answer or a placeholder waits for a text.
enum class Worth { Placeholder, Unfinished, Text };

Worth WorthOf(std::string_view text, bool unfinished) {
  if (IsPlaceholder(text)) return Worth::Placeholder;
  return unfinished ? Worth::Unfinished : Worth::Text;
}

// One received record of the index: what its text is worth and where its
// line lies. The text itself stays in the file: it is read back only when
// the same id comes again.
struct Kept {
  Worth worth = Worth::Text;
  Span line;
};

// What a store of a received record does with the records of its id.
enum class Verdict { Append, Replace, Keep, Refuse };

// `sameText` tells whether an earlier record holds the new text.
Verdict Judge(Worth worth, const std::vector<Kept>& earlier, const std::function<bool(const Kept&)>& sameText) {
  if (earlier.empty()) return Verdict::Append;
  Worth best = Worth::Placeholder;
  bool same = false;
  for (const Kept& k : earlier) {
    const bool equal = sameText(k);
    if (k.worth == Worth::Text && equal) return Verdict::Keep;
    best = std::max(best, k.worth);
    same = same || equal;
  }
  if (best == Worth::Text) return worth == Worth::Text ? Verdict::Refuse : Verdict::Keep;
  if (worth > best || (worth == Worth::Unfinished && !same)) return Verdict::Replace;
  return Verdict::Keep;
}

// The received records of one conversation file by id (as stored) and
// server index, and what a store needs of the file besides: its size and
// whether it ends with a line end. `stamp` is the file as the index saw it
// last; none: there was no file.
struct Index {
  std::optional<files::Stamp> stamp;
  uint64_t size = 0;
  bool endsLine = true;
  std::map<std::pair<std::string, int>, std::vector<Kept>> received;
};

Index IndexOf(const Read& read) {
  Index idx;
  idx.size = read.Text.size();
  idx.endsLine = read.Text.empty() || read.Text.back() == '\n';
  for (size_t k = 0; k < read.Messages.size(); ++k) {
    const StorageMessage& m = read.Messages[k];
    if (m.IsOutgoing) continue;
    idx.received[{m.ID, m.KolvaIDX}].push_back(Kept{WorthOf(m.Message, m.Unfinished), read.Lines[k]});
  }
  return idx;
}

// The indexes of the conversations stored into lately, the newest first;
// under the lock. A few conversations at a time are written to; an index
// costs some 100 bytes a received record.
constexpr size_t kIndexesKept = 16;

std::list<std::pair<files::Path, Index>>& Indexes() {
  static std::list<std::pair<files::Path, Index>> kept;
  return kept;
}

void ForgetIndex(const files::Path& path) {
  Indexes().remove_if([&](const auto& e) { return e.first == path; });
}

// The index of a conversation, read from the file unless the one kept
// matches it; the caller holds the lock.
perror::Result<Index*> IndexFor(const logger::Context& ctx, const files::Path& path) {
  auto& kept = Indexes();
  auto stamp = files::Current().StampOf(path);
  if (!stamp) {
    ForgetIndex(path);
    return perror::Fail(rec::ReadError(stamp.error(), "Failed to open message file"));
  }
  auto it = std::find_if(kept.begin(), kept.end(), [&](const auto& e) { return e.first == path; });
  if (it != kept.end() && it->second.stamp == *stamp) {
    kept.splice(kept.begin(), kept, it);
    return &kept.front().second;
  }
  if (it != kept.end()) kept.erase(it);
  auto read = ReadConversation(ctx, path);
  if (!read) return perror::Fail(read.error());
  // The stamp from before the read: a change meanwhile shows at the next
  // store, which reads the file again.
  Index idx = IndexOf(*read);
  idx.stamp = *stamp;
  kept.emplace_front(path, std::move(idx));
  if (kept.size() > kIndexesKept) kept.pop_back();
  return &kept.front().second;
}

// The file's stamp after a write of this store; the index is forgotten
// when it cannot be had.
void Restamp(const files::Path& path, Index& idx) {
  auto stamp = files::Current().StampOf(path);
  if (stamp && *stamp) {
    idx.stamp = *stamp;
    idx.size = (*stamp)->Size;
  } else {
    ForgetIndex(path);
  }
}

// A message's record, in two parts: the fields before its text and those
// after it, so that the text is encoded once, straight into its place.
struct RecordFields {
  std::string before, after;

  RecordFields(const NewMessage& m, int64_t seconds) {
    const bool unfinished = m.Unfinished && !m.Outgoing;
    before = std::to_string(seconds) + (m.Outgoing ? " O " : unfinished ? " U " : " I ") +
             std::to_string(m.KolvaIDX) + " ";
    after = " " + std::to_string(m.Outgoing ? 0 : m.ID);
  }
  // The record's length with the text of `m`.
  size_t Size(const NewMessage& m) const { return before.size() + (m.Text.size() + 2) / 3 * 4 + after.size(); }
  void AppendTo(std::string& out, const NewMessage& m) const {
    out += before;
    utils::AppendBase64(out, files::AsBytes(m.Text));
    out += after;
  }
};

// One conversation's store: records to append, gathered and written in
// pieces, and the index kept in step. The caller holds the lock.
class Store {
 public:
  Store(const logger::Context& ctx, files::Path path, Index* idx, size_t count)
      : ctx_(ctx), path_(std::move(path)), idx_(idx), results_(count) {}

  // Adds message k's record, appended with the next flush; a received one
  // goes into the index.
  void Append(size_t k, const RecordFields& record, const NewMessage& m) {
    if (!idx_->endsLine && pending_.empty()) pending_ += rec::kLineEnd;
    const size_t start = idx_->size + pending_.size();
    record.AppendTo(pending_, m);
    pending_ += rec::kLineEnd;
    if (!m.Outgoing) {
      idx_->received[{std::to_string(m.ID), m.KolvaIDX}].push_back(
          Kept{WorthOf(m.Text, m.Unfinished), Span{start, idx_->size + pending_.size()}});
    }
    waiting_.push_back(k);
    if (pending_.size() >= kPieceBytes) Flush();
  }

  // Message k's record in place of `earlier`: the file rewritten whole.
  void Replace(size_t k, const std::string& id, const RecordFields& record, const NewMessage& m,
               const std::vector<Span>& earlier) {
    const auto& log = logger::L(ctx_);
    if (!Flush()) {
      results_[k] = perror::Fail(*failed_);
      return;
    }
    log.Debugf("Updating message %s instead of appending it", id);
    auto read = ReadConversation(ctx_, path_);
    if (!read) {
      ForgetIndex(path_);
      idx_ = nullptr;
      failed_ = read.error();
      results_[k] = perror::Fail(read.error());
      return;
    }
    std::string whole;
    whole.reserve(read->Text.size() + record.Size(m) + 2);
    size_t from = 0;
    for (const Span& line : earlier) {
      whole.append(read->Text, from, line.Start - from);
      from = line.End;
    }
    whole.append(read->Text, from);
    if (!whole.empty() && whole.back() != '\n') whole += rec::kLineEnd;
    record.AppendTo(whole, m);
    whole += rec::kLineEnd;
    if (auto ok = files::Current().WriteWhole(path_, files::AsBytes(whole), files::kFileMode); !ok) {
      log.Debugf("Failed to add message: %s", ok.error().Text());
      results_[k] = perror::Fail(rec::FileError(ok.error(), "Failed to open message file", "Failed to add message"));
      return;
    }
    log.Debug("Message added");
    // The lines after the records taken out moved: the index anew, from
    // what was written.
    auto parsed = ParseConversation(ctx_, std::move(whole));
    if (!parsed) {
      ForgetIndex(path_);
      idx_ = nullptr;
      return;
    }
    auto stamp = idx_->stamp;
    *idx_ = IndexOf(*parsed);
    idx_->stamp = stamp;
    Restamp(path_, *idx_);
  }

  void Fail(size_t k, perror::Error e) { results_[k] = perror::Fail(std::move(e)); }

  // Whether the record at `line` holds `text`: read from what is gathered,
  // or from its place in the file. A record that cannot be read holds no
  // text that could be the same.
  bool Holds(const Span& line, std::string_view text) {
    std::string bytes;
    if (line.Start >= idx_->size) {
      const size_t at = line.Start - idx_->size;
      if (line.End < line.Start || line.End - idx_->size > pending_.size()) return false;
      bytes.assign(pending_, at, line.End - line.Start);
    } else {
      auto part = files::Current().ReadPart(path_, line.Start, line.End - line.Start);
      if (!part) {
        logger::L(ctx_).Debugf("Failed to read a record again: %s", part.error().Text());
        return false;
      }
      bytes.assign(part->begin(), part->end());
    }
    Parsed p = ParseRecord(rec::Trim(bytes));
    return p.Why == Skip::None && p.Message.Message == text;
  }

  // Writes what is gathered; false (failed_ set) when that or an earlier
  // write failed.
  bool Flush() {
    if (failed_) return false;
    if (pending_.empty()) return true;
    const auto& log = logger::L(ctx_);
    log.Debug("Appending text");
    if (auto ok = files::Current().Append(path_, files::AsBytes(pending_), files::kFileMode); !ok) {
      log.Debugf("Failed to open %s: %s", path_.string(), ok.error().Text());
      failed_ = rec::FileError(ok.error(), "Failed to open message file", "Failed to add message");
      for (size_t k : waiting_) results_[k] = perror::Fail(*failed_);
      // The index holds the records that did not reach the file.
      ForgetIndex(path_);
      idx_ = nullptr;
      return false;
    }
    log.Debug("Message added");
    idx_->endsLine = true;
    Restamp(path_, *idx_);
    pending_.clear();
    waiting_.clear();
    return true;
  }

  // Whether the store can go on: nothing failed to be written.
  bool Usable() const { return idx_ != nullptr && !failed_; }
  Index& index() { return *idx_; }
  std::optional<perror::Error> failed() const { return failed_; }
  std::vector<perror::Result<>> TakeResults() { return std::move(results_); }

 private:
  // The most bytes gathered before they are written: one flood of answers
  // is written in a few pieces, not held whole a second time.
  static constexpr size_t kPieceBytes = size_t{4} << 20;

  const logger::Context& ctx_;
  files::Path path_;
  Index* idx_;
  std::vector<perror::Result<>> results_;
  std::string pending_;
  std::vector<size_t> waiting_;
  std::optional<perror::Error> failed_;
};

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

std::vector<perror::Result<>> AddMessages(const logger::Context& ctx, uint32_t sn, uint16_t conversationID,
                                          std::span<const NewMessage> messages, Clock::time_point time) {
  const auto& log = logger::L(ctx);
  const int64_t seconds = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
  const files::Path path = GetMessageFilename(sn, conversationID);
  std::lock_guard lock(HistoryLock());
  auto idx = IndexFor(ctx, path);
  if (!idx) {
    log.Errorf("Failed to get messages: %s", idx.error().Text());
    return std::vector<perror::Result<>>(messages.size(), perror::Fail(idx.error()));
  }
  Store store(ctx, path, *idx, messages.size());
  for (size_t k = 0; k < messages.size(); ++k) {
    const NewMessage& m = messages[k];
    log.Debug("Adding message");
    if (!store.Usable()) {
      store.Fail(k, store.failed().value_or(perror::New(perror::ERROR_INTERNAL, "Failed to add message")));
      continue;
    }
    const RecordFields record(m, seconds);
    if (const size_t size = record.Size(m); size > kMaxRecord) {
      const std::string why = "the record of " + std::to_string(size) + " bytes is longer than " +
                              std::to_string(kMaxRecord) + " bytes";
      log.Debugf("Failed to add message: %s", why);
      store.Fail(k, perror::NewWithDetails(perror::ERROR_INTERNAL, "Failed to add message", {why}));
      continue;
    }
    if (m.Outgoing) {
      store.Append(k, record, m);
      continue;
    }
    // The received records of this id from this server: what the history
    // already holds of the message.
    const std::string id = std::to_string(m.ID);
    const auto found = store.index().received.find({id, m.KolvaIDX});
    static const std::vector<Kept> kNone;
    const std::vector<Kept>& earlier = found == store.index().received.end() ? kNone : found->second;
    auto sameText = [&](const Kept& e) { return store.Holds(e.line, m.Text); };
    switch (Judge(WorthOf(m.Text, m.Unfinished), earlier, sameText)) {
      case Verdict::Append: store.Append(k, record, m); break;
      case Verdict::Replace: {
        std::vector<Span> lines;
        for (const Kept& e : earlier) lines.push_back(e.line);
        store.Replace(k, id, record, m, lines);
        break;
      }
      case Verdict::Keep: log.Debugf("Message %s is kept as it was", id); break;
      case Verdict::Refuse:
        log.Debugf("Message %s came again with another text; the text kept stays", id);
        store.Fail(k, perror::New(perror::ERROR_COIN_ALREADY_EXISTS, "Another text is kept under this message id"));
        break;
    }
  }
  (void)store.Flush();  // a failure is in the results of the messages it held
  return store.TakeResults();
}

perror::Result<> AddMessage(const logger::Context& ctx, uint32_t sn, uint32_t msgID, uint16_t conversationID,
                            std::string_view text, bool outgoing, int kolvaIDX, Clock::time_point time,
                            bool unfinished) {
  const NewMessage m{msgID, text, outgoing, kolvaIDX, unfinished};
  return std::move(AddMessages(ctx, sn, conversationID, std::span(&m, 1), time).front());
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
    // Its first line only, however long the conversation.
    auto bytes = env.ReadPart(dir / name, 0, kMaxRecord + 2);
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
