#pragma once

#include "internal/brisel/brisel.h"
#include "internal/perror/perror.h"
#include "internal/wallets/wallet.h"

// The moves of the wallet's own files that a flight makes: always from the
// bytes read from the file itself, after checking that the file holds the
// numbers the flight names, never from an index entry.
namespace bd::flight {

using brisel::Brisel;
using wallets::Ctx;

// The file named by `file` (Folder and OrigFilename) holds one coin, of
// `file`'s serial number, under `numbers`: its bytes. ERROR_COIN_INVALID_LOCATION
// when the file is gone, ERROR_SN_MISMATCH when it holds another coin or
// other numbers (the coin came back by another road: it is not the file the
// flight knows).
perror::Result<brisel::Bytes> ReadOwnFile(const Ctx& ctx, const wallets::Wallet& wallet, const Brisel& file,
                                          const brisel::NumberList& numbers);

// Moves the wallet's own file of a coin out of the balance into "Sent": the
// bytes read from it (ReadOwnFile) are written there whole and flushed (a
// same-named file in "Sent" is replaced), then the file goes. A kill
// between the two leaves the coin counted once, in the balance. `file`'s
// Folder and OrigFilename name the file in "Sent" afterwards.
perror::Result<> SendAway(const Ctx& ctx, const wallets::Wallet& wallet, Brisel& file);

// Flushes what the steps before removed, before anything that depends on
// their being gone is written.
perror::Result<> Flush(const Ctx& ctx, const wallets::Wallet& wallet);

}  // namespace bd::flight
