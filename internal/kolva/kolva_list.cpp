/*
 * Holds the server addresses and the active flags behind one mutex and hands out copies, so
 * results stay valid after the lock is released. The mutex is not recursive: a caller that already
 * holds it must not call the public operations.
 */
#include "internal/kolva/kolva_list.h"

#include <algorithm>

namespace bd::kolva {

namespace {
bool InRange(int i) { return i >= 0 && i < config::TOTAL_KOLVA_NUMBER; }
}  // namespace

void ServerList::SetLists(Texts primary, Texts backup) {
  std::lock_guard lock(Mutex);
  PrimaryKolvaList = std::move(primary);
  BackupKolvaList = std::move(backup);
  // The flags refer to positions in the primary list, so a new list must not inherit them.
  ActiveKolvaList.fill(false);
}

void ServerList::SetActive(int i, bool active) {
  if (!InRange(i)) return;
  std::lock_guard lock(Mutex);
  ActiveKolvaList[i] = active;
}

void ServerList::ActivateAll() {
  std::lock_guard lock(Mutex);
  ActiveKolvaList.fill(true);
}

// The caller holds Mutex. The size check matters because ActivateAll sets all flags even when the
// primary list is shorter.
std::string ServerList::ActiveLocked(int i) const {
  if (!InRange(i) || !ActiveKolvaList[i] || static_cast<size_t>(i) >= PrimaryKolvaList.size()) return {};
  return PrimaryKolvaList[i];
}

std::string ServerList::ActiveAddress(int i) const {
  std::lock_guard lock(Mutex);
  return ActiveLocked(i);
}

std::array<std::string, config::TOTAL_KOLVA_NUMBER> ServerList::ActiveAddresses() const {
  // One lock around the whole loop gives a snapshot of a single moment.
  std::lock_guard lock(Mutex);
  std::array<std::string, config::TOTAL_KOLVA_NUMBER> out;
  for (int i = 0; i < config::TOTAL_KOLVA_NUMBER; ++i) out[i] = ActiveLocked(i);
  return out;
}

int ServerList::CountActive() const {
  const auto all = ActiveAddresses();
  return static_cast<int>(std::count_if(all.begin(), all.end(), [](const std::string& a) { return !a.empty(); }));
}

ServerList::Texts ServerList::PrimaryList() const {
  std::lock_guard lock(Mutex);
  return PrimaryKolvaList;
}

ServerList::Texts ServerList::BackupList() const {
  std::lock_guard lock(Mutex);
  return BackupKolvaList;
}

}  // namespace bd::kolva
