/*
 * Turns the command-line words into a Flags value in one left-to-right scan and builds the usage
 * text, both driven by the same table. The scan looks each name up in the table, converts its
 * value by the row's kind and hands it to Store, which picks the field by name. A new flag
 * therefore needs a table row and a line in Store: with the row alone it would be accepted and its
 * value dropped.
 */
#include "app/flags.h"

#include <optional>

namespace bd::app {

namespace {

struct FlagDef {
  const char* name;
  bool isBool;
  const char* usage;
};

// In alphabetical order, as the usage text lists them.
constexpr FlagDef kFlags[] = {
    {"cli", true, "RUN in CLI mode"},
    {"cliport", false, "Listen a specific port (works in CLI mode only)"},
    {"debug", true, "Display Debug Information"},
    {"help", true, "Show Usage"},
    {"home", false, "Home Directory"},
    {"uipath", false, "UI Path"},
    {"version", true, "Display version"},
};

const FlagDef* Find(const std::string& name) {
  for (const auto& f : kFlags) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

// Exact spellings only: "tRUE", "yes" and the empty text of "-cli=" give nullopt, which the caller
// turns into a complaint.
std::optional<bool> ParseBool(const std::string& v) {
  static const char* yes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* no[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* y : yes) {
    if (v == y) return true;
  }
  for (const char* n : no) {
    if (v == n) return false;
  }
  return std::nullopt;
}

// A flag given twice keeps its last value, since each call overwrites the field.
void Store(Flags& flags, const std::string& name, bool b, const std::string& text) {
  if (name == "cli") flags.cli = b;
  if (name == "debug") flags.debug = b;
  if (name == "help") flags.help = b;
  if (name == "version") flags.version = b;
  if (name == "cliport") flags.cliport = text;
  if (name == "home") flags.home = text;
  if (name == "uipath") flags.uipath = text;
}

// Starts from a fresh result, so flags read before the bad word are not passed on.
FlagParse Malformed(std::string complaint) {
  FlagParse p;
  p.outcome = FlagParse::Outcome::Malformed;
  p.complaint = std::move(complaint);
  return p;
}

}  // namespace

FlagParse ParseFlags(const std::vector<std::string>& args) {
  FlagParse out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word.size() < 2 || word[0] != '-') break;  // the first word that is no flag
    size_t dashes = 1;
    if (word[1] == '-') {
      dashes = 2;
      if (word.size() == 2) break;  // "--" ends the flags
    }
    std::string name = word.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return Malformed("bad flag syntax: " + word);
    std::optional<std::string> value;
    // Splits at the first "=": "-home=a=b" gives "a=b". "-home=" gives an empty value that still
    // counts as given, so the next word is not taken.
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const FlagDef* def = Find(name);
    if (!def) {
      if (name == "h") {
        out.outcome = FlagParse::Outcome::AskedHelp;
        return out;
      }
      return Malformed("flag provided but not defined: -" + name);
    }
    if (def->isBool) {
      // The next word is never taken as the value: "-cli false" sets cli to true, and the scan
      // then stops at "false".
      bool b = true;
      if (value) {
        auto parsed = ParseBool(*value);
        if (!parsed) {
          return Malformed("invalid boolean value \"" + *value + "\" for -" + name + ": parse error");
        }
        b = *parsed;
      }
      Store(out.flags, name, b, {});
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return Malformed("flag needs an argument: -" + name);
      // The word is taken whatever it looks like: "-home -cli" sets home to "-cli" and leaves cli
      // false.
      value = args[++i];
    }
    Store(out.flags, name, false, *value);
  }
  return out;
}

std::string UsageText(const std::string& program) {
  std::string out;
  out += "Usage of " + program + ":\n";
  out += program + " [-debug] <operation> <args>\n";
  out += program + " [-help]\n";
  out += program + " [-version]\n";
  out += "<args> arguments for operation\n\n";
  for (const auto& f : kFlags) {
    out += "  -";
    out += f.name;
    // Marks the flags that need a value.
    if (!f.isBool) out += " string";
    out += "\n    \t";
    out += f.usage;
    out += "\n";
  }
  return out;
}

}  // namespace bd::app
