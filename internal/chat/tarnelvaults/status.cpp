/*
 * Holds the published outcome of the identity coin check as two strings under one mutex. The
 * setters record each step, and the getters return copies, so a caller's text cannot change under
 * it.
 */
#include <mutex>

#include "internal/chat/tarnelvaults/tarnelvaults.h"

namespace bd::chat::tarnelvaults {

namespace {

// Written by the start-up thread, read by every request thread.
std::mutex statusMu;
std::string status;
// Goes with "error" only; the setters of the other states leave it as it was.
std::string details;

}  // namespace

std::string CheckingStatus() {
  std::lock_guard lock(statusMu);
  return status;
}

std::string StatusDetails() {
  std::lock_guard lock(statusMu);
  return details;
}

void SetStatusChecking() {
  std::lock_guard lock(statusMu);
  status = "checking";
}

void SetStatusError(const std::string& text) {
  std::lock_guard lock(statusMu);
  status = "error";
  details = text;
}

void SetStatusDone() {
  std::lock_guard lock(statusMu);
  status = "done";
}

bool IsDone() { return CheckingStatus() == "done"; }
bool IsError() { return CheckingStatus() == "error"; }

void ResetStatusForTest() {
  std::lock_guard lock(statusMu);
  status.clear();
  details.clear();
}

}  // namespace bd::chat::tarnelvaults
