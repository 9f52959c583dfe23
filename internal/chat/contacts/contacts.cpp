/*
 * Applies the contact rules on top of the contacts storage. ListContacts is the shared read:
 * creating and renaming ask it, through IsAccepted, whether a serial number is in use, and hold
 * ContactsLock from that question until the write. Deleting and setting a serial number go
 * straight to storage, whose errors are logged and passed on.
 */
#include "internal/chat/contacts/contacts.h"

#include <algorithm>

#include "internal/chat/storage/contacts.h"

namespace bd::chat::contacts {

nlohmann::ordered_json Contact::Json() const { return {{"nickname", CodeName}, {"sn", Sn}}; }

perror::Result<std::vector<Contact>> ListContacts(const logger::Context& ctx, bool includeInvited) {
  const auto& log = logger::L(ctx);
  log.Debug("List Contacts");
  auto stored = storage::GetContacts(ctx);
  if (!stored) {
    log.Errorf("Failed to list contacts: %s", stored.error().Text());
    return perror::Fail(stored.error());
  }
  std::vector<Contact> out;
  for (auto& c : *stored) {
    if (c.Sn == 0 && !includeInvited) continue;
    out.push_back(Contact{std::move(c.CodeName), c.Sn, std::move(c.Secret)});
  }
  // The comparison is by byte, so "Zoe" comes before "adam".
  std::stable_sort(out.begin(), out.end(), [](const Contact& a, const Contact& b) { return a.CodeName < b.CodeName; });
  return out;
}

namespace {

// Whether an accepted contact has serial number sn (never for 0).
perror::Result<bool> IsAccepted(const logger::Context& ctx, uint32_t sn) {
  // Pending invitations are left out, so asking for 0 finds nothing: CreateContact can add several
  // of them, and UpdateContact cannot rename one.
  auto listed = ListContacts(ctx, false);
  if (!listed) {
    logger::L(ctx).Errorf("Failed to get contacts %s", listed.error().Text());
    return perror::Fail(listed.error());
  }
  return std::any_of(listed->begin(), listed->end(), [&](const Contact& c) { return c.Sn == sn; });
}

}  // namespace

perror::Result<> CreateContact(const logger::Context& ctx, const CreateContactRequest& req) {
  const auto& log = logger::L(ctx);
  log.Debugf("Creating Contact %s", req.CodeName);
  // Held until the function returns. If it were released between the check and the write, two
  // requests for the same serial number could both find it free and both add it.
  storage::ContactsLock lock;
  auto taken = IsAccepted(ctx, req.Sn);
  if (!taken) return perror::Fail(taken.error());
  if (*taken) {
    log.Debugf("Contact %d already exists", req.Sn);
    return perror::Fail(perror::ERROR_COIN_ALREADY_EXISTS, "Contact with such SN already exist");
  }
  if (auto ok = storage::CreateContact(ctx, req.Sn, req.CodeName, req.Secret); !ok) {
    log.Errorf("Failed to create contact %s", req.CodeName);
    return ok;
  }
  log.Debug("Contact created");
  return {};
}

perror::Result<> UpdateContact(const logger::Context& ctx, const UpdateContactRequest& req) {
  const auto& log = logger::L(ctx);
  // The lookup and the write share one lock, as in CreateContact.
  storage::ContactsLock lock;
  auto known = IsAccepted(ctx, req.Sn);
  if (!known) return perror::Fail(known.error());
  if (!*known) {
    log.Errorf("Contact %d not found", req.Sn);
    return perror::Fail(perror::ERROR_COIN_NOT_FOUND, "Contact with such SN does not exist");
  }
  if (auto ok = storage::UpdateContact(ctx, req.Sn, req.NewCodeName, ""); !ok) {
    log.Errorf("Failed to update contact: %s", ok.error().Text());
    return ok;
  }
  return {};
}

perror::Result<> DeleteContact(const logger::Context& ctx, uint32_t sn) {
  const auto& log = logger::L(ctx);
  // There is no lookup first, so an unknown serial number is reported by storage itself.
  if (auto ok = storage::DeleteContact(ctx, sn); !ok) {
    log.Errorf("Failed to delete contact: %s", ok.error().Text());
    return ok;
  }
  log.Debug("Delete contact");
  return {};
}

perror::Result<> SetSNBySecret(const logger::Context& ctx, uint32_t sn, const std::string& secret) {
  if (auto ok = storage::SetSNBySecret(ctx, sn, secret); !ok) {
    logger::L(ctx).Errorf("Failed to update contact: %s", ok.error().Text());
    return ok;
  }
  return {};
}

perror::Result<> BindInvitation(const logger::Context& ctx, uint32_t sn, const std::string& secret) {
  // Unlike SetSNBySecret, this matches pending invitations alone, so a contact that already has a
  // serial number keeps it even if it shares the secret.
  if (auto ok = storage::SetInvitedSNBySecret(ctx, sn, secret); !ok) {
    logger::L(ctx).Errorf("Failed to update contact: %s", ok.error().Text());
    return ok;
  }
  return {};
}

}  // namespace bd::chat::contacts
