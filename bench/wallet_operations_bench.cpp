// The wallet operations that handle a whole wallet's worth of coin files:
// export of 10,000 coins as one "bin" stack and as a "zip" of one-coin
// files, backup of a wallet of 10,000 coins and transfer of 10,000 coins to
// another wallet, each as its task body runs it (the wallet loaded with its
// index, the operation under the wallet's lock). Beside each, in the same
// iteration and on the same coin files, its floor: the same files listed,
// read, written and renamed by a bare loop without the program's logic (no
// index, no picking, no filing rules), with the same durability (one flush
// where the wallet flushes, and the log line and the receipt flushed as the
// wallet flushes them).
//
//   wallet_operations_bench [--benchmark_filter=REGEX]
//
// Every iteration runs the operation and its floor, each on a wallet staged
// afresh (the same coin files renamed back into "Bank", the page cache warm
// for both), and takes their ratio; the order of the two alternates from
// one iteration to the next, so that neither always runs first on a disk
// that the other has just made busy. Reported per operation: the median of
// the operation's times (the benchmark's time), the median of the floor's
// times, the median of the per-iteration ratios, and the peak resident
// memory of each above the memory before it (the process's high-water mark
// is reset before each run).
//
// No coin server is needed: 10,000 coins of one coin each make the amount
// exactly, so no coin is broken.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/median.h"
#include "internal/backup/backup.h"
#include "internal/brisel/brisel.h"
#include "internal/coinzip/coinzip.h"
#include "internal/config/config.h"
#include "internal/exporter/exporter.h"
#include "internal/transfer/transfer.h"
#include "internal/wallets/lock.h"
#include "internal/wallets/wallet.h"

namespace {

namespace fs = std::filesystem;
using bench::Median;
using namespace bd;
using Clock = std::chrono::steady_clock;

constexpr int kCoins = 10000;
constexpr int kIterations = 9;
constexpr uint64_t kUnitsPerCoin = 100000000;
constexpr uint64_t kAmount = kCoins * kUnitsPerCoin;
const logger::Context kCtx;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "wallet_operations_bench: %s\n", what.c_str());
  std::abort();
}

// The resident set now and its high-water mark, in MiB (/proc/self/status).
double StatusMiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::strlen(key))) / 1024.0;
  }
  return 0;
}

// Gives freed memory back and resets the high-water mark to the memory in
// use now.
void ResetPeak() {
  ::malloc_trim(0);
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// One run of `work`: its seconds and its peak above the memory before it.
struct Run {
  double seconds = 0;
  double peakMiB = 0;
};

Run Measure(const std::function<void()>& work) {
  ResetPeak();
  const double before = StatusMiB("VmRSS:");
  const auto t0 = Clock::now();
  work();
  Run r;
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.peakMiB = StatusMiB("VmHWM:") - before;
  return r;
}

// --- the floor's bare file work ---

std::vector<uint8_t> ReadWhole(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Die("open " + p.string());
  std::vector<uint8_t> out(512);
  size_t n = 0;
  for (;;) {
    if (n == out.size()) out.resize(out.size() * 2);
    const ssize_t got = ::read(fd, out.data() + n, out.size() - n);
    if (got < 0) Die("read " + p.string());
    if (got == 0) break;
    n += static_cast<size_t>(got);
  }
  ::close(fd);
  out.resize(n);
  return out;
}

// Created exclusively with mode 0600, written whole and flushed, as the
// wallet writes the export file and the backup archive.
void WriteNew(const fs::path& p, const std::vector<uint8_t>& b) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, b.data(), b.size()) != static_cast<ssize_t>(b.size()) || ::fsync(fd) != 0 ||
      ::close(fd) != 0) {
    Die("write " + p.string());
  }
}

void Flush(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::syncfs(fd) != 0) Die("syncfs");
  ::close(fd);
}

std::vector<std::string> List(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// The log line and the receipt of one booking, written as plainly as can be
// and flushed as the wallet flushes them: the line appended in one write and
// flushed, the receipt created whole and flushed.
void Book(const fs::path& wallet, const std::vector<std::string>& names, const char* type) {
  const std::string line = std::string(type) + ",0,0,rid,x,1,0\r\n";
  const fs::path log = wallet / "transactions.csv";
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || ::fsync(fd) != 0 ||
      ::close(fd) != 0) {
    Die("append " + log.string());
  }
  std::string receipt;
  for (const auto& n : names) receipt += n.substr(0, 12) + ",0,ppppppppppppppppppppppppp,Authentic\r\n";
  WriteNew(wallet / "Receipts" / (std::string("rid-") + type + ".txt"),
           std::vector<uint8_t>(receipt.begin(), receipt.end()));
}

