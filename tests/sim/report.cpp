/*
 * Tallies played cases and turns the tally into a text table or JSON. Add counts a case under its
 * kind and files each violation under a key of kind, invariant and shaped text, so that one fault
 * met in many cases lands in one entry. Merge folds another report in, and Json and FromJson write
 * a report out and read it back; a new counter therefore has to pass through all four. Kinds and
 * faults sit in ordered maps, which keeps the printed order stable.
 */
#include "tests/sim/report.h"

#include <cctype>
#include <sstream>

namespace bd::sim {

namespace {

// The order of the tests matters: a cut case may also have crashed in the flight, and a recovery
// crash may follow a flight crash, yet each case gets only the name of its latest event.
std::string Phase(const Case& c) {
  if (c.cut) return "copy cut";
  if (c.recoveryCrash != 0) return "crash in the recovery";
  if (c.crash != 0) return "crash in the flight";
  return "no crash";
}

}  // namespace

std::string Shape(const std::string& what) {
  std::string out;
  // A conversion's record is named by its session in hex: one shape for
  // every session.
  constexpr std::string_view kConversion = "flight-convert-";
  for (size_t i = 0; i < what.size(); ++i) {
    // "flight-convert-3fa9" becomes "flight-convert-#". The digit rule alone would leave "#fa#",
    // and another session's letters would make the same fault look new.
    if (what.compare(i, kConversion.size(), kConversion) == 0) {
      out += kConversion;
      out += '#';
      i += kConversion.size();
      while (i < what.size() && std::isxdigit(static_cast<unsigned char>(what[i]))) ++i;
      // The loop's own increment comes next, so step back onto the last character consumed.
      --i;
      continue;
    }
    // A run of digits and colons becomes one "#", so "12:34" and "7" read the same. A colon right
    // after a number goes with it: "coin 5: lost" becomes "coin # lost".
    if (std::isdigit(static_cast<unsigned char>(what[i]))) {
      out += '#';
      while (i + 1 < what.size() && (std::isdigit(static_cast<unsigned char>(what[i + 1])) || what[i + 1] == ':')) ++i;
    } else {
      out += what[i];
    }
  }
  return out;
}

// Every case adds to its kind's totals, and one with nothing found stops there. A failed case
// counts once as failed, once for each invariant it broke and once for each distinct fault,
// however many findings repeat them.
void Report::Add(const Case& c, const Outcome& o) {
  PerKind& k = kinds_[KindName(c.kind)];
  ++k.cases;
  k.flightCrashes += c.crash != 0;
  k.recoveryCrashes += c.recoveryCrash != 0;
  k.cuts += c.cut;
  k.mostFlightSteps = std::max(k.mostFlightSteps, o.flightSteps);
  k.mostRecoverySteps = std::max(k.mostRecoverySteps, o.recoverySteps);
  if (o.found.empty()) return;
  ++failed_;
  ++k.failed;
  std::set<int> broken;
  std::set<std::string> seen;
  for (const Found& f : o.found) {
    broken.insert(f.violation.invariant);
    const std::string key = std::string(KindName(c.kind)) + " | " + std::to_string(f.violation.invariant) + " | " +
                            Shape(f.violation.what);
    Fault& fault = faults_[key];
    // One fault can show at several moments of a case; the case counts once, while every moment is
    // kept below.
    if (seen.insert(key).second) ++fault.cases;
    fault.splits.insert(Splits().at(c.split).name);
    fault.finds.insert(FindModelName(c.find));
    fault.phases.insert(Phase(c));
    fault.moments.insert(MomentName(f.moment));
    // The key has lost its numbers, so the first case keeps the violation's full text.
    if (fault.first.empty()) fault.first = Describe(c) + " (" + MomentName(f.moment) + "): " + f.violation.what;
  }
  // The nine slots cover 0 to 8, and a number outside that range is counted in the nearest end
  // slot instead of throwing.
  for (int i : broken) ++byInvariant_.at(static_cast<size_t>(std::clamp(i, 0, 8)));
}

uint64_t Report::Cases() const {
  uint64_t n = 0;
  for (const auto& [_, k] : kinds_) n += k.cases;
  return n;
}

std::set<std::string> Report::FaultKeys() const {
  std::set<std::string> out;
  for (const auto& [key, _] : faults_) out.insert(key);
  return out;
}

// Counts are added, but the step maxima take the larger value, since a sum would describe no run
// that took place. `first` stays this report's own when it has one, so the order of merging
// decides which case is shown. The two reports should cover different cases, or the shared ones
// count twice.
void Report::Merge(const Report& other) {
  for (const auto& [name, k] : other.kinds_) {
    PerKind& mine = kinds_[name];
    mine.cases += k.cases;
    mine.flightCrashes += k.flightCrashes;
    mine.recoveryCrashes += k.recoveryCrashes;
    mine.cuts += k.cuts;
    mine.failed += k.failed;
    mine.mostFlightSteps = std::max(mine.mostFlightSteps, k.mostFlightSteps);
    mine.mostRecoverySteps = std::max(mine.mostRecoverySteps, k.mostRecoverySteps);
  }
  for (size_t i = 0; i < byInvariant_.size(); ++i) byInvariant_[i] += other.byInvariant_[i];
  for (const auto& [key, f] : other.faults_) {
    Fault& mine = faults_[key];
    mine.cases += f.cases;
    mine.splits.insert(f.splits.begin(), f.splits.end());
    mine.finds.insert(f.finds.begin(), f.finds.end());
    mine.phases.insert(f.phases.begin(), f.phases.end());
    mine.moments.insert(f.moments.begin(), f.moments.end());
    if (mine.first.empty()) mine.first = f.first;
  }
  failed_ += other.failed_;
}

std::string Report::Text() const {
  std::ostringstream s;
  auto list = [](const std::set<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : "; ") + i;
    return out;
  };
  s << "kind                 cases  flight crashes  recovery crashes  cut  failed  steps (flight, recovery)\n";
  for (const auto& [name, k] : kinds_) {
    char line[160];
    // snprintf stops at the buffer's size, so a row that is too long would be cut and lose its
    // newline.
    std::snprintf(line, sizeof line, "%-19s %7llu %15llu %17llu %4llu %7llu  %d, %d\n", name.c_str(),
                  static_cast<unsigned long long>(k.cases), static_cast<unsigned long long>(k.flightCrashes),
                  static_cast<unsigned long long>(k.recoveryCrashes), static_cast<unsigned long long>(k.cuts),
                  static_cast<unsigned long long>(k.failed), k.mostFlightSteps, k.mostRecoverySteps);
    s << line;
  }
  s << "cases " << Cases() << ", failed " << failed_ << "\n";
  s << "failed cases by invariant:";
  for (size_t i = 0; i < byInvariant_.size(); ++i) {
    // Slot 0 holds the cases that Play could not set up, hence its label.
    if (byInvariant_[i] != 0) s << " " << (i == 0 ? std::string("setup") : std::to_string(i)) << ": " << byInvariant_[i];
  }
  s << "\n";
  if (!faults_.empty()) s << "distinct faults (kind | invariant | what):\n";
  for (const auto& [key, f] : faults_) {
    s << "- " << key << "\n    in " << f.cases << " cases; splits: " << list(f.splits) << "\n    " << list(f.finds)
      << "; " << list(f.phases) << "; seen " << list(f.moments) << "\n    first: " << f.first << "\n";
  }
  return s.str();
}

