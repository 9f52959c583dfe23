#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// Reading the fields of a request body as the API's records take them: a
// missing key or null leaves the field as it is, a value of another type
// fails the whole body (ERROR_DECODE_INPUT_JSON at the route).
namespace bd::api {

inline bool ReadField(const nlohmann::json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

inline bool ReadField(const nlohmann::json& j, const char* key, bool& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

// A list of records, each read by T::FromJson (a null element is a record
// with nothing set).
template <class T>
bool ReadField(const nlohmann::json& j, const char* key, std::vector<T>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  out.clear();
  for (const auto& e : *it) {
    if (e.is_null()) {
      out.emplace_back();
      continue;
    }
    auto rec = T::FromJson(e);
    if (!rec) return false;
    out.push_back(std::move(*rec));
  }
  return true;
}

}  // namespace bd::api
