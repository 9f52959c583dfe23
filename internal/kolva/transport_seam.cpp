/*
 * Holds the process-wide transport and sends an agent's request through it. SendRequestVia
 * serializes the request, waits for the exchange and turns an outcome without an answer into the
 * matching result code; an answer goes on to FinishWhole.
 */
#include "internal/kolva/transport_seam.h"

#include <atomic>

#include "internal/kolva/detection_agent.h"

namespace bd::kolva {

namespace {
std::atomic<Transport*> installed{nullptr};
}  // namespace

// The acquire pairs with the exchange in the guard's constructor: a thread that sees the pointer
// also sees the transport built before it.
Transport* InstalledTransport() { return installed.load(std::memory_order_acquire); }

// Swaps and remembers in one step. Nested guards must end in reverse order: if the outer went
// first, the inner would later put the outer's transport back.
ScopedTransport::ScopedTransport(Transport& transport) : previous_(installed.exchange(&transport)) {}

ScopedTransport::~ScopedTransport() { installed.store(previous_); }

Result DetectionAgent::SendRequestVia(const logger::Context& ctx, const packet::RequestPacket& request,
                                      Transport& transport) const {
  const auto start = Clock::now();
  if (ActiveURL.empty()) {
    logError(ctx, "This KOLVA is not available. It will not be contacted: KOLVA is Marked as Unavailable");
    return FailedResult(index, config::REMOTE_RESULT_ERROR_SKIPPED);
  }
  auto bytes = SerializePacket(ctx, request);
  if (!bytes) {
    logError(ctx, "Failed to serialize packet: %s", bytes.error().Text());
    return FailedResult(index, config::REMOTE_RESULT_ERROR_SKIPPED);
  }
  Delivery d = transport.Exchange(index, *bytes, std::chrono::milliseconds(Timeout));
  switch (d.outcome) {
    case Delivery::Outcome::Answered: break;
    case Delivery::Outcome::TimedOut:
      logError(ctx, "Timeout");
      return FailedResult(index, config::REMOTE_RESULT_ERROR_TIMEOUT);
    case Delivery::Outcome::NoConnection:
      // As a dial that fails over TCP.
      logError(ctx, "Failed to connect to the KOLVA: no connection");
      return FailedResult(index, config::REMOTE_RESULT_ERROR_TIMEOUT);
    case Delivery::Outcome::Failed:
      logError(ctx, "Error: the exchange broke off");
      return FailedResult(index, config::REMOTE_RESULT_ERROR_COMMON);
  }
  log(ctx, "sent %s request of %d bytes, timeout %d ms", CurrentContext, bytes->size(), Timeout);
  return FinishWhole(ctx, request, d.answer, start);
}

}  // namespace bd::kolva
