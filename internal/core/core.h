#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "internal/config/guarded.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// What the program's entry needs before the back end starts: the root folder,
// its lock and its "Templates", the template assets, the fatal exit; and two
// process-wide values that the local API reads.
namespace bd::core {

// The start-up error: the back end stores each failing step's error here
// (the last one stays); the information route reports it.
inline config::Guarded<std::optional<perror::Error>> FatalError;
void SetError(perror::Error err);

// The native handle of the program's window, null until the window exists.
inline std::atomic<void*> wh{nullptr};
void SetUIHandle(void* handle);

// One wallet process per root folder: two would file, sweep, recover and pay
// from one set of coin files. Creates ROOT_PATH when missing and takes the
// exclusive lock on it (the file ".lock" in it), held until the process
// ends, exit handlers included; the kernel drops it however the process
// ends. False, and nothing made or changed, when another process holds it.
// Take it before anything else touches the root folder.
perror::Result<bool> LockRootFolder();
// The one line that a process refused by LockRootFolder prints.
std::string RootFolderInUseText(const std::filesystem::path& root);

// Creates ROOT_PATH and ROOT_PATH/Templates when missing
// (ERROR_FAILED_TO_CREATE_DIRECTORY).
perror::Result<> CreateRootFolder();
// Creates `path` (mode 0700, its parent must exist) when it does not exist;
// ERROR_FAILED_TO_CREATE_DIRECTORY "Failed to create folder: " + error. An
// existing path, or one whose status cannot be read, is left alone.
perror::Result<> MkDir(const logger::Context& ctx, const std::filesystem::path& path);
std::filesystem::path GetTemplateDirPath();

// The running executable, through /proc/self/exe.
perror::Result<std::filesystem::path> ExecutablePath();

// Copies the files of "backassets" beside the executable into "Templates"
// when missing there or when their content differs. Per-file problems are
// warnings; only a missing executable path is an error (ERROR_FILESYSTEM).
perror::Result<> UpdateAssets();
// The same from a given source folder.
void UpdateAssetsFrom(const std::filesystem::path& source, const std::filesystem::path& target);

// The line that ExitError prints: the error's JSON form (a plain error as
// ERROR_INTERNAL "Internal Error: " + its text) and a line feed.
std::string ExitErrorLine(const perror::Error& err);
// Prints ExitErrorLine on standard output and ends the process with status 1.
[[noreturn]] void ExitError(const perror::Error& err);

}  // namespace bd::core
