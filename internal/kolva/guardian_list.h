#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/kolva/resolver.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"

// The server list that a guardian host serves for one coin id: one line per
// address, "host:port index-x-y-kind", where kind "P" names server index's
// primary address and "M" its backup. Lines of any other shape are skipped
// without a word, so a guardian can add record kinds that this wallet does
// not know.
namespace bd::kolva {

// 25 addresses "host:port" by server index; an empty entry is a missing one.
using AddressList = std::vector<std::string>;

struct GuardianList {
  AddressList Primary;  // all 25 set
  AddressList Backup;   // 25 entries, some possibly empty
};

// One accepted record of a list line.
struct ListRecord {
  int Index = 0;        // 0..24
  bool Primary = false; // "P"; else "M"
  std::string Host;     // as written
  int Port = 0;         // 1..65535
};

// The record of one line (blanks and tabs at both ends ignored), or none
// when the line is skipped: not two fields separated by one blank, an
// address without exactly one colon, a port outside 1..65535, a record not
// of four "-" fields, an index outside 0..24 or a kind other than P and M.
std::optional<ListRecord> ParseListLine(std::string_view line);

// Parses a whole list (lines as SplitLines reads them: a line over 64 KiB ends
// the list). Host names that are not IPv4 addresses are resolved through
// `resolve`, all of them before `deadline`; a name that does not resolve skips
// its line. ERROR_GUARDIAN_PARSE "Primary Kolva <i> not found" when a primary
// entry is still missing at the end.
perror::Result<GuardianList> ParseGuardianList(const logger::Context& ctx, std::string_view body,
                                               const Resolver& resolve, Deadline deadline);

// The digest by which guardians' lists are compared: SHA-1 over the 25
// primary and then the 25 backup entries, each followed by a line feed.
// No entry holds a line feed, so two different lists never give the same
// text to digest (joined without separators, "1.2.3.4:5" + "6..." and
// "1.2.3.4:56" + "..." would).
std::string ListHash(const AddressList& primary, const AddressList& backup);

}  // namespace bd::kolva
