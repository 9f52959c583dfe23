#pragma once

#include <atomic>
#include <thread>

#include "internal/logger/logger.h"
#include "internal/wallets/wallet.h"

// The flights that an earlier process left open (killed while an exchange
// was out, or before its recovery ended) are settled at start-up, in the
// background, by the limbo recovery that a fix runs (FixLost), so that the
// balance is right without the user asking for a repair. Each wallet is
// settled under its lock, as every operation that moves its coins is, so a
// user's operation on the same wallet waits for it or runs before it.
// Where too few servers answer, the recovery moves nothing: the flights
// wait for the next fix or the next start.
namespace bd::fix {

// Whether the wallet's "Limbo" holds the record of a flight.
bool HasOpenFlights(const logger::Context& ctx, const wallets::Wallet& wallet);

// One pass over the wallets, in name order: the limbo recovery of every
// wallet with an open flight. It stops before the next wallet (and while it
// waits for a wallet's lock) once `stop` is set; a recovery that has begun
// runs to its end. Returns the number of wallets whose recovery ran.
size_t SettleOpenFlights(const logger::Context& ctx, const std::atomic<bool>& stop);

// SettleOpenFlights on a thread of its own.
class OpenFlightSettler {
 public:
  OpenFlightSettler() = default;
  ~OpenFlightSettler() { Stop(); }
  OpenFlightSettler(const OpenFlightSettler&) = delete;
  OpenFlightSettler& operator=(const OpenFlightSettler&) = delete;

  // Starts the pass (once; a settler that runs or ran is left as it is).
  void Start();
  // Asks the pass to stop and joins it. Idempotent.
  void Stop();
  // Waits until the pass has ended by itself.
  void Join();

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
  bool started_ = false;
};

// The program's: started after the coin-server monitor's first pass, so
// that the recovery asks the servers that answered (a second call does
// nothing until StopOpenFlightSettler has ended it).
void StartOpenFlightSettler();
void StopOpenFlightSettler();

}  // namespace bd::fix
