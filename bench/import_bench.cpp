// Import of 10,000 coins from one stack through the local API of the real
// program, against the standalone local test network, polled to completion
// as the page polls it; beside it the floor: the same file operations and
// the same pown requests done by a bare loop without the program's logic
// (no API, task, readers, duplicate check or wallet store).
//
//   import_bench [--coins N] [--runs R] [--wallet PATH] [--testnet PATH]
//
// The program and the test network are found beside this binary's build
// folder (../app/brisel_desktop, ../tools/brisel_testnet) unless given.
// Reports per run the wall time, the CPU time and the peak resident memory
// (VmHWM) of the process that did the import: the wallet process, or the floor's own child
// process. The servers run in a process of their own in both cases, freshly
// seeded for every run. Each run times the program and the floor one after
// the other (their order alternating) and takes their ratio; the last line
// gives the medians of the times and of those ratios.

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/brisel/brisel.h"
#include "internal/config/config.h"
#include "internal/kolva/kolva_list.h"
#include "internal/kolva/pown.h"
#include "bench/median.h"
#include "bench/process.h"
#include "tests/support/seed_file.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bd::brisel::Brisel;
using bench::Child;
using bench::CpuSeconds;
using bench::Die;
using bench::FreePort;
using bench::Median;
using bench::PeakMiB;

constexpr uint16_t kCoinID = 6;  // the desktop edition's

// The coins of one run: a seed file for the servers and the stack file to
// import.
struct Coins {
  fs::path seed, stack;
};

Coins MakeCoins(const fs::path& dir, int n, uint64_t salt) {
  Coins out{dir / "seed.txt", dir / "coins.stack"};
  const auto coins = bd::testnet::MakeCoins(std::vector<uint8_t>(static_cast<size_t>(n), 0), 100000, salt);
  std::ofstream(out.seed) << bd::testnet::SeedText(coins);
  const auto stack = bd::testnet::StackFile(kCoinID, coins);
  std::ofstream(out.stack, std::ios::binary)
      .write(reinterpret_cast<const char*>(stack.data()), static_cast<std::streamsize>(stack.size()));
  return out;
}

struct Figures {
  double seconds = 0;
  double cpuSeconds = 0;  // user and system time of the importing process
  double peakMiB = 0;
  double startMiB = 0;  // the wallet process before the import
};

// The servers, seeded; their address list as config.toml wants it.
std::pair<Child, std::string> StartNetwork(const fs::path& testnet, const Coins& coins) {
  return bench::StartNetwork(testnet, coins.seed);
}

std::vector<std::string> Addresses(const std::string& list) {
  std::vector<std::string> out;
  for (size_t p = list.find('"'); p != std::string::npos; p = list.find('"', p + 1)) {
    const size_t e = list.find('"', p + 1);
    out.push_back(list.substr(p + 1, e - p - 1));
    p = e;
  }
  return out;
}

Figures RunProgram(const fs::path& wallet, const fs::path& testnet, const fs::path& dir, int n) {
  const Coins coins = MakeCoins(dir, n, 1);
  auto [net, list] = StartNetwork(testnet, coins);
  const int port = FreePort();
  Child app = bench::StartProgram(wallet, dir, list, port);
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60s);
  if (!client.Post("/api/v1/wallets", R"({"name":"Bench"})", "application/json")) Die("create wallet");

  Figures f;
  f.startMiB = PeakMiB(app.pid);
  const double cpu0 = CpuSeconds(app.pid);
  const nlohmann::json body = {{"name", "Bench"}, {"items", {{{"type", "file"}, {"data", coins.stack.string()}}}}};
  const auto t0 = Clock::now();
  auto started = client.Post("/api/v1/import", body.dump(), "application/json");
  if (!started) Die("import request");
  const std::string id = nlohmann::json::parse(started->body)["payload"]["id"];
  nlohmann::json task;
  do {
    std::this_thread::sleep_for(20ms);
    auto res = client.Get("/api/v1/tasks/" + id);
    if (!res) Die("task poll");
    task = nlohmann::json::parse(res->body)["payload"];
  } while (task["status"] == "running");
  f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  f.peakMiB = PeakMiB(app.pid);
  f.cpuSeconds = CpuSeconds(app.pid) - cpu0;
  const double want = n;  // coins of denomination 0, one coin each
  if (task["status"] != "completed" || task["data"]["pown_results"]["authentic"] != want) {
    Die("the import did not make every coin authentic: " + task.dump().substr(0, 400));
  }
  app.Stop();
  net.Stop();
  return f;
}

