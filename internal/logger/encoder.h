#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/logger/logger.h"

// The line encoder of both log files (the system's ZorvikConsoleEncoder):
// the head values (time stamp, level, caller) joined by one blank, one blank,
// the context values joined by ",", one blank, the message and LF. With no
// context values two blanks stand before the message.
namespace bd::logger {

// "DEBUG", "INFO", "WARN", "ERROR".
std::string_view LevelName(Level level);

// The caller in short form: the source file's last folder, "/", the file's
// name, ":" and the line ("wallets/wallet.cpp:42"); a path with fewer than
// two "/" is kept whole.
std::string ShortCaller(std::string_view file, uint_least32_t line);

// The values of the text fields joined by ",", the way the encoder's buffer
// collects them: "," before a value only when the text so far is not empty.
std::string JoinContext(const std::vector<std::string>& values);

// The text with every control byte written out, so that what a request or
// a server sent never reaches a log file raw and never starts a line of its
// own: LF, CR and tab as "\n", "\r" and "\t", the others (NUL included) and
// DEL as "\x" and two hexadecimal digits.
void AppendEscaped(std::string& out, std::string_view text);

// One line, its context and message escaped (AppendEscaped). The caller is
// absent in "simple.log".
struct Entry {
  std::string_view stamp;
  std::string_view level;
  std::optional<std::string_view> caller;
  std::string_view context;
  std::string_view message;
};
std::string EncodeLine(const Entry& e);

}  // namespace bd::logger
