#pragma once

#include <cstddef>
#include <string_view>

#include "internal/perror/perror.h"
#include "internal/wallets/wallet.h"

// What an interrupted write of coin files leaves behind. New coin files are
// written under temporary names beside their targets (files::IsTemporaryName:
// "." + the coin's name + ".tmp-" + six characters) and renamed in once
// whole; a crash in between leaves the temporary files. No reader takes one
// for a coin, and none of them outlives the next start-up or the next
// operation on its wallet: each is finished or removed.
namespace bd::wallets {

// What a sweep did with the temporary files it found.
struct LeftoverSweep {
  size_t Finished = 0;  // renamed in under the coin's own name
  size_t Removed = 0;   // torn, no coin file, or a copy of a coin held elsewhere
};

// Finishes or removes every temporary file of the wallet's coin folders.
// The caller holds the wallet's lock, so no write of this process is on its
// way there. A temporary file is finished, renamed in under the name it was
// written for, when all of this holds:
//  - it lies in a folder of the wallet's coins (not "Import", "Export" or
//    "Imported", whose writers keep their sources until their copies are
//    whole);
//  - the name it was written for is a coin file name;
//  - it is whole: exactly 839 bytes in "Limbo" and "Suspect" (the coin with
//    its proposed numbers), 439 elsewhere, and it reads as one coin of that
//    denomination and serial number;
//  - no file holds that coin in its own folder, nor in "Bank", "Fracked",
//    "Limbo" or "Suspect": while the coin's old file is there, the write it
//    belonged to had not finished, and that file stands for the coin.
// Every other temporary file is removed. Contents are flushed before any
// file takes its name, and the names after. A folder that cannot be listed,
// a file that cannot be read, renamed or removed is logged and the first
// such failure returned, once every other file was handled; those files
// wait for the next sweep.
perror::Result<LeftoverSweep> SweepLeftovers(const Ctx& ctx, const Wallet& w);

// The sweep of one wallet the first time in this run that its lock is
// taken, whoever takes it; the lock calls it with the lock held. A sweep
// that failed is tried again at the next lock.
void SweepOnFirstLock(std::string_view name);

// At start-up: every wallet of the store is swept, each under its lock.
void SweepStore(const Ctx& ctx);

}  // namespace bd::wallets
