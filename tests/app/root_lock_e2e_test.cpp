// One wallet process per root folder, through the real executable: a second
// start on a root folder that a running process holds ends at once and
// changes nothing; a killed process keeps no one out; two root folders run
// side by side.
#include <sys/stat.h>

#include <map>

#include "internal/files/folder_lock.h"
#include "tests/app/main_road.h"
#include "tests/ui/display.h"

// Last, and this file in a unit of its own: Xlib's macros (None, Status,
// Bool) would change the code of any header after it.
#include <X11/Xlib.h>

namespace bd::app::testing {

namespace {

// Every entry under a folder, links not followed: its kind, mode, size,
// modification time and, for a file, its bytes.
std::map<std::string, std::string> Tree(const fs::path& top) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st{};
    if (::lstat(it->path().c_str(), &st) != 0) {
      tree[it->path().string()] = "gone while listed";
      continue;
    }
    std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                       std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) what += " " + ReadFile(it->path());
    tree[it->path().string()] = what;
  }
  if (ec) tree[top.string()] = "unreadable: " + ec.message();
  return tree;
}

std::string InUseLine(const fs::path& root) {
  return "Another wallet process is using the root folder " + root.string() + "; this one ends without changing it\n";
}

// How long a second start is given to end on its own. It ends without
// waiting for anything, however busy the machine; one that waited for the
// lock would wait forever, since the lock is held until the test ends.
constexpr auto kEndsOnItsOwn = 120s;

// Waits until the process is stopped by a signal: from then on it changes
// nothing until it goes on.
bool Stopped(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'T') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A window-mode start without a display to show a box on: a test never
// waits for a user to close one.
const std::vector<std::string> kNoDisplay{"DISPLAY=", "WAYLAND_DISPLAY="};

// Whether a top window of the display bears the title. No window manager
// runs on the tests' display: every top window is a child of the root.
bool ShowsWindowTitled(const std::string& title) {
  ::Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  bool found = false;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &n) != 0) {
    for (unsigned i = 0; i < n && !found; ++i) {
      char* name = nullptr;
      if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
        found = title == name;
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
  }
  XCloseDisplay(display);
  return found;
}

class OneProcessPerRoot : public MainRoad {};

TEST_F(OneProcessPerRoot, ASecondStartOnTheSameHomeEndsAtOnceAndChangesNothing) {
  Give("Main", 7100, 3, 1);
  const json record = Wallet("Main");
  // The first is held still, so that every byte under the root folder, its
  // log included, can be compared; it keeps its lock meanwhile.
  const pid_t first = wallet_->Pid();
  ASSERT_EQ(::kill(first, SIGSTOP), 0);
  ASSERT_TRUE(Stopped(first));
  const auto before = Tree(root_);
  ASSERT_TRUE(before.contains((root_ / ".lock").string()));
  ASSERT_TRUE(before.contains((root_ / "main.log").string()));

  // The same root folder through each name and mode that selects it.
  const std::vector<std::pair<std::string, std::vector<std::string>>> seconds{
      {"brisel_desktop_cli", {"-cli"}}, {"brisel_desktop", {}}, {"z6_admin", {"-cli"}}};
  for (const auto& [edition, mode] : seconds) {
    SCOPED_TRACE(edition + (mode.empty() ? " in window mode" : " -cli"));
    std::vector<std::string> args = mode;
    const int port = FreePort();
    for (const std::string& a : {std::string("-cliport"), std::to_string(port), std::string("-home"),
                                 home_.path().string()}) {
      args.push_back(a);
    }
    Process second(edition, args, kNoDisplay);
    EXPECT_EQ(second.Wait(kEndsOnItsOwn), 1);
    EXPECT_EQ(second.Err(), InUseLine(root_));
    EXPECT_EQ(second.Out(), "");
    EXPECT_EQ(Tree(root_), before);
  }

  ASSERT_EQ(::kill(first, SIGCONT), 0);
  EXPECT_TRUE(wallet_->Running());
  EXPECT_EQ(Wallet("Main"), record) << "the first still answers";
}

