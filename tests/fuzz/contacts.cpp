// The contacts file: the contacts of its lines or an error; a contact added
// to whatever the file holds keeps every contact before it and reads back as
// added, and a rewrite (an update) keeps every other contact unchanged.

#include "internal/chat/storage/contacts.h"
#include "tests/fuzz/fuzz_support.h"

namespace bd::fuzz {

namespace st = chat::storage;

namespace {

constexpr uint32_t kNewSn = 4242;
const std::string kSecret = "0123456789abcdef0123456789ABCDEF";

bool Same(const st::StorageContact& a, const st::StorageContact& b) {
  return a.CodeName == b.CodeName && a.Sn == b.Sn && a.Secret == b.Secret;
}

Bytes Written(const std::vector<st::StorageContact>& contacts) {
  ScratchRoot();
  std::error_code ec;
  std::filesystem::remove(st::GetContactsFilename(), ec);
  for (const auto& c : contacts) {
    if (!st::CreateContact(kCtx, c.Sn, c.CodeName, c.Secret)) Fail("the contacts' writer failed on a sound contact");
  }
  return ReadFile(st::GetContactsFilename());
}

}  // namespace

std::vector<Bytes> Seeds() {
  return {Written({{"alice", 26000, kSecret}, {"bob:1", 0, kSecret}, {"b-o_b", 16777216, "ffffffffffffffffffffffffffffffff"}}),
          ToBytes("x *** 12 *** s\nbroken line\r\n *** -1 *** \r\nz *** +7 *** a *** b\n")};
}

void One(Input data) {
  ScratchRoot();
  WriteFile(st::GetContactsFilename(), data);
  auto before = st::GetContacts(kCtx);
  if (!before) return;

  if (!st::CreateContact(kCtx, kNewSn, "fuzz_new", kSecret)) return;
  auto after = st::GetContacts(kCtx);
  Require(after.has_value(), "a file added to is read again");
  Require(after->size() == before->size() + 1, "an addition adds one contact");
  for (size_t i = 0; i < before->size(); ++i) Require(Same((*after)[i], (*before)[i]), "an addition keeps the contacts before it");
  Require(Same(after->back(), {"fuzz_new", kNewSn, kSecret}), "the added contact reads back as added");

  if (!st::UpdateContact(kCtx, kNewSn, "renamed", "")) return;
  auto updated = st::GetContacts(kCtx);
  Require(updated.has_value() && updated->size() == after->size(), "an update keeps every contact");
  for (size_t i = 0; i < after->size(); ++i) {
    st::StorageContact want = (*after)[i];
    if (want.Sn == kNewSn) want.CodeName = "renamed";
    Require(Same((*updated)[i], want), "an update changes only the contacts of its serial number");
  }
}

}  // namespace bd::fuzz
