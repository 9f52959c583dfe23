// The whole space of the flight simulation (make sim), walked by worker
// processes that take its groups one at a time; their reports are merged
// and printed, with the time it took. It ends 1 when a case broke an
// invariant.
//
//   sim_space [--jobs N] [--kind NAME] [--seed S]
//   sim_space --case KIND SPLIT FIND CRASH RECOVERY-CRASH CUT
//
// --kind walks the groups of one kind only; --seed walks the sample that
// seed picks instead of the whole space. --case plays one case (the split
// by its index in the table, the find 0 under the locker key or 1 under
// none, the cut 0 or 1) and prints what broke, as a report's "first" names
// it. After the counts it names the faults that open_faults.txt does not
// list and, for the whole space, the listed ones it no longer found.
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/sim/open_faults.h"
#include "tests/sim/report.h"
#include "tests/sim/space.h"

namespace {

using namespace bd::sim;
using Clock = std::chrono::steady_clock;

struct Options {
  int jobs = 1;
  std::optional<std::string> kind;
  std::optional<uint64_t> seed;
  std::optional<Case> one;
};

std::optional<Kind> KindNamed(const std::string& name) {
  for (Kind k : kKinds) {
    if (name == KindName(k)) return k;
  }
  return std::nullopt;
}

std::optional<Options> Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--jobs" && hasValue) {
      o.jobs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--kind" && hasValue) {
      o.kind = argv[++i];
    } else if (a == "--seed" && hasValue) {
      o.seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--case" && i + 6 < argc) {
      const auto kind = KindNamed(argv[i + 1]);
      const int split = std::atoi(argv[i + 2]);
      if (!kind || split < 0 || split >= static_cast<int>(Splits().size())) return std::nullopt;
      o.one = Case{*kind, split, std::atoi(argv[i + 3]) ? FindModel::UnderNone : FindModel::UnderTheKey,
                   std::atoi(argv[i + 4]), std::atoi(argv[i + 5]), std::atoi(argv[i + 6]) != 0};
      i += 6;
    } else {
      return std::nullopt;
    }
  }
  return o;
}

// Pins the worker to one processor of those it may use, the worker-th:
// the agents' threads of each request then start, wake and end there,
// without the interrupts to other processors that a thread's end costs
// otherwise (unpinned, most of a case's time on a busy machine).
void PinToOne(int worker) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) == 0) return;
  int skip = worker % CPU_COUNT(&allowed);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed) || skip-- > 0) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    (void)::sched_setaffinity(0, sizeof one, &one);  // unpinned, the worker is only slower
    return;
  }
}

