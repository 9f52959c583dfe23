#pragma once

#include <map>
#include <string>

#include "internal/perror/perror.h"

// What GET "/api/v1/window/resize" asks for.
namespace bd::ui {

struct Size {
  int width = 0;
  int height = 0;
};

// The size from the query parameters "w" and "h" (their first values):
// ERROR_VALIDATE "Width must be defined" or "Height must be defined" when one
// is absent (an empty value counts as given). A value that is not a decimal
// integer, or does not fit an int, counts as 0.
perror::Result<Size> ReadResizeRequest(const std::multimap<std::string, std::string>& query);

}  // namespace bd::ui
