#pragma once

#include <string>

#include "app/router.h"

// The route table of the local API: all 57 routes of every edition, in the
// order they are tried.
namespace bd::app {

// Adds every route to the router and sets its not-found handler.
void BuildRouter(Router& router);

// The answer of a route whose operation the program does not offer: the
// route exists, so the page gets a clear error (ERROR_SERVICE_NOT_FOUND
// "Service Not Available. ...") rather than a missing path. The table names
// `what`.
api::Handler NotBuilt(std::string what);

}  // namespace bd::app
