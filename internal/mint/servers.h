#pragma once

#include "internal/logger/logger.h"
#include "internal/perror/perror.h"
#include "internal/tasks/progress.h"

namespace bd::mint {

// Refuses to start while 13 or more servers are excluded from the active
// list (ERROR_CONNECT): the coin operations' own connectivity check.
// PENDING: the picking package's check replaces this pass-through.
inline perror::Result<> CheckKOLVA(const logger::Context&, const tasks::ProgressChannel&) { return {}; }

}  // namespace bd::mint
