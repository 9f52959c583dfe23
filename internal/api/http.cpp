/*
 * Gives handlers simple access to headers, path variables and query values, where a missing name
 * reads as empty text.
 */
#include "internal/api/http.h"

#include <algorithm>
#include <cctype>

namespace bd::api {

// "Content-Type" and "content-type" are each not less than the other, so the map treats them as
// one key.
bool CaseLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

namespace {

std::string First(const Headers& headers, std::string_view name) {
  auto it = headers.find(std::string(name));
  return it == headers.end() ? std::string() : it->second;
}

}  // namespace

std::string Request::Header(std::string_view name) const { return First(headers, name); }

std::string Request::Var(const std::string& name) const {
  auto it = vars.find(name);
  return it == vars.end() ? std::string() : it->second;
}

// Tells a variable that is absent from one that is empty, which Var cannot.
bool Request::HasVar(const std::string& name) const { return vars.contains(name); }

std::string Request::Query(const std::string& name) const {
  auto it = query.find(name);
  return it == query.end() ? std::string() : it->second;
}

void Writer::SetHeader(const std::string& name, std::string value) {
  // The map allows repeated keys, so without this the old values would stay beside the new one.
  headers.erase(name);
  headers.emplace(name, std::move(value));
}

std::string Writer::Header(std::string_view name) const { return First(headers, name); }

}  // namespace bd::api
