#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// The people this installation exchanges messages with: the rules on top of
// the contacts file (package storage). A contact of serial number 0 is an
// invitation the other side has not yet accepted; its serial number is set
// once, by secret, when the first message from that side decrypts. No two
// contacts with the same non-zero serial number are created; nicknames and
// secrets need not be unique.
namespace bd::chat::contacts {

struct Contact {
  std::string CodeName;
  uint32_t Sn = 0;
  std::string Secret;  // never serialised

  // {"nickname", "sn"}: never the secret.
  nlohmann::ordered_json Json() const;
};

struct CreateContactRequest {
  std::string CodeName;
  uint32_t Sn = 0;
  std::string Secret;
};

// No secret: an update never changes one.
struct UpdateContactRequest {
  uint32_t Sn = 0;
  std::string NewCodeName;
};

// The contacts sorted by nickname, byte by byte (equal nicknames in file
// order); pending invitations only when includeInvited. The file's errors.
perror::Result<std::vector<Contact>> ListContacts(const logger::Context& ctx, bool includeInvited);

// Adds a contact; 4128 "Contact with such SN already exist" when an
// accepted contact has its serial number (the check and the append are one
// step on the file). Pending invitations (serial number 0) are never
// duplicates.
perror::Result<> CreateContact(const logger::Context& ctx, const CreateContactRequest& req);

// Gives the accepted contact of the request's serial number its new
// nickname (none: no change); 4213 "Contact with such SN does not exist"
// when there is no such contact.
perror::Result<> UpdateContact(const logger::Context& ctx, const UpdateContactRequest& req);

// Removes the contacts of serial number sn; 4213 when there is none.
perror::Result<> DeleteContact(const logger::Context& ctx, uint32_t sn);

// The contacts whose secret is exactly `secret` take serial number sn; 4213
// when none has it.
perror::Result<> SetSNBySecret(const logger::Context& ctx, uint32_t sn, const std::string& secret);

// The pending invitation whose secret is exactly `secret` takes serial
// number sn: bound once, never again. 4213 when no pending invitation has
// it (also when it was bound meanwhile).
perror::Result<> BindInvitation(const logger::Context& ctx, uint32_t sn, const std::string& secret);

}  // namespace bd::chat::contacts
