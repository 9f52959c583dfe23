#pragma once

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "internal/config/constants.h"

// The process-wide list of the coin servers' addresses. The primary and
// backup lists are set at start-up (from the guardians or the private list);
// the monitor then decides which servers are active, and every new server
// agent copies the address of its server from here.
namespace bd::kolva {

class ServerList {
 public:
  using Texts = std::vector<std::string>;

  // Start-up: the two lists, every active entry excluded.
  void SetLists(Texts primary, Texts backup);
  // The private-list mode: primary and backup are the same list.
  void UsePrivateList(const Texts& list) { SetLists(list, list); }

  // Entry i refers to its primary address (true) or is excluded.
  void SetActive(int i, bool active);
  // Every entry refers to its primary address.
  void ActivateAll();

  // The address of server i when it is active, else empty.
  std::string ActiveAddress(int i) const;
  std::array<std::string, config::TOTAL_KOLVA_NUMBER> ActiveAddresses() const;
  int CountActive() const;
  Texts PrimaryList() const;
  Texts BackupList() const;

  // Guards every field below; each operation above holds it for its own
  // duration. Callers that must read or rewrite several entries as one step
  // hold it themselves and use the fields directly.
  mutable std::mutex Mutex;
  Texts PrimaryKolvaList;
  Texts BackupKolvaList;
  // An active entry can only ever refer to the same index of the primary
  // list, so a flag says all there is: true refers, false is excluded.
  std::array<bool, config::TOTAL_KOLVA_NUMBER> ActiveKolvaList{};

 private:
  std::string ActiveLocked(int i) const;
};

inline ServerList KolvaList;

}  // namespace bd::kolva
