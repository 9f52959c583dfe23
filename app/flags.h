#pragma once

#include <string>
#include <vector>

// The command line: seven flags, each taking one or two leading dashes. A
// text flag takes its value from the next word or after "="; a true/false
// flag is set by its name alone or given "=true" or "=false". Parsing stops
// at the first word that is not a flag (and after "--"); later words are
// ignored.
namespace bd::app {

struct Flags {
  bool debug = false;
  bool cli = false;
  std::string cliport;
  std::string home;
  bool help = false;
  std::string uipath;
  bool version = false;
};

struct FlagParse {
  enum class Outcome {
    Ok,
    // "-h" or "--h": the usage text, status 0.
    AskedHelp,
    // A flag not in the table or a malformed value: the complaint and the
    // usage text, status 2.
    Malformed,
  };
  Outcome outcome = Outcome::Ok;
  Flags flags;
  std::string complaint;  // one line, without its line feed
};

// Parses the words after the program's name.
FlagParse ParseFlags(const std::vector<std::string>& args);

// The usage text; `program` is the name the program was started by.
std::string UsageText(const std::string& program);

}  // namespace bd::app
