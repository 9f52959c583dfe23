// The task polling route: the page asks for a task's record until its status
// is "completed" or "error".
#include "internal/api/envelope.h"
#include "internal/api/handlers.h"
#include "internal/api/task_route.h"
#include "internal/tasks/tasks.h"

namespace bd::api {

Errors GetTaskRequest::Validate() const {
  Errors errs;
  Check(errs, "Id", Id, {Required(), UUIDv4()});
  return errs;
}

void TaskReq(Writer& w, Request& r) {
  const auto& ctx = r.ctx;
  if (!r.HasVar("id")) {
    ErrorResponse(ctx, w, perror::New(perror::ERROR_PARAMS_TASKID_MISSING, "TaskID Missing"));
    return;
  }
  GetTaskRequest req{r.Var("id")};
  if (auto errs = req.Validate(); !errs.empty()) {
    ErrorResponse(ctx, w, ValidationError(errs));
    return;
  }
  auto task = tasks::GetTask(req.Id);
  if (!task) {
    ErrorResponse(ctx, w, task.error());
    return;
  }
  SuccessResponse(ctx, w, (*task)->Deliver().Json());
}

}  // namespace bd::api