nlohmann::json Report::Json() const {
  nlohmann::json j;
  for (const auto& [name, k] : kinds_) {
    // The row has no field names: FromJson reads the seven numbers back by position, so both
    // places must keep the same order.
    j["kinds"][name] = {k.cases, k.flightCrashes, k.recoveryCrashes, k.cuts, k.failed, k.mostFlightSteps,
                        k.mostRecoverySteps};
  }
  j["by_invariant"] = byInvariant_;
  for (const auto& [key, f] : faults_) {
    j["faults"][key] = {{"cases", f.cases}, {"splits", f.splits}, {"finds", f.finds}, {"phases", f.phases},
                        {"moments", f.moments}, {"first", f.first}};
  }
  j["failed"] = failed_;
  return j;
}

Report Report::FromJson(const nlohmann::json& j) {
  Report r;
  // Json writes "kinds" and "faults" only when there are entries, so an empty report comes back
  // without them.
  if (j.contains("kinds")) {
    for (const auto& [name, v] : j["kinds"].items()) {
      r.kinds_[name] = {v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
    }
  }
  if (j.contains("by_invariant")) r.byInvariant_ = j["by_invariant"].get<std::array<uint64_t, 9>>();
  if (j.contains("faults")) {
    for (const auto& [key, v] : j["faults"].items()) {
      Fault& f = r.faults_[key];
      f.cases = v["cases"];
      f.splits = v["splits"].get<std::set<std::string>>();
      f.finds = v["finds"].get<std::set<std::string>>();
      f.phases = v["phases"].get<std::set<std::string>>();
      f.moments = v["moments"].get<std::set<std::string>>();
      f.first = v["first"];
    }
  }
  r.failed_ = j.value("failed", uint64_t{0});
  return r;
}

}  // namespace bd::sim
