// docs/api.md against the route table: every route has its entry (a
// heading "### METHOD /path"), every entry is a route, and each entry's
// curl example calls its own path with its own method. One table serves
// every edition (the chat routes exist in the coin editions too), so the
// table that BuildRouter makes holds the routes of both the coin and the
// chat editions.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/router.h"
#include "app/routes.h"
#include "tests/app/api_doc.h"

namespace bd::app::apidoc {
namespace {

// "ANY" stands for a route that takes every method.
std::string RouteKey(const Route& route) { return (route.method.empty() ? "ANY" : route.method) + " " + route.pattern; }

// A text as a regular expression that matches it alone.
std::string Literal(const std::string& text) {
  static const std::string special = R"(.^$|()[]{}*+?\)";
  std::string out;
  for (char c : text) {
    if (special.find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// The curl line of an entry whose URL is the entry's path, a variable
// ("{name}") standing for any one segment.
std::optional<std::string> CurlLineOf(const Entry& e) {
  static const std::regex variable(R"(\{[a-z]+\})");
  std::string pattern = R"(http://127\.0\.0\.1:\d+)";
  std::sregex_token_iterator piece(e.path.begin(), e.path.end(), variable, {-1, 0}), end;
  for (; piece != end; ++piece) {
    const std::string text = *piece;
    pattern += std::regex_match(text, variable) ? std::string(R"([^/?'"\s]+)") : Literal(text);
  }
  // The URL ends there: a longer path is another route's.
  pattern += R"((['"?\s]|$))";
  const std::regex url(pattern);
  std::istringstream lines(e.text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("curl ") && std::regex_search(line, url)) return line;
  }
  return std::nullopt;
}

TEST(ApiDoc, EveryRouteHasItsEntryAndEveryEntryIsARoute) {
  Router router;
  BuildRouter(router);
  std::set<std::string> routes;
  for (const auto& route : router.Routes()) routes.insert(RouteKey(route));
  ASSERT_EQ(routes.size(), router.Routes().size()) << "two routes of one method and path";

  const Doc doc = LoadDoc();
  for (const auto& key : routes) EXPECT_EQ(doc.keys.count(key), 1u) << "docs/api.md has no entry for " << key;
  for (const auto& key : doc.keys) {
    EXPECT_TRUE(routes.contains(key)) << "docs/api.md describes " << key << ", which the router does not have";
  }
}

TEST(ApiDoc, EachEntryShowsACallOfItsOwnRoute) {
  const Doc doc = LoadDoc();
  ASSERT_FALSE(doc.entries.empty());
  for (const auto& e : doc.entries) {
    const std::string key = e.Key();
    const auto curl = CurlLineOf(e);
    if (!curl) {
      ADD_FAILURE() << key << ": no curl line that calls its path";
      continue;
    }
    const bool body = curl->find(" -d ") != std::string::npos;
    const std::string forced = " -X " + e.method + " ";
    if (e.method == "GET" || e.method == "ANY") {
      EXPECT_FALSE(body) << key << ": " << *curl;
      EXPECT_EQ(curl->find(" -X "), std::string::npos) << key << ": " << *curl;
    } else if (e.method == "POST") {
      EXPECT_TRUE(body) << key << ": a POST without a body: " << *curl;
    } else {
      EXPECT_NE(curl->find(forced), std::string::npos) << key << ": " << *curl;
    }
    // The API takes a body only as JSON.
    if (body) {
      EXPECT_NE(curl->find("-H 'Content-Type: application/json'"), std::string::npos) << key << ": " << *curl;
    }
  }
}

}  // namespace
}  // namespace bd::app::apidoc
