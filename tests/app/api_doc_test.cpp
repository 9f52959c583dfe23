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

namespace bd::app::apidoc {
namespace {

// "ANY" stands for a route that takes every method.
std::string RouteKey(const Route& route) { return (route.method.empty() ? "ANY" : route.method) + " " + route.pattern; }

struct Entry {
  std::string method;
  std::string path;
  std::string text;  // the lines up to the next heading, continued lines joined
};

struct Doc {
  std::vector<Entry> entries;
  std::multiset<std::string> keys;
};

// The entries of the document: a "### METHOD /path" heading opens one, any
// other heading closes it.
Doc ReadDoc(std::istream& in) {
  static const std::regex heading(R"(^### (GET|POST|PUT|DELETE|PATCH|ANY) (/\S*)$)");
  Doc doc;
  Entry* open = nullptr;
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, heading)) {
      doc.entries.push_back({m[1], m[2], {}});
      open = &doc.entries.back();
      continue;
    }
    if (line.starts_with("#")) {
      open = nullptr;
      continue;
    }
    if (!open) continue;
    // A shell line continued with "\" reads as one line.
    if (line.ends_with("\\")) {
      line.pop_back();
      open->text += line;
    } else {
      open->text += line + "\n";
    }
  }
  for (const auto& e : doc.entries) doc.keys.insert(e.method + " " + e.path);
  return doc;
}

Doc LoadDoc() {
  std::ifstream in(BD_API_DOC);
  EXPECT_TRUE(in) << "cannot read " << BD_API_DOC;
  return ReadDoc(in);
}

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
    const std::string key = e.method + " " + e.path;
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
