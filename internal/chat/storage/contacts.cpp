/*
 * Keeps the contact list as lines of text in one file under the root folder and edits it by
 * reading the whole file and writing it whole again. Reading turns each line that splits into
 * three fields with a usable serial number into a contact. Updates, deletions and both ways of
 * setting a serial number by secret go through one shared rewrite, which loads the contacts, lets
 * a callback change or drop each, and writes the rest back. Adding a contact skips that parsing
 * and puts its line after the existing text. Reads and changes hold one process-wide mutex, so a
 * change in one thread cannot overwrite another's.
 */
#include "internal/chat/storage/contacts.h"

#include <functional>

#include "internal/chat/storage/record_file.h"
#include "internal/config/config.h"

namespace bd::chat::storage {

namespace {

namespace rec = records;

constexpr std::string_view kSeparator = " *** ";
const char* const kOpenFailed = "Failed to open contacts file";
const char* const kWriteFailed = "Failed to add contact to the file";

// Recursive because Rewrite holds the lock while it calls GetContacts, which locks again; a plain
// mutex would deadlock there, and also for a caller that already holds a ContactsLock.
std::recursive_mutex& ContactsMutex() {
  static std::recursive_mutex mu;
  return mu;
}

// Gives the line without its line end, which callers append: codename "ann", sn 7 and secret "ab"
// give "ann *** 7 *** ab".
std::string Line(std::string_view codename, uint32_t sn, std::string_view secret) {
  std::string line(codename);
  line += kSeparator;
  line += std::to_string(sn);
  line += kSeparator;
  line += secret;
  return line;
}

// Whether a field reads back as it was written.
bool FitsTheLine(std::string_view field) {
  return field.find_first_of("\r\n") == std::string_view::npos && field.find(kSeparator) == std::string_view::npos;
}

// What a rewrite does to one contact: true when it matched, the contact
// then changed in place or dropped (keep false).
using Change = std::function<bool(StorageContact& c, bool& keep)>;

// Rewrites the file with every contact as `change` leaves it; logs `done`
// when it is written.
perror::Result<> Rewrite(const logger::Context& ctx, uint32_t sn, const char* done, const Change& change) {
  const auto& log = logger::L(ctx);
  // Held from the read to the write: a contact added by another thread in between would otherwise
  // be missing from the new text and be lost.
  ContactsLock lock;
  auto contacts = GetContacts(ctx);
  if (!contacts) {
    log.Errorf("Failed to get contacts %s", contacts.error().Text());
    return perror::Fail(contacts.error());
  }
  std::string text;
  bool matched = false;
  for (StorageContact& c : *contacts) {
    bool keep = true;
    // The loop does not stop at the first match, so contacts that share a serial number or a
    // secret are all changed.
    if (change(c, keep)) matched = true;
    // Comes after the match is noted, so a dropped contact still counts as found; dropping the
    // last one writes an empty file.
    if (!keep) continue;
    text += Line(c.CodeName, c.Sn, c.Secret);
    text += rec::kLineEnd;
  }
  // Returns before anything is written, so a change that matches nothing does not rewrite the
  // file.
  if (!matched) {
    log.Errorf("Contact %d not found", sn);
    return perror::Fail(perror::ERROR_COIN_NOT_FOUND, "Contact with such SN does not exist");
  }
  const files::Path path = GetContactsFilename();
  if (auto ok = files::Current().WriteWhole(path, files::AsBytes(text), files::kFileMode); !ok) {
    log.Debugf("Failed to open %s: %s", path.string(), ok.error().Text());
    return perror::Fail(rec::FileError(ok.error(), kOpenFailed, kWriteFailed));
  }
  log.Debug(done);
  return {};
}

}  // namespace

ContactsLock::ContactsLock() : lock_(ContactsMutex()) {}

files::Path GetContactsFilename() { return files::Path(config::ROOT_PATH.get()) / "contacts.txt"; }

perror::Result<std::vector<StorageContact>> GetContacts(const logger::Context& ctx) {
  const auto& log = logger::L(ctx);
  log.Debug("Getting contacts");
  ContactsLock lock;
  const files::Path path = GetContactsFilename();
  auto file = rec::ReadWhole(path);
  if (!file) {
    log.Debugf("Failed to open %s: %s", path.string(), file.error().Text());
    return perror::Fail(rec::ReadError(file.error(), kOpenFailed));
  }
  std::vector<StorageContact> out;
  // A missing file is not an error here, which lets a first lookup succeed with no contacts.
  if (!file->Exists) {
    log.Debug("File doesn't exist yet. Return an empty slice");
    return out;
  }
  auto lines = rec::RecordLines(file->Text, rec::kMaxLine, perror::ERROR_INTERNAL, "Failed to read contacts file");
  if (!lines) {
    log.Errorf("Failed to read contacts file: %s", (*lines.error().AsProgramError()->Details)[0]);
    return perror::Fail(lines.error());
  }
  for (size_t i = 0; i < lines->size(); ++i) {
    const auto f = rec::Split((*lines)[i], kSeparator);
    // Needs exactly three fields: a separator inside a codename would make four, and the line
    // would be skipped.
    auto sn = f.size() == 3 ? rec::ParseSigned(f[1]) : std::nullopt;
    // The range is checked on the signed value before the cast below; otherwise 4294967296 would
    // wrap to 0 and pass for a pending invitation.
    if (!sn || *sn < 0 || *sn > UINT32_MAX) {
      // Logs only the line's number, counted from 1, since its text may hold a secret.
      log.Debugf("Skipping line %d of the contacts file: not a contact", i + 1);
      continue;
    }
    out.push_back(StorageContact{std::string(f[0]), static_cast<uint32_t>(*sn), std::string(f[2])});
  }
  return out;
}

// Does not look for an existing contact with the same serial number or secret; a caller that wants
// them unique checks first, under a ContactsLock that spans both calls.
perror::Result<> CreateContact(const logger::Context& ctx, uint32_t sn, std::string_view codename,
                               std::string_view secret) {
  const auto& log = logger::L(ctx);
  log.Debugf("Creating contact %d:%s", sn, std::string(codename));
  const std::string line = Line(codename, sn, secret);
  // Checked before the lock and the read, so a refused contact touches nothing. The size is that
  // of the line without its line end.
  if (!FitsTheLine(codename) || !FitsTheLine(secret) || line.size() > rec::kMaxLine) {
    log.Debug("Failed to add contact: a field does not fit a line of the file");
    return perror::Fail(perror::NewWithDetails(perror::ERROR_INTERNAL, kWriteFailed,
                                               {"the nickname or the secret does not fit a line of the file"}));
  }
  ContactsLock lock;
  const files::Path path = GetContactsFilename();
  auto file = rec::ReadWhole(path);
  if (!file) {
    log.Debugf("Failed to add contact: %s", file.error().Text());
    return perror::Fail(rec::ReadError(file.error(), kOpenFailed));
  }
  // The whole file again with the new line at its end, as every other
  // change writes it: a crash leaves the old file or the new one, never a
  // cut line that would read as a contact with a cut secret. A last line
  // without its line end (a file written by hand) gets one first: the
  // contact would join that line otherwise, and neither would read back.
  std::string text = std::move(file->Text);
  if (!text.empty() && text.back() != '\n') text += rec::kLineEnd;
  text += line;
  text += rec::kLineEnd;
  if (auto ok = files::Current().WriteWhole(path, files::AsBytes(text), files::kFileMode); !ok) {
    log.Debugf("Failed to add contact: %s", ok.error().Text());
    return perror::Fail(rec::FileError(ok.error(), kOpenFailed, kWriteFailed));
  }
  log.Debug("Contact added");
  return {};
}

// An empty argument means "leave as it is", so this call cannot clear a field.
perror::Result<> UpdateContact(const logger::Context& ctx, uint32_t sn, std::string_view codename,
                               std::string_view secret) {
  logger::L(ctx).Debugf("Updating contact %d", sn);
  if ((!codename.empty() && !FitsTheLine(codename)) || (!secret.empty() && !FitsTheLine(secret))) {
    return perror::Fail(perror::NewWithDetails(perror::ERROR_INTERNAL, kWriteFailed,
                                               {"the nickname or the secret does not fit a line of the file"}));
  }
  return Rewrite(ctx, sn, "Contact updated", [&](StorageContact& c, bool&) {
    if (c.Sn != sn) return false;
    if (!codename.empty()) c.CodeName = codename;
    if (!secret.empty()) c.Secret = secret;
    return true;
  });
}

perror::Result<> DeleteContact(const logger::Context& ctx, uint32_t sn) {
  logger::L(ctx).Debugf("Deleting contact %d", sn);
  return Rewrite(ctx, sn, "Contact deleted", [&](StorageContact& c, bool& keep) {
    // A match sets keep to false and returns true: the contact is left out of the new text and
    // counted as found.
    keep = c.Sn != sn;
    return !keep;
  });
}

namespace {

// The contacts of `secret` (only pending ones with onlyPending) take sn.
perror::Result<> SetSNWhere(const logger::Context& ctx, uint32_t sn, std::string_view secret, bool onlyPending) {
  return Rewrite(ctx, sn, "Contact updated", [&](StorageContact& c, bool&) {
    // With onlyPending, a contact that has the secret but already carries serial number 7 is no
    // match; if no pending one has it, the caller gets the not-found error.
    if (c.Secret != secret || (onlyPending && c.Sn != 0)) return false;
    c.Sn = sn;
    return true;
  });
}

}  // namespace

// Also replaces a serial number that is already set, unlike SetInvitedSNBySecret.
perror::Result<> SetSNBySecret(const logger::Context& ctx, uint32_t sn, std::string_view secret) {
  logger::L(ctx).Debug("Updating contact by secret");
  return SetSNWhere(ctx, sn, secret, false);
}

perror::Result<> SetInvitedSNBySecret(const logger::Context& ctx, uint32_t sn, std::string_view secret) {
  logger::L(ctx).Debug("Binding an invitation by secret");
  return SetSNWhere(ctx, sn, secret, true);
}

}  // namespace bd::chat::storage
