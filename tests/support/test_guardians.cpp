/*
 * Runs one HTTPS server per guardian, each with its own listener thread, and lets a test change
 * the answers while requests are under way. The setters write a Guardian's fields under its mutex;
 * Answer, on the HTTP library's threads, copies them under the same mutex and then builds the
 * response. Delays and trickled bodies wait on a condition variable instead of sleeping, so that
 * Stop can cut them short. Stop must join the listener threads before the guardians are destroyed,
 * because the handlers hold raw pointers to them.
 */
#include "tests/support/test_guardians.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <optional>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "tests/support/running_servers.h"

namespace bd::testnet {

namespace {

struct Guardian {
  std::unique_ptr<httplib::SSLServer> https;
  std::thread thread;
  uint16_t port = 0;

  // Guards stopped, lists, status, delay and trickle; requests is atomic and is read without it.
  mutable std::mutex mu;
  std::condition_variable stopping;  // ends a delay early when the test is over
  bool stopped = false;
  std::map<uint16_t, std::string> lists;
  int status = 0;
  std::chrono::milliseconds delay{0};
  std::chrono::milliseconds trickle{0};
  std::atomic<int> requests{0};

  void Answer(const httplib::Request& req, httplib::Response& res) {
    // Counted before the delay, so a request that is still being held back already shows in
    // Requests.
    ++requests;
    int forced;
    std::chrono::milliseconds interval;
    std::optional<std::string> list;
    {
      std::unique_lock lock(mu);
      // The wait releases mu, so setters are not blocked meanwhile. Status, trickle and list are
      // read after it and reflect changes made during the delay.
      stopping.wait_for(lock, delay, [this] { return stopped; });
      forced = status;
      interval = trickle;
      // The route's pattern lets through one to five digits only, so stoi can neither fail nor
      // overflow.
      const auto id = static_cast<uint16_t>(std::stoi(req.matches[1]));
      if (auto it = lists.find(id); it != lists.end()) list = it->second;
    }
    // A forced status wins over the list, and over the 404 for a coin without one.
    if (forced != 0) {
      res.status = forced;
      return;
    }
    if (!list) {
      res.status = 404;
      return;
    }
    res.status = 200;
    if (interval.count() == 0) {
      res.set_content(*list, "text/plain");
      return;
    }
    // The provider runs after Answer has returned, so it owns copies of the text and the interval.
    // offset is the number of body bytes sent so far: a list of 3 bytes at 100 ms takes about 300
    // ms, and the call with offset 3 ends the body.
    res.set_chunked_content_provider("text/plain", [this, text = *list, interval](size_t offset, httplib::DataSink& sink) {
      if (offset >= text.size()) {
        sink.done();
        return true;
      }
      std::unique_lock lock(mu);
      // Returning false breaks the response off, so a trickle does not hold up Stop.
      if (stopping.wait_for(lock, interval, [this] { return stopped; })) return false;
      return sink.write(text.data() + offset, 1);
    });
  }
};

}  // namespace

struct TestGuardians::Impl {
  RunningServer running{"the test guardians (testnet::TestGuardians)"};
  std::vector<std::unique_ptr<Guardian>> guardians;
};

TestGuardians::TestGuardians(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TestGuardians::~TestGuardians() { Stop(); }

perror::Result<std::unique_ptr<TestGuardians>> TestGuardians::Start(int count, const TlsFiles& tls) {
  std::unique_ptr<TestGuardians> all(new TestGuardians(std::make_unique<Impl>()));
  for (int i = 0; i < count; ++i) {
    auto g = std::make_unique<Guardian>();
    g->https = std::make_unique<httplib::SSLServer>(tls.certFile.c_str(), tls.keyFile.c_str());
    if (!g->https->is_valid()) return perror::FailPlain("a test guardian cannot load its certificate");
    // The Guardian lives on the heap, so this pointer stays good when g is moved into the vector.
    Guardian* raw = g.get();
    g->https->Get(R"(/coin(\d{1,5})\.txt)",
                  [raw](const httplib::Request& rq, httplib::Response& rs) { raw->Answer(rq, rs); });
    // Binding before the thread starts makes the port known here and lets a bind failure be
    // returned to the caller.
    const int port = g->https->bind_to_any_port("127.0.0.1");
    if (port <= 0) return perror::FailPlain("a test guardian cannot bind");
    g->port = static_cast<uint16_t>(port);
    g->thread = std::thread([raw] { raw->https->listen_after_bind(); });
    // A stop that came before the listener ran would be lost.
    while (!g->https->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    all->impl_->guardians.push_back(std::move(g));
  }
  return all;
}

std::vector<std::string> TestGuardians::Hosts() const {
  std::vector<std::string> hosts;
  for (const auto& g : impl_->guardians) hosts.push_back("127.0.0.1:" + std::to_string(g->port));
  return hosts;
}

void TestGuardians::Serve(int g, uint16_t coinID, std::string list) {
  // at() throws for an index outside the started guardians; the other setters and Requests do the
  // same.
  std::lock_guard lock(impl_->guardians.at(g)->mu);
  impl_->guardians.at(g)->lists[coinID] = std::move(list);
}

void TestGuardians::SetStatus(int g, int status) {
  std::lock_guard lock(impl_->guardians.at(g)->mu);
  impl_->guardians.at(g)->status = status;
}

void TestGuardians::SetDelay(int g, std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->guardians.at(g)->mu);
  impl_->guardians.at(g)->delay = delay;
}

void TestGuardians::SetTrickle(int g, std::chrono::milliseconds interval) {
  std::lock_guard lock(impl_->guardians.at(g)->mu);
  impl_->guardians.at(g)->trickle = interval;
}

int TestGuardians::Requests(int g) const { return impl_->guardians.at(g)->requests.load(); }

void TestGuardians::Stop() {
  if (!impl_) return;
  for (auto& g : impl_->guardians) {
    {
      std::lock_guard lock(g->mu);
      // Set under mu, so a handler cannot test the flag, miss the notification and then wait out
      // its full delay.
      g->stopped = true;
    }
    g->stopping.notify_all();
    g->https->stop();
    // The thread ends when listen_after_bind returns; only after that may clear() destroy the
    // Guardian.
    if (g->thread.joinable()) g->thread.join();
  }
  impl_->guardians.clear();
  impl_->running.Stopped();
}

std::string GuardianListText(const std::vector<std::string>& primary, const std::vector<std::string>& backup) {
  std::string text;
  for (size_t i = 0; i < primary.size(); ++i) text += primary[i] + " " + std::to_string(i) + "-0-0-P\n";
  // An empty backup is skipped but keeps its index: backup {"", "C"} yields the single line "C
  // 1-0-0-M".
  for (size_t i = 0; i < backup.size(); ++i) {
    if (!backup[i].empty()) text += backup[i] + " " + std::to_string(i) + "-0-0-M\n";
  }
  return text;
}

}  // namespace bd::testnet
