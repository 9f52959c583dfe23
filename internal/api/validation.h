#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/perror/perror.h"

// Field validation of the API's request records. A record's Validate checks
// each field with a list of rules; the first rule a field fails gives its
// entry in Errors, keyed by the field's JSON key. Every rule but Required
// accepts an empty value (the zero value of its type) without looking
// further, so a field that must be given lists Required first.
namespace bd::api {

class Errors;

// What one field failed: a message, or the errors of a nested record or list.
struct Failure {
  std::string message;
  std::shared_ptr<const Errors> inner;
};

using RuleResult = std::optional<Failure>;
template <class T>
using Rule = std::function<RuleResult(const T&)>;

class Errors {
 public:
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  void Add(std::string key, Failure failure) { entries_.insert_or_assign(std::move(key), std::move(failure)); }
  const Failure* Find(const std::string& key) const;

  // "key: message" per failing field, sorted by key, joined by "; ", with a
  // final "."; a nested record or list stands as "key: (its own text)".
  std::string Text() const;
  // {"key": "message", "nested": {...}}.
  nlohmann::ordered_json Json() const;

 private:
  std::map<std::string, Failure> entries_;
};

// The zero value of a field's type.
template <class T>
bool IsEmpty(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == T{};
  } else if constexpr (requires { v.has_value(); }) {
    return !v.has_value();
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    return false;
  }
}

// Checks one field: the first failing rule, if any, is recorded under key.
template <class T>
void Check(Errors& errs, const std::string& key, const T& value,
           std::initializer_list<Rule<std::type_identity_t<T>>> rules) {
  for (const auto& rule : rules) {
    if (auto f = rule(value)) {
      errs.Add(key, std::move(*f));
      return;
    }
  }
}

// The general rules.
//
// required: "cannot be blank".
inline auto Required() {
  return [](const auto& v) -> RuleResult {
    if (IsEmpty(v)) return Failure{"cannot be blank", nullptr};
    return std::nullopt;
  };
}
// must be empty: "must be blank".
inline auto Empty() {
  return [](const auto& v) -> RuleResult {
    if (!IsEmpty(v)) return Failure{"must be blank", nullptr};
    return std::nullopt;
  };
}
// The message of the length rule for min and max (0: no bound).
std::string LengthMessage(int64_t min, int64_t max);
// length: a text's bytes or a list's elements from min to max (0: no bound).
inline auto Length(int64_t min, int64_t max) {
  return [min, max](const auto& v) -> RuleResult {
    if (IsEmpty(v)) return std::nullopt;
    const auto n = static_cast<int64_t>(v.size());
    if ((min > 0 && n < min) || (max > 0 && n > max)) return Failure{LengthMessage(min, max), nullptr};
    return std::nullopt;
  };
}
// one of: "must be a valid value".
template <class T>
auto In(std::vector<T> values) {
  return [values = std::move(values)](const T& v) -> RuleResult {
    if (IsEmpty(v)) return std::nullopt;
    for (const auto& x : values) {
      if (x == v) return std::nullopt;
    }
    return Failure{"must be a valid value", nullptr};
  };
}
// minimum / maximum of a number.
inline auto Min(int64_t n) {
  return [n](const auto& v) -> RuleResult {
    if (IsEmpty(v) || static_cast<int64_t>(v) >= n) return std::nullopt;
    return Failure{"must be no less than " + std::to_string(n), nullptr};
  };
}
inline auto Max(int64_t n) {
  return [n](const auto& v) -> RuleResult {
    if (IsEmpty(v) || static_cast<int64_t>(v) <= n) return std::nullopt;
    return Failure{"must be no greater than " + std::to_string(n), nullptr};
  };
}

// The text rules; each accepts "" and fails with its own message.
// pattern: "must be in a valid format". The expression is compiled once.
Rule<std::string> Match(const std::string& pattern);
// "must be a valid UUID v4": the canonical lowercase form, version 4.
Rule<std::string> UUIDv4();
// "must be a valid URL": a scheme, "://" and a host.
Rule<std::string> URL();
// "must be encoded in Base64": standard alphabet with padding.
Rule<std::string> Base64();

bool IsUUIDv4(const std::string& s);

// own rule: a function of the value that returns an error or nothing. It is
// called for empty values too; a coded error stands in its text form.
template <class F>
auto By(F f) {
  return [f](const auto& v) -> RuleResult {
    std::optional<perror::Error> e = f(v);
    if (e) return Failure{e->Text(), nullptr};
    return std::nullopt;
  };
}

// for each element: the failures of a list's elements keyed by their index.
template <class E>
Rule<std::vector<E>> Each(std::initializer_list<Rule<E>> rules) {
  return [rules = std::vector<Rule<E>>(rules)](const std::vector<E>& list) -> RuleResult {
    auto inner = std::make_shared<Errors>();
    for (size_t i = 0; i < list.size(); ++i) {
      for (const auto& rule : rules) {
        if (auto f = rule(list[i])) {
          inner->Add(std::to_string(i), std::move(*f));
          break;
        }
      }
    }
    if (inner->empty()) return std::nullopt;
    return Failure{"", inner};
  };
}

// A nested record (or each record of a list) that validates itself: its
// own errors under the field's key.
Failure Nested(Errors inner);

// for each element: a record with its own Validate, its errors nested under
// the element's index.
template <class E>
Rule<std::vector<E>> EachValid() {
  return Each<E>({[](const E& item) -> RuleResult {
    auto inner = item.Validate();
    if (inner.empty()) return std::nullopt;
    return Nested(std::move(inner));
  }});
}

}  // namespace bd::api
