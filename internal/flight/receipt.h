#pragma once

#include <string>

#include "internal/flight/engine.h"

namespace bd::flight {

// The receipt id of the log line with which a flight's owner books what the
// flight settled, once. Made from the flight's record (its name and what it
// names), not drawn: whoever reads the flight from disk finds the same id,
// and tells by the log whether that line is written already (the copies of
// the coins it booked stay in "Limbo" until the steps after it are carried
// out).
std::string ReceiptOf(const FlightView& view);

}  // namespace bd::flight