// The floor, in a child process of its own: read the stack, put every coin
// into "Suspect" (839 bytes), move the stack into "Imported", send the pown
// in batches of 1,000 and after each batch put the coins into "Bank" (439
// bytes) and remove them from "Suspect", then append one log line and write
// one receipt. The files carry the wallet's names, and every step is as
// durable as the wallet makes it: new coin files are written under a
// temporary name beside their own, flushed as a batch, renamed in without
// replacing and flushed again (a coin never stands half written under its
// name); the stack is copied, flushed and only then removed, as a file that
// may come from another file system; the log line and the receipt are
// flushed.
void FloorBody(const std::vector<std::string>& addresses, const fs::path& stack, const fs::path& wallet) {
  using namespace bd;
  for (const char* f : {"Suspect", "Bank", "Imported", "Receipts"}) fs::create_directories(wallet / f);
  config::COIN_ID = kCoinID;
  kolva::KolvaList.UsePrivateList(addresses);
  kolva::KolvaList.ActivateAll();

  std::ifstream in(stack, std::ios::binary);
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
  const logger::Context ctx;
  auto coins = brisel::NewFromBinary(ctx, data).value();
  auto flush = [&] {
    const int fd = ::open(wallet.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::syncfs(fd) != 0) Die("syncfs");
    ::close(fd);
  };
  auto writeFd = [](int fd, const std::vector<uint8_t>& b, bool sync, const fs::path& p) {
    if (fd < 0 || ::write(fd, b.data(), b.size()) != static_cast<ssize_t>(b.size()) || (sync && ::fsync(fd) != 0) ||
        ::close(fd) != 0) {
      Die("write " + p.string());
    }
  };
  // A batch of new files put in place as the wallet's file layer does.
  auto place = [&](const std::vector<std::pair<fs::path, std::vector<uint8_t>>>& files) {
    std::vector<std::string> temps;
    temps.reserve(files.size());
    for (const auto& [p, b] : files) {
      std::string t = (p.parent_path() / ("." + p.filename().string() + ".tmp-XXXXXX")).string();
      const int fd = ::mkostemp(t.data(), O_CLOEXEC);
      if (fd < 0 || ::fchmod(fd, 0600) != 0) Die("temporary for " + p.string());
      writeFd(fd, b, false, p);
      temps.push_back(std::move(t));
    }
    flush();
    for (size_t k = 0; k < files.size(); ++k) {
      if (::renameat2(AT_FDCWD, temps[k].c_str(), AT_FDCWD, files[k].first.c_str(), RENAME_NOREPLACE) != 0) {
        Die("rename " + temps[k]);
      }
    }
    flush();
  };
  std::vector<std::pair<fs::path, std::vector<uint8_t>>> suspect;
  std::map<uint32_t, fs::path> inSuspect;
  for (auto& c : coins) {
    if (!c.GenerateMyPans()) Die("pans");
    const fs::path p = wallet / "Suspect" / c.GetIntName();
    suspect.emplace_back(p, c.GetDataWithPans());
    inSuspect[c.Sn] = p;
  }
  place(suspect);
  suspect.clear();
  const fs::path imported = wallet / "Imported" / stack.filename();
  writeFd(::open(imported.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600), data, true, imported);
  flush();
  fs::remove(stack);

  kolva::Pown pown(kolva::NewServant(nullptr));
  pown.batchFunction = [&](const logger::Context&, std::span<Brisel> batch) -> perror::Result<> {
    std::vector<std::pair<fs::path, std::vector<uint8_t>>> bank;
    bank.reserve(batch.size());
    for (const auto& c : batch) bank.emplace_back(wallet / "Bank" / c.GetIntName(), c.GetData());
    place(bank);
    for (const auto& c : batch) fs::remove(inSuspect.at(c.Sn));
    return {};
  };
  const auto out = pown.Run(ctx, coins);
  if (out.TotalAuthentic != brisel::GetTotalAmount(coins)) Die("the floor's pown did not pass every coin");
  const std::string line = "Import,0,0,rid,Import,Deposit Files,0\r\n";
  const fs::path log = wallet / "transactions.csv";
  writeFd(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600),
          std::vector<uint8_t>(line.begin(), line.end()), true, log);
  std::string receipt;
  for (const auto& c : coins) receipt += std::to_string(c.Sn) + ",0," + c.GetPownString() + ",Authentic\r\n";
  const fs::path rid = wallet / "Receipts" / "rid.txt";
  writeFd(::open(rid.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600),
          std::vector<uint8_t>(receipt.begin(), receipt.end()), true, rid);
}

