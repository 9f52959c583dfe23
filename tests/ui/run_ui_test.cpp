#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/config/config.h"
#include "internal/core/core.h"
#include "internal/ui/browser_data.h"
#include "internal/ui/ui.h"

// The window mode's own logic, with a window that needs no display: its
// message loop runs the dispatched functions until the window is closed.
namespace bd::ui {
namespace {

// What the fake window was asked to do, in order; it outlives the window.
struct Journal {
  std::mutex mu;
  std::vector<std::string> calls;
  guiabi::WindowOptions options;
  void* handle_while_running = nullptr;

  void Add(std::string call) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
  }
};

class FakeWindow final : public guiabi::Window {
 public:
  FakeWindow(std::shared_ptr<Journal> journal, std::function<void(FakeWindow&)> on_run)
      : journal_(std::move(journal)), on_run_(std::move(on_run)) {}

  void SetTitle(const std::string& title) override { journal_->Add("title " + title); }
  void SetSize(int width, int height) override {
    journal_->Add("size " + std::to_string(width) + "x" + std::to_string(height));
  }
  void Navigate(const std::string& url) override { journal_->Add("navigate " + url); }
  void* NativeHandle() const override { return const_cast<FakeWindow*>(this); }

  void Run() override {
    journal_->handle_while_running = core::wh.load();
    if (on_run_) on_run_(*this);
    std::unique_lock lock(mu_);
    while (!closed_) {
      cv_.wait(lock, [&] { return !queue_.empty(); });
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      fn();
      lock.lock();
    }
  }
  void Dispatch(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
    cv_.notify_one();
  }
  // The user closes the window, after everything dispatched before.
  void Close() {
    Dispatch([this] { closed_ = true; });
  }

 private:
  std::shared_ptr<Journal> journal_;
  std::function<void(FakeWindow&)> on_run_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool closed_ = false;  // written and read by the loop's thread
};

class RunUITest : public ::testing::Test {
 protected:
  void TearDown() override {
    config::IS_CHAT = false;
    config::IS_FENWY_CHAT = false;
    config::COIN_ID = 4;
  }

  // A host whose window runs `on_run` when its loop starts.
  UIHost Host(std::function<void(FakeWindow&)> on_run) {
    UIHost host;
    host.create = [journal = journal_, on_run](const guiabi::WindowOptions& options)
        -> perror::Result<std::unique_ptr<guiabi::Window>> {
      journal->options = options;
      return std::make_unique<FakeWindow>(journal, on_run);
    };
    host.alert = [journal = journal_](const std::string& title, const std::string& text) {
      journal->Add("alert " + title + ": " + text);
    };
    return host;
  }

  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
};

TEST_F(RunUITest, OpensTheDesktopPageAndResizesFromOtherThreads) {
  config::COIN_ID = 6;
  std::thread api;
  auto host = Host([&api](FakeWindow& window) {
    // Requests of the page, on a thread of the API server.
    api = std::thread([&window] {
      Resize(800, 600);
      Resize(0, 0);
      Resize(0, 600);
      window.Close();
    });
  });
  EXPECT_EQ(RunUI(host, "", 1, 3094), 0);
  api.join();

  EXPECT_EQ(journal_->options.width, 1024);
  EXPECT_EQ(journal_->options.height, 798);
  EXPECT_TRUE(journal_->options.devtools);
  EXPECT_EQ(journal_->options.data_dir, BrowserDataDir());
  EXPECT_EQ(journal_->calls, (std::vector<std::string>{
                                 "title Brisel Desktop 24.01.23",
                                 "size 556x900",
                                 "navigate http://localhost:3094/index.html?coin_id=6",
                                 "size 800x600",
                                 "size 556x900",
                                 "size 0x600",
                             }));
  // The dialogs' owner was the window while it ran, and is gone with it.
  EXPECT_NE(journal_->handle_while_running, nullptr);
  EXPECT_EQ(core::wh.load(), nullptr);
}

TEST_F(RunUITest, ChatEditionsOpenTheLocalPage) {
  config::IS_CHAT = true;
  config::IS_FENWY_CHAT = true;
  auto host = Host([](FakeWindow& window) { window.Close(); });
  EXPECT_EQ(RunUI(host, "/opt/fenwy/index.html", 0, 0), 0);
  EXPECT_EQ(journal_->calls, (std::vector<std::string>{
                                 "title Fenwy Chats 24.01.23",
                                 "size 1024x798",
                                 "navigate file:///opt/fenwy/index.html",
                             }));
}

TEST_F(RunUITest, WithoutAWindowResizeDoesNothing) {
  Resize(800, 600);  // no window yet (or cli mode): must simply return
  auto host = Host([](FakeWindow& window) { window.Close(); });
  EXPECT_EQ(RunUI(host, "", 1, 3094), 0);
  Resize(800, 600);  // the window has gone
  EXPECT_EQ(journal_->calls.size(), 3u);
}

TEST_F(RunUITest, ABrowserThatCannotStartShowsTheMessageAndEndsWithZero) {
  UIHost host = Host(nullptr);
  host.create = [](const guiabi::WindowOptions&) -> perror::Result<std::unique_ptr<guiabi::Window>> {
    return perror::FailPlain("no browser here");
  };
  EXPECT_EQ(RunUI(host, "", 1, 3094), 0);
  EXPECT_EQ(journal_->calls,
            (std::vector<std::string>{"alert Alert: can't load webview2,please install webveiw2 runtime"}));
  EXPECT_EQ(core::wh.load(), nullptr);
  Resize(800, 600);
}

}  // namespace
}  // namespace bd::ui