// A zip archive of members deflated by zlib itself at the level the wallet's
// zip writer uses, with the headers written by hand.
class BareZip {
 public:
  explicit BareZip(int level) : level_(level) {}

  void Add(const std::string& name, const std::vector<uint8_t>& data) {
    z_stream z{};
    if (deflateInit2(&z, level_, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) Die("deflateInit2");
    std::vector<uint8_t> packed(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) Die("deflate");
    packed.resize(z.total_out);
    deflateEnd(&z);
    const uint32_t crc = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    Entry e{name, crc, static_cast<uint32_t>(packed.size()), static_cast<uint32_t>(data.size()),
            static_cast<uint32_t>(out_.size())};
    Put32(0x04034b50);
    Common(e);
    Put(name);
    out_.insert(out_.end(), packed.begin(), packed.end());
    entries_.push_back(std::move(e));
  }

  std::vector<uint8_t> Finish() {
    const auto start = static_cast<uint32_t>(out_.size());
    for (const auto& e : entries_) {
      Put32(0x02014b50);
      Put16(20);  // made by
      Common(e);
      Put16(0);  // comment
      Put16(0);  // disk
      Put16(0);  // internal attributes
      Put32(0);  // external attributes
      Put32(e.offset);
      Put(e.name);
    }
    const auto size = static_cast<uint32_t>(out_.size()) - start;
    Put32(0x06054b50);
    Put16(0);
    Put16(0);
    Put16(static_cast<uint16_t>(entries_.size()));
    Put16(static_cast<uint16_t>(entries_.size()));
    Put32(size);
    Put32(start);
    Put16(0);
    return std::move(out_);
  }

  // The compressed size of one member, to check the level against the
  // wallet's writer.
  uint32_t LastPacked() const { return entries_.back().packed; }

 private:
  struct Entry {
    std::string name;
    uint32_t crc, packed, plain, offset;
  };
  void Common(const Entry& e) {
    Put16(20);  // version needed
    Put16(0x0800);  // UTF-8 names
    Put16(8);  // deflate
    Put16(0);  // time
    Put16(0);  // date
    Put32(e.crc);
    Put32(e.packed);
    Put32(e.plain);
    Put16(static_cast<uint16_t>(e.name.size()));
    Put16(0);  // extra
  }
  void Put16(uint16_t v) {
    out_.push_back(static_cast<uint8_t>(v));
    out_.push_back(static_cast<uint8_t>(v >> 8));
  }
  void Put32(uint32_t v) {
    Put16(static_cast<uint16_t>(v));
    Put16(static_cast<uint16_t>(v >> 16));
  }
  void Put(const std::string& s) { out_.insert(out_.end(), s.begin(), s.end()); }

  int level_;
  std::vector<Entry> entries_;
  std::vector<uint8_t> out_;
};

// --- the wallets ---

struct World {
  fs::path root, out;
  std::vector<brisel::Brisel> coins;
  std::vector<std::string> zipNames, backupNames;  // the members' names by file name
  std::vector<std::string> bankNames;               // the coins' file names, sorted
  bool staged = false;
  std::vector<uint8_t> emptyLog;
  int zipLevel = Z_DEFAULT_COMPRESSION;

