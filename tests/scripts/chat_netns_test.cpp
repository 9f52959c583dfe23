#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/wallet_process.h"

extern char** environ;

// The chat tests' network namespace (tests/support/chat_netns.sh), made by
// root, by a user who is not root, and nowhere at all.
namespace bd::scripts {
namespace {

namespace fs = std::filesystem;

struct Ran {
  int status = -1;
  std::string out, err;
};

bool Executable(const char* path) { return ::access(path, X_OK) == 0; }

// The first of the programs that exists.
std::string Find(std::initializer_list<const char*> paths) {
  for (const char* p : paths) {
    if (Executable(p)) return p;
  }
  return {};
}

// A folder that every user may read, with a copy of the script in it.
class ChatNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "bd-chat-netns-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::copy_file(BD_CHAT_NETNS, Script());
    fs::permissions(Script(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path Script() const { return dir_ / "chat_netns.sh"; }

  // Runs `prefix... bash chat_netns.sh args...` in this environment with
  // the variables `env` ("NAME=value") set.
  Ran Run(const std::vector<std::string>& prefix, const std::vector<std::string>& args,
          const std::vector<std::string>& env = {}) {
    std::vector<std::string> words = prefix;
    words.push_back("/bin/bash");
    words.push_back(Script().string());
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> vars = env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string v = *e;
      bool replaced = false;
      for (const auto& mine : env) replaced = replaced || v.rfind(mine.substr(0, mine.find('=') + 1), 0) == 0;
      if (!replaced) vars.push_back(v);
    }
    std::vector<char*> argv, envp;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    const fs::path out = dir_ / "out", err = dir_ / "err";
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(o, STDOUT_FILENO);
      ::dup2(e, STDERR_FILENO);
      ::chdir("/");
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    Ran ran;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) ran.status = WEXITSTATUS(status);
    ran.out = app::testing::ReadFile(out);
    ran.err = app::testing::ReadFile(err);
    return ran;
  }

