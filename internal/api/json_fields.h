#pragma once

#include <concepts>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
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

// An integer that must fit T: a fraction, a text or a number outside T's
// range fails the body rather than being cut to fit.
template <std::integral T>
  requires(!std::same_as<T, bool>)
bool ReadField(const nlohmann::json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (it->is_number_unsigned()) {
    const auto v = it->get<uint64_t>();
    if (!std::in_range<T>(v)) return false;
    out = static_cast<T>(v);
    return true;
  }
  if (!it->is_number_integer()) return false;
  const auto v = it->get<int64_t>();
  if (!std::in_range<T>(v)) return false;
  out = static_cast<T>(v);
  return true;
}

// A list of records, each read by `read` (a null element is a record with
// nothing set).
template <class T, class Read>
bool ReadList(const nlohmann::json& j, const char* key, std::vector<T>& out, Read read) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  out.clear();
  for (const auto& e : *it) {
    if (e.is_null()) {
      out.emplace_back();
      continue;
    }
    auto rec = read(e);
    if (!rec) return false;
    out.push_back(std::move(*rec));
  }
  return true;
}

// A list of records, each read by T::FromJson.
template <class T>
bool ReadField(const nlohmann::json& j, const char* key, std::vector<T>& out) {
  return ReadList(j, key, out, [](const nlohmann::json& e) { return T::FromJson(e); });
}

}  // namespace bd::api