  World() {
    std::string tmpl = (fs::temp_directory_path() / "walletops-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) Die("mkdtemp");
    root = tmpl;
    out = root / "out";
    fs::create_directories(out);
    config::ROOT_PATH.set(root.string());
    config::COIN_ID = 6;
    if (!wallets::Init(kCtx)) Die("init");
    for (const char* w : {"W", "R"}) {
      if (!wallets::CreateWallet(kCtx, w, "", "")) Die("create wallet");
    }
    emptyLog = ReadWhole(Wallet("W") / "transactions.csv");
    for (int k = 0; k < kCoins; ++k) {
      brisel::Brisel c = brisel::NewFromData(6, 0, 100000 + k, std::string(25, 'p'));
      for (int i = 0; i < 25; ++i) c.SetAn(i, brisel::GeneratePan().value());
      coins.push_back(std::move(c));
    }
    std::sort(coins.begin(), coins.end(),
              [](const auto& a, const auto& b) { return a.GetIntName() < b.GetIntName(); });
    for (const auto& c : coins) {
      zipNames.push_back(c.GetExportName("zipped"));
      backupNames.push_back(c.GetExportName("backup"));
      bankNames.push_back(c.GetIntName());
    }
    std::sort(bankNames.begin(), bankNames.end());
    zipLevel = LevelOfTheWalletsZip();
  }
  ~World() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  fs::path Wallet(const char* name) const { return wallets::StoreRoot() / name; }

  // Both wallets as made, "W" holding the 10,000 coins in "Bank"; the
  // export folder empty. The coin files that the last run moved (into "W"'s
  // "Sent" or "R"'s "Bank") are renamed back, so that every run works on the
  // same files; they are written afresh the first time, and whenever the
  // folders hold anything but the 10,000 coins in the end.
  void Stage() {
    for (const char* w : {"W", "R"}) {
      for (const auto& e : fs::directory_iterator(Wallet(w) / "Receipts")) fs::remove(e.path());
      fs::remove(Wallet(w) / "transactions.csv");
      WriteNew(Wallet(w) / "transactions.csv", emptyLog);
    }
    for (const auto& e : fs::directory_iterator(out)) fs::remove(e.path());
    const fs::path bank = Wallet("W") / wallets::kBank;
    if (staged) {
      for (const fs::path& moved : {Wallet("W") / wallets::kSent, Wallet("R") / wallets::kBank}) {
        for (const auto& n : List(moved)) {
          (void)::renameat2(AT_FDCWD, (moved / n).c_str(), AT_FDCWD, (bank / n).c_str(), RENAME_NOREPLACE);
        }
      }
    }
    if (!staged || !AsMade()) {
      for (const char* w : {"W", "R"}) {
        for (const char* f : {wallets::kBank, wallets::kFracked, wallets::kSent, wallets::kLimbo}) {
          const fs::path dir = Wallet(w) / f;
          fs::create_directories(dir);
          for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
        }
      }
      for (const auto& c : coins) {
        const auto data = c.GetData();
        const int fd = ::open((bank / c.GetIntName()).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()) ||
            ::close(fd) != 0) {
          Die("stage a coin");
        }
      }
      staged = true;
      if (!AsMade()) Die("staging left the wallets other than made");
    }
    Flush(root);
  }

  // "W"'s "Bank" holds exactly the coins' files, every other folder that an
  // operation here fills is empty.
  bool AsMade() const {
    auto names = List(Wallet("W") / wallets::kBank);
    std::sort(names.begin(), names.end());
    if (names != bankNames) return false;
    for (const char* w : {"W", "R"}) {
      for (const char* f : {wallets::kBank, wallets::kFracked, wallets::kSent, wallets::kLimbo}) {
        if (std::string(w) == "W" && std::string(f) == wallets::kBank) continue;
        if (!fs::is_empty(Wallet(w) / f)) return false;
      }
    }
    return true;
  }