Figures RunFloor(const fs::path& testnet, const fs::path& dir, int n) {
  const Coins coins = MakeCoins(dir, n, 2);
  auto [net, list] = StartNetwork(testnet, coins);
  const auto addresses = Addresses(list);
  int report[2];
  if (::pipe(report) != 0) Die("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    bd::config::ROOT_PATH.set((dir / "root").string());
    fs::create_directories(dir / "root");
    const auto t0 = Clock::now();
    FloorBody(addresses, coins.stack, dir / "wallet");
    Figures f;
    f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    f.peakMiB = PeakMiB(::getpid());
    f.cpuSeconds = CpuSeconds(::getpid());
    if (::write(report[1], &f, sizeof f) != sizeof f) ::_exit(1);
    ::_exit(0);
  }
  ::close(report[1]);
  Figures f;
  if (::read(report[0], &f, sizeof f) != sizeof f) Die("the floor failed");
  ::close(report[0]);
  ::waitpid(pid, nullptr, 0);
  net.Stop();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int n = 10000, runs = 5;
  const fs::path self = fs::read_symlink("/proc/self/exe");
  fs::path wallet = self.parent_path().parent_path() / "app" / "brisel_desktop_cli";
  fs::path testnet = self.parent_path().parent_path() / "tools" / "brisel_testnet";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--coins")
      n = std::atoi(argv[i + 1]);
    else if (flag == "--runs")
      runs = std::atoi(argv[i + 1]);
    else if (flag == "--wallet")
      wallet = argv[i + 1];
    else if (flag == "--testnet")
      testnet = argv[i + 1];
    else
      Die("usage: import_bench [--coins N] [--runs R] [--wallet PATH] [--testnet PATH]");
  }
  if (n < 1 || n > 65535) Die("--coins must be from 1 to 65535 (one stack)");
  std::printf("import of %d coins from one stack, %d runs\n", n, runs);
  std::printf("%-8s %10s %10s %14s %16s %8s\n", "run", "wall [s]", "CPU [s]", "peak RSS [MiB]", "at start [MiB]",
              "ratio");
  std::vector<double> programs, floors, ratios;
  double peak = 0;
  for (int r = 0; r < runs; ++r) {
    // The program runs first in even runs and the floor in odd ones, so that
    // neither always finds the disk as the other left it.
    Figures program, floor;
    for (int k = 0; k < 2; ++k) {
      const bool isFloor = (k == 0) != (r % 2 == 0);
      const fs::path dir = bench::TempFolder("import-bench");
      (isFloor ? floor : program) = isFloor ? RunFloor(testnet, dir, n) : RunProgram(wallet, testnet, dir, n);
      fs::remove_all(dir);
    }
    const double ratio = program.seconds / floor.seconds;
    std::printf("%-8s %10.3f %10.2f %14.1f %16.1f %8s\n", "program", program.seconds, program.cpuSeconds,
                program.peakMiB, program.startMiB, "");
    std::printf("%-8s %10.3f %10.2f %14.1f %16s %8.2f\n", "floor", floor.seconds, floor.cpuSeconds, floor.peakMiB,
                "-", ratio);
    std::fflush(stdout);
    programs.push_back(program.seconds);
    floors.push_back(floor.seconds);
    ratios.push_back(ratio);
    peak = std::max(peak, program.peakMiB);
  }
  std::printf("median: program %.3f s, floor %.3f s, ratio of each run's pair %.2f; program's peak %.1f MiB\n",
              Median(programs), Median(floors), Median(ratios), peak);
  return 0;
}