  // What makes a root test's command run as the user nobody; empty when the
  // test runs as another user already.
  std::vector<std::string> AsUnprivileged() {
    if (::geteuid() != 0) return {};
    if (auto setpriv = Find({"/usr/bin/setpriv", "/bin/setpriv"}); !setpriv.empty()) {
      return {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    }
    if (auto runuser = Find({"/usr/sbin/runuser", "/sbin/runuser"}); !runuser.empty()) {
      return {runuser, "-u", "nobody", "--"};
    }
    return {"none"};
  }

  fs::path dir_;
};

constexpr const char* kNoNamespace = "chat_netns: no network namespace can be made here";

// The machine's own settings that the namespace's commands change there.
std::string MachinePortSettings() {
  return app::testing::ReadFile("/proc/sys/net/ipv4/ip_local_port_range") + "reserved: " +
         app::testing::ReadFile("/proc/sys/net/ipv4/ip_local_reserved_ports");
}

// What the command sees: its user, the namespace's interfaces, the seeds'
// address through the namespace's DNS.
constexpr const char* kLook =
    "echo \"user $(id -u) netns ${CHAT_NETNS:-no}\"; "
    "ip -o link show | cut -d: -f2 | tr -d ' '; "
    "getent hosts chatseed1.brisel.invalid | tr -s ' ' ' '; "
    "exit 7";

TEST_F(ChatNetnsTest, AUserWhoIsNotRootGetsTheNamespaceToo) {
  const auto prefix = AsUnprivileged();
  if (prefix == std::vector<std::string>{"none"}) GTEST_SKIP() << "neither setpriv nor runuser is installed";
  const Ran ran = Run(prefix, {"--", "/bin/bash", "-c", kLook});
  if (ran.err.find(kNoNamespace) != std::string::npos) GTEST_SKIP() << ran.err;
  // Root in its own user namespace only, where the loopback interface is
  // the only one; the command's status is the script's.
  EXPECT_EQ(ran.status, 7) << ran.err;
  EXPECT_EQ(ran.out, "user 0 netns 1\nlo\n127.0.0.1 chatseed1.brisel.invalid\n") << ran.err;
}

TEST_F(ChatNetnsTest, RootGetsTheNamespace) {
  if (::geteuid() != 0) GTEST_SKIP() << "the test runs as a user who is not root";
  const Ran ran = Run({}, {"--", "/bin/bash", "-c", kLook});
  if (ran.err.find(kNoNamespace) != std::string::npos) GTEST_SKIP() << ran.err;
  EXPECT_EQ(ran.status, 7) << ran.err;
  EXPECT_EQ(ran.out, "user 0 netns 1\nlo\n127.0.0.1 chatseed1.brisel.invalid\n") << ran.err;
}

// The kernel gives an outgoing connection a published server's port as its
// own only if the port is not reserved: with the namespace's range narrowed
// to the servers' ports, a connection to the DNS gets no port at all, and
// with one more port it gets that one.
TEST_F(ChatNetnsTest, NoConnectionTakesAPublishedServersPort) {
  std::ofstream servers(dir_ / "servers");
  for (int i = 0; i < 25; ++i) servers << "127.0.0.1:" << 40000 + i << " " << 40025 + i << "\n";
  servers.close();
  const std::string connect =
      "connect() { echo \"$1\" >/proc/sys/net/ipv4/ip_local_port_range || return; "
      "if (exec 3<>/dev/tcp/127.0.0.1/53) 2>/dev/null; then echo \"$1: connected\"; else echo \"$1: no port\"; fi; }; "
      "connect '40000 40049'; connect '40049 40050'";
  const std::string machine = MachinePortSettings();
  const Ran ran = Run({}, {"--servers", (dir_ / "servers").string(), "--", "/bin/bash", "-c", connect});
  EXPECT_EQ(MachinePortSettings(), machine);
  if (ran.err.find(kNoNamespace) != std::string::npos) GTEST_SKIP() << ran.err;
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, "40000 40049: no port\n40049 40050: connected\n") << ran.err;
}

// Where no namespace can be made (here: unshare refuses every one), the
// script says why and runs nothing, with a status of its own, so that a test
// skips instead of failing for the machine's sake, and the command never
// changes the machine's own settings.
TEST_F(ChatNetnsTest, WithoutNamespacesNothingRuns) {
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "unshare") << "#!/bin/sh\necho 'unshare: unshare failed: Operation not permitted' >&2\nexit 1\n";
  fs::permissions(bin / "unshare", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const char* path = std::getenv("PATH");
  const fs::path ran_here = dir_ / "the command ran";
  const Ran ran = Run({}, {"--", "/bin/bash", "-c", "touch \"$0\"; echo ran; exit 5", ran_here.string()},
                      {"PATH=" + bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"), "CHAT_NETNS=1"});
  EXPECT_EQ(ran.status, 77) << ran.err;
  EXPECT_EQ(ran.err.rfind(kNoNamespace, 0), 0u) << ran.err;
  EXPECT_NE(ran.err.find("unshare --user --map-root-user --net --mount failed"), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find("/bin/bash is not run"), std::string::npos) << ran.err;
  if (::geteuid() == 0) {
    EXPECT_NE(ran.err.find("unshare --net --mount failed; "), std::string::npos) << ran.err;
  }
  EXPECT_EQ(ran.out, "");
  EXPECT_FALSE(fs::exists(ran_here));
}

// The stage that changes the namespace's settings runs only in a network
// namespace other than the one it was started from: told by a stray
// environment that it is inside while it is not, it changes nothing and
// runs nothing.
TEST_F(ChatNetnsTest, TheInsideStageRefusesTheNamespaceItStartedIn) {
  const std::string own = fs::read_symlink("/proc/self/ns/net").string();
  const fs::path ran_here = dir_ / "the command ran";
  const std::string machine = MachinePortSettings();
  for (const std::string& outside : {std::string(), own}) {
    const Ran ran = Run({}, {"--", "/bin/bash", "-c", "touch \"$0\"", ran_here.string()},
                        {"CHAT_NETNS_STAGE=inside", "CHAT_NETNS_OUTSIDE=" + outside});
    EXPECT_EQ(ran.status, 2) << outside << ": " << ran.err;
    EXPECT_NE(ran.err.find("chat_netns: not inside a network namespace of its own"), std::string::npos) << ran.err;
    EXPECT_FALSE(fs::exists(ran_here)) << outside;
  }
  EXPECT_EQ(MachinePortSettings(), machine);
}

}  // namespace
}  // namespace bd::scripts