  // The zlib level whose members are as long as those of the wallet's zip
  // writer: the floor compresses as hard as the wallet does.
  int LevelOfTheWalletsZip() const {
    auto zipped = coinzip::ZipCoins(kCtx, std::span(coins).first(1), "zipped");
    if (!zipped) Die("zip");
    // The local header's compressed size field.
    const auto& z = *zipped;
    const uint32_t packed = z[18] | (z[19] << 8) | (z[20] << 16) | (static_cast<uint32_t>(z[21]) << 24);
    for (int level : {6, 9, 1, 2, 3, 4, 5, 7, 8}) {
      BareZip bare(level);
      bare.Add(zipNames[0], coins[0].GetData());
      if (bare.LastPacked() == packed) return level;
    }
    Die("no zlib level gives the wallet's member size");
  }
};

World& TheWorld() {
  static World w;
  return w;
}

// --- the operations, as their task bodies run them ---

void ExportOp(const char* type) {
  const auto lock = wallets::LockWallet("W");
  auto wallet = wallets::Load(kCtx, "W", true);
  if (!wallet) Die("load");
  auto out = exporter::New(nullptr).Export(kCtx, *wallet, kAmount, "bench", TheWorld().out, type);
  if (!out) Die("export: " + out.error().Text());
}

void BackupOp() {
  const auto lock = wallets::LockWallet("W");
  auto wallet = wallets::Load(kCtx, "W", true);
  if (!wallet) Die("load");
  auto out = backup::New(nullptr, nullptr).Run(kCtx, *wallet, TheWorld().out, "bench");
  if (!out || out->TotalCoins != kAmount) Die("backup");
}

void TransferOp() {
  const auto lock = wallets::LockWallets("W", "R");
  auto src = wallets::Load(kCtx, "W", true);
  auto dst = wallets::Load(kCtx, "R", true);
  if (!src || !dst) Die("load");
  auto out = transfer::New(nullptr).Run(kCtx, *src, *dst, kAmount, "bench");
  if (!out || out->Amount != kAmount) Die("transfer");
}

// --- their floors ---

// List and read every coin of "Bank".
std::vector<std::vector<uint8_t>> ReadBank(const fs::path& bank, std::vector<std::string>& names) {
  names = List(bank);
  std::sort(names.begin(), names.end());
  std::vector<std::vector<uint8_t>> files;
  files.reserve(names.size());
  for (const auto& n : names) files.push_back(ReadWhole(bank / n));
  return files;
}

// Every file renamed into another folder, never over a file.
void RenameAll(const fs::path& from, const fs::path& to, const std::vector<std::string>& names) {
  for (const auto& n : names) {
    if (::renameat2(AT_FDCWD, (from / n).c_str(), AT_FDCWD, (to / n).c_str(), RENAME_NOREPLACE) != 0) Die("rename");
  }
}

std::vector<uint8_t> ZipOf(const std::vector<std::string>& members, const std::vector<std::vector<uint8_t>>& files) {
  BareZip zip(TheWorld().zipLevel);
  for (size_t k = 0; k < files.size(); ++k) zip.Add(members[k], files[k]);
  return zip.Finish();
}

void ExportFloor(bool zip) {
  const World& w = TheWorld();
  const fs::path wallet = w.Wallet("W");
  std::vector<std::string> names;
  const auto files = ReadBank(wallet / wallets::kBank, names);
  std::vector<uint8_t> content;
  if (zip) {
    content = ZipOf(w.zipNames, files);
  } else {
    content.assign(files[0].begin(), files[0].begin() + brisel::kHeaderSize);
    content[6] = static_cast<uint8_t>(files.size() >> 8);
    content[7] = static_cast<uint8_t>(files.size());
    for (const auto& f : files) content.insert(content.end(), f.begin() + brisel::kHeaderSize, f.end());
  }
  WriteNew(w.out / (zip ? "floor.zip" : "floor.bin"), content);
  // The coins leave for "Sent" once the file is on disk, and their new
  // names are flushed before the booking.
  RenameAll(wallet / wallets::kBank, wallet / wallets::kSent, names);
  Flush(wallet);
  Book(wallet, names, "Export");
}

void BackupFloor() {
  const World& w = TheWorld();
  std::vector<std::string> names;
  const auto files = ReadBank(w.Wallet("W") / wallets::kBank, names);
  WriteNew(w.out / "floor-backup.zip", ZipOf(w.backupNames, files));
}

void TransferFloor() {
  const World& w = TheWorld();
  // In name order, as the wallet lists its folders and picks its coins.
  auto names = List(w.Wallet("W") / wallets::kBank);
  std::sort(names.begin(), names.end());
  RenameAll(w.Wallet("W") / wallets::kBank, w.Wallet("R") / wallets::kBank, names);
  Book(w.Wallet("W"), names, "Transfer.Out");
  Book(w.Wallet("R"), names, "Transfer.In");
}

// --- the pairs ---

void Pair(benchmark::State& state, const std::function<void()>& op, const std::function<void()>& floor) {
  World& w = TheWorld();
  std::vector<double> opSeconds, floorSeconds, ratios;
  double opPeak = 0, floorPeak = 0;
  for (auto _ : state) {
    Run o, f;
    // Even iterations run the operation first, odd ones the floor.
    for (int k = 0; k < 2; ++k) {
      const bool theOp = (k == 0) == (opSeconds.size() % 2 == 0);
      w.Stage();
      (theOp ? o : f) = Measure(theOp ? op : floor);
    }
    state.SetIterationTime(o.seconds);
    opSeconds.push_back(o.seconds);
    floorSeconds.push_back(f.seconds);
    ratios.push_back(f.seconds > 0 ? o.seconds / f.seconds : 0);
    opPeak = std::max(opPeak, o.peakMiB);
    floorPeak = std::max(floorPeak, f.peakMiB);
  }
  state.counters["op_ms"] = Median(opSeconds) * 1000;
  state.counters["floor_ms"] = Median(floorSeconds) * 1000;
  state.counters["ratio"] = Median(ratios);
  state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
  state.counters["peak_MiB"] = opPeak;
  state.counters["floor_peak_MiB"] = floorPeak;
}

void BM_ExportBin10000(benchmark::State& s) { Pair(s, [] { ExportOp(exporter::kTypeBin); }, [] { ExportFloor(false); }); }
void BM_ExportZip10000(benchmark::State& s) { Pair(s, [] { ExportOp(exporter::kTypeZip); }, [] { ExportFloor(true); }); }
void BM_Backup10000(benchmark::State& s) { Pair(s, BackupOp, BackupFloor); }
void BM_Transfer10000(benchmark::State& s) { Pair(s, TransferOp, TransferFloor); }

BENCHMARK(BM_ExportBin10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kIterations);
BENCHMARK(BM_ExportZip10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kIterations);
BENCHMARK(BM_Backup10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kIterations);
BENCHMARK(BM_Transfer10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kIterations);

}  // namespace

BENCHMARK_MAIN();
