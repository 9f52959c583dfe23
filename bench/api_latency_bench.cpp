// How long GET "/api/v1/info" takes through the local API of the real
// program: on a new connection per request, on one kept-alive connection as
// the page polls its tasks, and on many connections opened at once (a
// burst: the time until each is up shows a SYN that the listen backlog
// dropped and that was sent again a second later).
//
//   api_latency_bench [--requests N] [--burst N] [--wallet PATH] [--testnet PATH]
//
// The program and the test network are found beside this binary's build
// folder unless given. Prints the median, the 90th percentile and the
// largest time of each kind, in milliseconds, and for the burst how many
// connections took longer than 0.9 s. The goals: a median under 20 ms on
// the kept-alive connection (an answer's body that waited for the client's
// delayed acknowledgement of its head would take some 40 ms), and no
// connection of a burst over 0.9 s (a SYN sent again waits a second).

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/process.h"
#include "tests/support/connection_burst.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Times {
  double median = 0, p90 = 0, p99 = 0, max = 0;
};

Times Summarise(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms[ms.size() * 99 / 100], ms.back()};
}

double TimedGet(httplib::Client& c) {
  const auto t0 = Clock::now();
  auto res = c.Get("/api/v1/info");
  if (!res || res->status != 200) bench::Die("GET /api/v1/info failed");
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  int n = 500;
  int burst = 1000;
  const fs::path self = fs::read_symlink("/proc/self/exe");
  fs::path wallet = self.parent_path().parent_path() / "app" / "brisel_desktop_cli";
  fs::path testnet = self.parent_path().parent_path() / "tools" / "brisel_testnet";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--requests")
      n = std::atoi(argv[i + 1]);
    else if (flag == "--burst")
      burst = std::atoi(argv[i + 1]);
    else if (flag == "--wallet")
      wallet = argv[i + 1];
    else if (flag == "--testnet")
      testnet = argv[i + 1];
    else
      bench::Die("usage: api_latency_bench [--requests N] [--burst N] [--wallet PATH] [--testnet PATH]");
  }
  if (n < 1 || burst < 1) bench::Die("--requests and --burst must be at least 1");
  const fs::path dir = bench::TempFolder("api-latency-bench");
  auto [net, list] = bench::StartNetwork(testnet);
  const int port = bench::FreePort();
  bench::Child app = bench::StartProgram(wallet, dir, list, port);

  std::vector<double> fresh, kept;
  for (int i = 0; i < n; ++i) {
    httplib::Client c("127.0.0.1", port);
    fresh.push_back(TimedGet(c));
  }
  {
    httplib::Client c("127.0.0.1", port);
    c.set_keep_alive(true);
    for (int i = 0; i < n; ++i) kept.push_back(TimedGet(c));
  }
  std::vector<double> up, answered;
  int late = 0, unanswered = 0;
  for (const auto& c : bd::testnet::OpenAtOnce(port, burst, "/api/v1/info", std::chrono::minutes(2))) {
    if (c.connectMs >= 0) up.push_back(c.connectMs);
    if (c.connectMs > 900) ++late;
    if (c.answerMs < 0 || !c.answer.starts_with("HTTP/1.1 200")) {
      ++unanswered;
      continue;
    }
    answered.push_back(c.answerMs);
  }
  if (up.empty() || answered.empty()) bench::Die("no connection of the burst was answered");
  app.Stop();
  net.Stop();
  fs::remove_all(dir);

  std::printf("GET /api/v1/info, %d requests each, a burst of %d connections at once\n", n, burst);
  std::printf("%-22s %10s %10s %10s %10s\n", "connection", "median", "p90", "p99", "max [ms]");
  for (const auto& [name, ms] : {std::pair{"new per request", &fresh}, std::pair{"kept alive", &kept},
                                 std::pair{"burst: until up", &up}, std::pair{"burst: answered", &answered}}) {
    const Times t = Summarise(*ms);
    std::printf("%-22s %10.3f %10.3f %10.3f %10.3f\n", name, t.median, t.p90, t.p99, t.max);
  }
  std::printf("burst connections up after more than 0.9 s: %d of %d; without a whole answer: %d\n", late, burst,
              unanswered);
  return 0;
}
