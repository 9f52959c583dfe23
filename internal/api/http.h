#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "internal/logger/logger.h"

// The request and the answer as the handlers of the local API see them. The
// HTTP server of the program fills a Request and sends a Writer back; keeping
// the handlers off the server library lets them run in tests without a
// socket and lets the chat routes share the same shape.
namespace bd::api {

// Header names compare without regard to case, as HTTP wants.
struct CaseLess {
  bool operator()(std::string_view a, std::string_view b) const;
};
using Headers = std::multimap<std::string, std::string, CaseLess>;

struct Request {
  std::string method;
  // The decoded path, without the query.
  std::string path;
  // The request target as received: the raw path and query.
  std::string target;
  Headers headers;
  std::string body;
  // Query parameters, decoded.
  std::multimap<std::string, std::string> query;
  // Path variables of the matched route ({name}, {code}, {id}, ...).
  std::map<std::string, std::string> vars;
  // The context of the request; its logger carries the request id.
  logger::Context ctx;

  // The first value of a header, or "".
  std::string Header(std::string_view name) const;
  // The value of a path variable, or "" when the route has none of that name.
  std::string Var(const std::string& name) const;
  bool HasVar(const std::string& name) const;
  // The first value of a query parameter, or "".
  std::string Query(const std::string& name) const;
};

// The answer: status 200 unless a handler or middleware says otherwise.
struct Writer {
  int status = 200;
  Headers headers;
  std::string body;

  // Replaces every value of the header.
  void SetHeader(const std::string& name, std::string value);
  std::string Header(std::string_view name) const;
};

using Handler = std::function<void(Writer&, Request&)>;

}  // namespace bd::api