TEST_F(OneProcessPerRoot, AKilledProcessKeepsNoOneOut) {
  const auto coins = Give("Main", 7200, 3, 1);
  const json record = Wallet("Main");
  ASSERT_EQ(Coins("Bank").size(), 3u);
  wallet_->Kill();  // SIGKILL: no exit handler runs
  ASSERT_NO_FATAL_FAILURE(StartWallet());
  EXPECT_EQ(Wallet("Main"), record);
  std::vector<uint32_t> given, listed;
  for (const auto& c : coins) given.push_back(c.sn);
  for (const auto& c : Coins("Bank")) listed.push_back(c.sn);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, given);
}

TEST_F(OneProcessPerRoot, TwoHomesRunSideBySide) {
  TempDir otherHome;
  WritePrivateList(otherHome.path() / "brisel_desktop", net_->Addresses());
  int port = 0;
  const auto other = StartServing("brisel_desktop_cli", otherHome.path(), port);
  ASSERT_TRUE(other->Running()) << other->Out() << other->Err();
  EXPECT_TRUE(ListensOn(other->Pid(), port));
  EXPECT_TRUE(wallet_->Running());
  EXPECT_EQ(Wallet("Main")["balance"], 0.0);
  httplib::Client client("127.0.0.1", port);
  const json wallets = ParseAnswer(client.Get("/api/v1/wallets"));
  EXPECT_EQ(wallets["status"], "success") << wallets.dump();
}

// Whatever process holds a root folder, every edition and mode that selects
// it refuses it: here the test holds the lock of each edition's root folder
// itself, and nothing under the home folder may change.
TEST(RootFolderLock, EveryEditionAndModeTakesTheLockOnItsRootFolder) {
  const std::vector<std::pair<std::string, std::string>> editions{
      {"brisel_desktop", "brisel_desktop"},   {"brisel_desktop_cli", "brisel_desktop"},
      {"z6_admin", "brisel_desktop"},         {"dorvan_stable_token", "dorvan_stable_token"},
      {"lumvo_manager", "lumvo_manager"},     {"fenwy_chat", "fenwy_chats"},
      {"pelko_anonymous", "pelko_chat"}};
  for (const auto& [edition, folder] : editions) {
    for (const bool cli : {true, false}) {
      SCOPED_TRACE(edition + (cli ? " -cli" : " in window mode"));
      TempDir home;
      const fs::path root = home.path() / folder;
      fs::create_directories(root);
      auto held = files::FolderLock::TryTake(root, ".lock");
      ASSERT_TRUE(held && *held);
      const auto before = Tree(home.path());
      std::vector<std::string> args{"-cliport", std::to_string(FreePort()), "-home", home.path().string()};
      if (cli) args.insert(args.begin(), "-cli");
      Process second(edition, args, kNoDisplay);
      EXPECT_EQ(second.Wait(kEndsOnItsOwn), 1);
      EXPECT_EQ(second.Err(), InUseLine(root));
      EXPECT_EQ(Tree(home.path()), before);
    }
  }
}

// With a display, the window mode shows the line in a message box too,
// which waits for the user as the program ends.
TEST(RootFolderLock, InWindowModeTheLineShowsInAMessageBox) {
  BD_REQUIRE_DISPLAY();
  TempDir home;
  const fs::path root = home.path() / "brisel_desktop";
  fs::create_directories(root);
  auto held = files::FolderLock::TryTake(root, ".lock");
  ASSERT_TRUE(held && *held);
  const auto before = Tree(home.path());
  Process second("brisel_desktop", {"-home", home.path().string()});
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!ShowsWindowTitled("Alert") && second.Running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(ShowsWindowTitled("Alert")) << second.Err();
  EXPECT_TRUE(second.Running()) << "the box is open until the user closes it";
  EXPECT_EQ(second.Err().rfind(InUseLine(root), 0), 0u) << second.Err();
  second.Kill();
  EXPECT_EQ(Tree(home.path()), before);
}

}  // namespace
}  // namespace bd::app::testing
