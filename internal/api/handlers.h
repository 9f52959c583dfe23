#pragma once

#include <string>

#include "internal/api/http.h"
#include "internal/api/validation.h"
#include "internal/perror/perror.h"

// The handlers of package api, one group per source file. Each writes its
// answer with the envelope; the router gives each its path variables.
namespace bd::api {

// GET /api/v1/tasks/{id}: the record of a task.
void TaskReq(Writer& w, Request& r);

// GET /api/v1/info: the program's version, the latest one announced by the
// version host, and the back end's start-up error.
void InfoReq(Writer& w, Request& r);

// GET and POST /api/v1/settings: the six settings of "config.toml".
void GetSettingsReq(Writer& w, Request& r);
void PostSettingsReq(Writer& w, Request& r);

// The server command routes, each a task whose data is the command's
// result. GET /api/v1/echo: which servers answer, and how fast; audit: the
// coins per denomination on each server; stats: each server's request
// counters (needs the admin key); version: each server's software version.
void EchoReq(Writer& w, Request& r);
void AuditReq(Writer& w, Request& r);
void ShowStatsReq(Writer& w, Request& r);
void VersionReq(Writer& w, Request& r);

// The task id of a task poll (the path gives it; it has no JSON key).
struct GetTaskRequest {
  std::string Id;
  Errors Validate() const;
};

}  // namespace bd::api