// One worker: takes the next group until none is left, and writes its
// report to `out`.
int Work(const std::vector<Group>& groups, std::atomic<int>& next, const Options& o, int worker,
         const std::filesystem::path& out) {
  PinToOne(worker);
  LogLines log;
  if (!log.Catching()) {
    std::cerr << "worker " << worker << ": the log lines cannot be caught\n";
    return 2;
  }
  std::unique_ptr<ChatServers> chat;
  Report report;
  const Sample sample{o.seed.value_or(0)};
  for (int g = next.fetch_add(1); g < static_cast<int>(groups.size()); g = next.fetch_add(1)) {
    const Group& group = groups[g];
    if (PaysChat(group.kind) && !chat) {
      auto started = ChatServers::Start();
      if (!started) {
        std::cerr << "worker " << worker << ": " << started.error().Text() << "\n";
        return 2;
      }
      chat = std::move(*started);
    }
    const auto start = Clock::now();
    Report part;
    Walk(group, o.seed ? &sample : nullptr, chat.get(), log, [&](const Case& c, const Outcome& r) { part.Add(c, r); });
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    std::fprintf(stderr, "[%d/%zu] %s, %s, %s: %llu cases, %llu failed, %llds\n", g + 1, groups.size(),
                 KindName(group.kind), Splits().at(group.split).name.c_str(), FindModelName(group.find),
                 static_cast<unsigned long long>(part.Cases()), static_cast<unsigned long long>(part.Failed()),
                 static_cast<long long>(s));
    report.Merge(part);
  }
  std::ofstream(out) << report.Json().dump();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = Parse(argc, argv);
  if (!options) {
    std::cerr << "usage: sim_space [--jobs N] [--kind NAME] [--seed S]\n"
                 "       sim_space --case KIND SPLIT FIND CRASH RECOVERY-CRASH CUT\n";
    return 2;
  }
  if (options->one) {
    LogLines log;
    std::unique_ptr<ChatServers> chat;
    if (PaysChat(options->one->kind)) {
      auto started = ChatServers::Start();
      if (!started) {
        std::cerr << started.error().Text() << "\n";
        return 2;
      }
      chat = std::move(*started);
    }
    const Outcome o = Play(*options->one, chat.get(), log);
    std::cout << Describe(*options->one) << ": " << o.flightSteps << " flight steps, " << o.recoverySteps
              << " recovery steps\n";
    for (const Found& f : o.found) {
      std::cout << "  " << MomentName(f.moment) << ": " << f.violation.invariant << " " << f.violation.what << "\n";
    }
    return o.found.empty() ? 0 : 1;
  }
  std::vector<Group> groups;
  for (Kind k : kKinds) {
    if (options->kind && *options->kind != KindName(k)) continue;
    for (const Group& g : options->seed ? SampledGroupsOf(k, Sample{*options->seed}) : GroupsOf(k)) groups.push_back(g);
  }
  if (groups.empty()) {
    std::cerr << "no kind of flight is called " << *options->kind << "\n";
    return 2;
  }
  // The next group to take, shared by the workers.
  void* shared = ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return 2;
  auto* next = new (shared) std::atomic<int>(0);
  std::string tmpl = (std::filesystem::temp_directory_path() / "sim-space-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return 2;
  const std::filesystem::path dir = tmpl;

  const auto start = Clock::now();
  std::vector<pid_t> workers;
  for (int w = 0; w < options->jobs; ++w) {
    const pid_t pid = ::fork();
    if (pid < 0) return 2;
    if (pid == 0) {
      std::cout.flush();
      ::_exit(Work(groups, *next, *options, w, dir / std::to_string(w)));
    }
    workers.push_back(pid);
  }
  bool sound = true;
  for (pid_t pid : workers) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    sound = sound && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  Report total;
  for (int w = 0; w < options->jobs; ++w) {
    std::ifstream in(dir / std::to_string(w));
    const auto j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_discarded()) {
      sound = false;
      continue;
    }
    total.Merge(Report::FromJson(j));
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
  std::cout << (options->seed ? "the sample of seed " + std::to_string(*options->seed) : std::string("the whole space"))
            << ", " << groups.size() << " groups, " << options->jobs << " workers, " << s << " s\n"
            << total.Text();
  if (const auto open = ReadOpenFaults(); !open) {
    std::cout << open.error().Text() << "\n";
  } else {
    // The listed faults of the kinds walked.
    std::set<std::string> listed;
    for (const std::string& fault : *open) {
      if (!options->kind || fault.starts_with(*options->kind + " |")) listed.insert(fault);
    }
    const auto found = total.FaultKeys();
    std::vector<std::string> fresh, gone;
    std::set_difference(found.begin(), found.end(), listed.begin(), listed.end(), std::back_inserter(fresh));
    std::set_difference(listed.begin(), listed.end(), found.begin(), found.end(), std::back_inserter(gone));
    std::cout << "faults that " << OpenFaultsFile().filename().string() << " does not list: " << fresh.size() << "\n";
    for (const auto& f : fresh) std::cout << "  " << f << "\n";
    // Only the whole space can tell that a fault is mended.
    if (!options->seed) {
      std::cout << "listed faults this run did not show: " << gone.size() << "\n";
      for (const auto& f : gone) std::cout << "  " << f << "\n";
    }
  }
  if (!sound) {
    std::cout << "a worker did not end soundly: the counts above are not the whole space\n";
    return 2;
  }
  return total.Failed() == 0 ? 0 : 1;
}
