// How long GET "/api/v1/info" takes through the local API of the real
// program: on a new connection per request, and on one kept-alive
// connection as the page polls its tasks.
//
//   api_latency_bench [--requests N] [--wallet PATH] [--testnet PATH]
//
// The program and the test network are found beside this binary's build
// folder unless given. Prints the median, the 90th percentile and the
// largest time of each kind, in milliseconds. The goal: a median under
// 20 ms on the kept-alive connection (an answer's body that waited for the
// client's delayed acknowledgement of its head would take some 40 ms).

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Times {
  double median = 0, p90 = 0, max = 0;
};

Times Summarise(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back()};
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
  const fs::path self = fs::read_symlink("/proc/self/exe");
  fs::path wallet = self.parent_path().parent_path() / "app" / "brisel_desktop_cli";
  fs::path testnet = self.parent_path().parent_path() / "tools" / "brisel_testnet";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--requests")
      n = std::atoi(argv[i + 1]);
    else if (flag == "--wallet")
      wallet = argv[i + 1];
    else if (flag == "--testnet")
      testnet = argv[i + 1];
    else
      bench::Die("usage: api_latency_bench [--requests N] [--wallet PATH] [--testnet PATH]");
  }
  if (n < 1) bench::Die("--requests must be at least 1");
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
  app.Stop();
  net.Stop();
  fs::remove_all(dir);

  std::printf("GET /api/v1/info, %d requests each\n", n);
  std::printf("%-22s %10s %10s %10s\n", "connection", "median", "p90", "max [ms]");
  for (const auto& [name, ms] : {std::pair{"new per request", &fresh}, std::pair{"kept alive", &kept}}) {
    const Times t = Summarise(*ms);
    std::printf("%-22s %10.3f %10.3f %10.3f\n", name, t.median, t.p90, t.max);
  }
  return 0;
}
