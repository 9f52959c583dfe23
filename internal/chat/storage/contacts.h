#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/files/files.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// The contacts file "contacts.txt" of the root folder: one contact a line,
// in the order the contacts were added, three fields separated by " *** "
// and ended by CR LF:
//
//   <codename> *** <serial number in decimal, 0 for a pending invitation> *** <secret, 32 hex digits>
//
// The file holds every contact's secret: it is made 0600. Every change,
// adding a contact too, rewrites the whole file under a temporary name,
// flushes it and renames it over the old one (the folder flushed after),
// so a crash leaves the old file whole or the new one, never a cut line. Lines that do not read as a contact are
// skipped, and gone after the next rewrite. A secret never reaches a log
// line or an error text.
//
// Every function takes the contacts file's own mutex (not the history's);
// a caller that must keep the file still across several calls (a check and
// the append that follows it) holds a ContactsLock meanwhile.
namespace bd::chat::storage {

struct StorageContact {
  std::string CodeName;
  uint32_t Sn = 0;
  std::string Secret;
};

// Holds the contacts file's mutex for its life; the functions below may be
// called while it is held.
class ContactsLock {
 public:
  ContactsLock();

 private:
  std::unique_lock<std::recursive_mutex> lock_;
};

// ROOT_PATH/contacts.txt
files::Path GetContactsFilename();

// The contacts in file order; none when there is no file. 4100 "Failed to
// open contacts file" when it cannot be read, 4100 "Failed to read contacts
// file" (details naming the line) for a line longer than 65535 bytes.
perror::Result<std::vector<StorageContact>> GetContacts(const logger::Context& ctx);

// Adds one contact at the end of the file (rewritten whole), creating it
// when missing; the lines already there stay as they are. 4100 "Failed to open
// contacts file" or "Failed to add contact to the file"; the latter also for
// a field that would break the line (a line end or " *** " inside) or a
// line over the limit, written nowhere.
perror::Result<> CreateContact(const logger::Context& ctx, uint32_t sn, std::string_view codename,
                               std::string_view secret);

// Every contact of serial number sn takes codename unless it is empty and
// secret unless it is empty.
perror::Result<> UpdateContact(const logger::Context& ctx, uint32_t sn, std::string_view codename,
                               std::string_view secret);
// Every contact of serial number sn is removed.
perror::Result<> DeleteContact(const logger::Context& ctx, uint32_t sn);
// Every contact whose secret is exactly `secret` takes serial number sn.
perror::Result<> SetSNBySecret(const logger::Context& ctx, uint32_t sn, std::string_view secret);
// Every pending invitation (serial number 0) whose secret is exactly
// `secret` takes serial number sn; a contact that has one keeps it.
perror::Result<> SetInvitedSNBySecret(const logger::Context& ctx, uint32_t sn, std::string_view secret);
// The rewrites fail with 4213 "Contact with such SN does not exist"
// when nothing matches (the file untouched), with the errors of GetContacts,
// and with 4100 "Failed to open contacts file" or "Failed to add contact to
// the file" when the new file cannot be written (the old one stays whole).

}  // namespace bd::chat::storage
