#pragma once

#include <cstdint>

#include "internal/kolva/guardians.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// Start-up of the coin-server list: where the 25 addresses of KolvaList
// come from. Call once, before the monitor's first pass and before any
// request; nothing calls it again for the life of the process.
namespace bd::kolva {

// The program's entry point: with USE_LOCAL_KOLVAS the private list
// (UseLocalKolvas), else the guardians (InitGuardians with COIN_ID). Logs
// "We will use Local KOLVA hints file" or "We will query Guadians to find
// out KOLVA IP addresses" first. The error is the start-up error to keep;
// KolvaList is usable (25 entries, every one excluded) either way, and the
// monitor's first pass then admits the servers that answer.
perror::Result<> InitKolvaList(const logger::Context& ctx, const GuardianOptions& options = {});

// KolvaList from the private list `LocalKolvas`: primary and backup are both
// that list. A list of other than 25 entries is the plain error "Invalid
// number of LocalKOLVA servers in the config file"; it is used all the same,
// cut or filled up with empty (unreachable) entries to 25.
perror::Result<> UseLocalKolvas(const logger::Context& ctx);

// KolvaList from the guardians' cache or the guardians themselves
// (DiscoverServers with the setting Guardians). Every active entry starts
// excluded. On ERROR_GUARDIANS both lists hold 25 empty entries and no cache is
// written.
perror::Result<> InitGuardians(const logger::Context& ctx, uint16_t coinID, const GuardianOptions& options = {});

}  // namespace bd::kolva
