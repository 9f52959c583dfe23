#pragma once

// docs/api.md as the tests read it: one entry per "### METHOD /path"
// heading, with its text and the text of what stands around it (the
// introduction of its section, the page's own introduction).
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace bd::app::apidoc {

struct Entry {
  std::string method;
  std::string path;
  std::string text;     // the lines up to the next heading, continued lines joined
  std::string section;  // the lines between its "## " heading and the first entry
  std::string Key() const { return method + " " + path; }
};

struct Doc {
  std::vector<Entry> entries;
  std::multiset<std::string> keys;
  std::string common;  // everything before the first "## " section of routes
};

// The entries of the document: a "### METHOD /path" heading opens one, any
// other heading closes it. The page's introduction and the sections
// without an entry ("How to call it") are its common part.
inline Doc ReadDoc(std::istream& in) {
  static const std::regex heading(R"(^### (GET|POST|PUT|DELETE|PATCH|ANY) (/\S*)$)");
  Doc doc;
  std::string page, section;
  bool sectionHasEntries = false;
  std::string* open = &page;
  auto closeSection = [&] {
    if (!sectionHasEntries) doc.common += section;
    section.clear();
    sectionHasEntries = false;
  };
  std::string line;
  bool fenced = false;  // inside a block of code, where "#" begins a comment
  while (std::getline(in, line)) {
    const bool fence = line.starts_with("```");
    if (fence) fenced = !fenced;
    std::smatch m;
    if (fence || fenced) {
      // a line of code, or a fence: text of whatever is open
    } else if (std::regex_match(line, m, heading)) {
      sectionHasEntries = true;
      doc.entries.push_back({m[1], m[2], {}, section});
      open = &doc.entries.back().text;
      continue;
    } else if (line.starts_with("## ")) {
      closeSection();
      open = &section;
      continue;
    } else if (line.starts_with("#")) {
      open = line.starts_with("# ") ? &page : nullptr;
      continue;
    }
    if (!open) continue;
    // A shell line continued with "\" reads as one line.
    if (line.ends_with("\\")) {
      line.pop_back();
      *open += line;
    } else {
      *open += line + "\n";
    }
  }
  closeSection();
  doc.common = page + doc.common;
  for (const auto& e : doc.entries) doc.keys.insert(e.Key());
  return doc;
}

inline Doc LoadDoc() {
  std::ifstream in(BD_API_DOC);
  EXPECT_TRUE(in) << "cannot read " << BD_API_DOC;
  return ReadDoc(in);
}

}  // namespace bd::app::apidoc
