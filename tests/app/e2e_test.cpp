// End-to-end tests: the real executable, started through its edition names
// with -cli -cliport PORT -home TMPDIR, driven over HTTP like the page does,
// against the local test network.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tests/app/wallet_process.h"
#include "tests/support/connection_burst.h"
#include "tests/support/raw_exchange.h"
#include "tests/support/testnet.h"

namespace bd::app::testing {

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Each of these runs ends with status 0, but on different streams: the version goes to standard
// output, the usage to standard error.
TEST(Program, VersionAndHelp) {
  Process version("brisel_desktop_cli", {"-version"});
  EXPECT_EQ(version.Wait(), 0);
  EXPECT_EQ(version.Out(), "24.01.23\n");

  // version wins over help.
  Process both("fenwy_chat", {"--help", "--version"});
  EXPECT_EQ(both.Wait(), 0);
  EXPECT_EQ(both.Out(), "24.01.23\n");
  EXPECT_EQ(both.Err(), "");

  // The heading names the program by the full path it was started from, not by its base name.
  // `rfind(text, 0)` can match only at position 0, so a result of 0 means that the output starts
  // with the text.
  Process help("z6_admin", {"-help"});
  EXPECT_EQ(help.Wait(), 0);
  EXPECT_EQ(help.Out(), "");
  const std::string usage = help.Err();
  EXPECT_EQ(usage.rfind("Usage of " + (ProgramDir() / "z6_admin").string() + ":\n", 0), 0u) << usage;
  EXPECT_NE(usage.find("  -cliport string\n    \tListen a specific port (works in CLI mode only)\n"), std::string::npos);

  // For -h the parser returns an outcome of its own, AskedHelp, instead of setting the help flag;
  // the process still has to print the usage and end with 0.
  Process h("brisel_desktop", {"-h"});
  EXPECT_EQ(h.Wait(), 0);
  EXPECT_NE(h.Err().find("Usage of "), std::string::npos);
}

// Status 2 is for a command line that cannot be parsed; failures after parsing, such as a missing
// home folder, end with 1.
TEST(Program, MalformedCommandLineEndsWithStatus2) {
  Process bad("brisel_desktop", {"-cli", "-nope"});
  EXPECT_EQ(bad.Wait(), 2);
  const std::string err = bad.Err();
  EXPECT_EQ(err.rfind("flag provided but not defined: -nope\nUsage of ", 0), 0u) << err;
  // -cliport is the last word, so there is no value for it to take.
  Process missing("brisel_desktop", {"-cliport"});
  EXPECT_EQ(missing.Wait(), 2);
}

TEST(Program, MissingHomeFolderIsOneJSONLine) {
  TempDir tmp;
  const fs::path home = tmp.path() / "does-not-exist";
  Process p("brisel_desktop_cli", {"-cli", "-cliport", std::to_string(FreePort()), "-home", home.string()});
  EXPECT_EQ(p.Wait(), 1);
  const std::string out = p.Out();
  // This has to stop the test on a mismatch, because the parse below takes the whole output as one
  // JSON document and throws on anything else.
  ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  auto j = json::parse(out);
  EXPECT_EQ(j["code"], 4100);
  EXPECT_EQ(j["message"].get<std::string>().rfind("Internal Error: ", 0), 0u);
  EXPECT_TRUE(j["details"].is_null());
  // The program must refuse a home folder that is missing and not create it.
  EXPECT_FALSE(fs::exists(home));
}

TEST(Program, StartUpFailureInCliModeEndsWithStatus1) {
  // The Lumvo edition (any other name) keeps its root folder "lumvo_manager".
  TempDir home;
  std::vector<std::string> servers;
  // One address short of the 25 that the settings demand. Nothing has to listen on these ports,
  // since the failure expected is about the count.
  for (int i = 0; i < 24; ++i) servers.push_back("127.0.0.1:" + std::to_string(FreePort()));
  WritePrivateList(home.path() / "lumvo_manager", servers);
  Process p("lumvo_manager", {"-cli", "-cliport", std::to_string(FreePort()), "-home", home.path().string()});
  EXPECT_EQ(p.Wait(), 1);
  // Only the last line is compared, so output printed earlier in the start does not matter.
  EXPECT_EQ(LastLine(p.Out()),
            R"({"code":4100,"message":"Internal Error: Invalid number of LocalKOLVA servers in the config file","details":null})");
  // The failure comes late enough that the log and the default wallet's folder are already there.
  EXPECT_TRUE(fs::exists(home.path() / "lumvo_manager" / "main.log"));
  EXPECT_TRUE(fs::is_directory(home.path() / "lumvo_manager" / "Wallets" / "Default"));
}

TEST(Program, WindowModeWithoutTheWindowModuleSaysSoAndEndsWithZero) {
  // The executable alone in a folder of its own: its module is not beside it.
  TempDir tmp;
  const fs::path exe = tmp.path() / "brisel_desktop";
  std::error_code ec;
  // A link is enough to give the executable a second folder. It fails when the temporary folder is
  // on another file system; the error code overload then reports this without throwing, and the
  // file is copied.
  fs::create_hard_link(BD_WALLET_EXE, exe, ec);
  if (ec) fs::copy_file(BD_WALLET_EXE, exe);
  // The home folder has to exist beforehand, or the run would end with the 4100 error before it
  // came to the window.
  fs::create_directories(tmp.path() / "home");
  Process p(Exe{exe}, {"-home", (tmp.path() / "home").string()});
  EXPECT_EQ(p.Wait(), 0);
  const std::string err = p.Err();
  // The module is looked for beside the executable that was started, so the path in the alert is
  // in the temporary folder.
  EXPECT_NE(err.find("Alert: the window module " + (tmp.path() / "libbrisel_gui.so").string() + " cannot be loaded: "),
            std::string::npos)
      << err;
  EXPECT_NE(ReadFile(tmp.path() / "home" / "brisel_desktop" / "main.log").find("UI: the window module "),
            std::string::npos);
}

// A wallet in cli mode against a fresh local test network.
class Wallet : public ::testing::Test {
 protected:
  // The order matters: the network comes first because its addresses go into the private list, and
  // the list must be in place before the program starts, which fails without 25 servers. The API
  // counts as up once "/" answers 200. If a fatal check fails here, the test body does not run.
  void SetUp() override {
    auto net = testnet::Network::Start();
    ASSERT_TRUE(net) << net.error().Text();
    net_ = std::move(*net);
    root_ = home_.path() / "brisel_desktop";
    WritePrivateList(root_, net_->Addresses());
    wallet_ = StartServing("brisel_desktop_cli", home_.path(), port_);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_read_timeout(120s);
    if (auto res = client_->Get("/"); res && res->status == 200) return;
    // Reached only when the first request failed; the program's own output is then the best clue
    // to the reason.
    FAIL() << "the API did not come up\n" << wallet_->Out() << wallet_->Err();
  }

  // Gives the parsed answer, or a null value with a recorded failure when the request got no
  // answer. Looking up a key in null yields null again, so the caller's comparisons fail without a
  // crash. A body that is not JSON becomes a discarded value and does not throw here.
  json Body(const httplib::Result& res) {
    EXPECT_TRUE(res);
    if (!res) return {};
    return json::parse(res->body, nullptr, false);
  }

  // Members are destroyed from the last to the first: client, process, network, and this folder at
  // the end. Keep the order, so that the process handle goes before the servers and files the
  // program uses.
  TempDir home_;
  fs::path root_;
  std::unique_ptr<testnet::Network> net_;
  // 0 until StartServing has set it; the client and the raw requests use it afterwards.
  int port_ = 0;
  std::unique_ptr<Process> wallet_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(Wallet, RoutingAndTheSafetyRules) {
  auto root = client_->Get("/");
  // Compared byte for byte, so the order of the keys and the closing newline are part of the
  // contract.
  EXPECT_EQ(root->body, "{\"payload\":{},\"status\":\"success\"}\n");
  EXPECT_EQ(root->get_header_value("Content-Type"), "application/json");

  // An unknown path is reported in the payload under HTTP 200, while a known path with a wrong
  // method gets a real 405; both carry code 4153.
  auto unknown = client_->Get("/api/v1/nope");
  EXPECT_EQ(unknown->status, 200);
  EXPECT_EQ(Body(unknown)["payload"]["code"], 4153);

  auto method = client_->Delete("/api/v1/info");
  EXPECT_EQ(method->status, 405);
  EXPECT_EQ(Body(method)["payload"]["code"], 4153);

  // The client does not follow redirects by default, so the 301 itself can be checked.
  auto unclean = client_->Get("//api/v1/./info");
  EXPECT_EQ(unclean->status, 301);
  EXPECT_EQ(unclean->get_header_value("Location"), "/api/v1/info");

  // The connection comes over loopback, yet the Host header names another site, as it would for a
  // page whose host name resolves to this machine. The header alone must decide.
  auto host = client_->Get("/api/v1/info", {{"Host", "wallet.evil.example"}});
  EXPECT_EQ(host->status, 403);
  EXPECT_EQ(Body(host)["payload"]["code"], 4211);

  // The answer must also lack the allow header, since with it a browser would let the foreign page
  // read the response.
  auto origin = client_->Get("/api/v1/settings", {{"Origin", "http://evil.example"}});
  EXPECT_EQ(origin->status, 403);
  EXPECT_FALSE(origin->has_header("Access-Control-Allow-Origin"));
  auto foreignPreflight = client_->Options(
      "/api/v1/settings", {{"Origin", "http://evil.example"}, {"Access-Control-Request-Method", "POST"}});
  EXPECT_EQ(foreignPreflight->status, 403);
  EXPECT_FALSE(foreignPreflight->has_header("Access-Control-Allow-Origin"));
  // Port 3094 is the desktop edition's own UI port. The allowed origin is returned exactly, not as
  // a wildcard.
  auto preflight = client_->Options(
      "/api/v1/settings", {{"Origin", "http://localhost:3094"}, {"Access-Control-Request-Method", "POST"}});
  EXPECT_EQ(preflight->status, 200);
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), "http://localhost:3094");
  EXPECT_EQ(preflight->body, "");

  // The body is valid JSON and only its type is wrong. A browser sends text/plain to another
  // origin without a preflight, so the type has to be checked on the POST itself.
  auto plain = client_->Post("/api/v1/settings", "{\"echo_timeout_mult\": 200}", "text/plain");
  EXPECT_EQ(plain->status, 415);
  EXPECT_EQ(Body(plain)["payload"]["code"], 4110);
}

TEST_F(Wallet, ValidationMessages) {
  // All of these come back as HTTP 200, with the verdict in code and message. The same id is
  // malformed in capitals (4121) but only unknown in lower case (4105). "[1]" is valid JSON yet no
  // object, and "many" is text where a number belongs, so both give 4110. One server where 25 are
  // needed gives 4183.
  struct Case {
    std::string method, path, body;
    int code;
    std::string message;
  } cases[] = {
      {"GET", "/api/v1/tasks/123", "", 4121, "Validation error. Id: must be a valid UUID v4."},
      {"GET", "/api/v1/tasks/0B9F4A5E-3C2D-4E1F-8A7B-6C5D4E3F2A1B", "", 4121,
       "Validation error. Id: must be a valid UUID v4."},
      {"GET", "/api/v1/tasks/0b9f4a5e-3c2d-4e1f-8a7b-6c5d4e3f2a1b", "", 4105, "Task does not exist"},
      {"POST", "/api/v1/settings", "[1]", 4110, "Failed to parse Input JSON"},
      {"POST", "/api/v1/settings", "{\"max_notes\": \"many\"}", 4110, "Failed to parse Input JSON"},
      {"POST", "/api/v1/settings", "{\"use_local_kolvas\": true, \"local_kolvas\": [\"127.0.0.1:1\"]}", 4183,
       "Failed to save settings: Invalid number of LocalKolva servers. Must be equal to 25"},
  };
  for (const auto& c : cases) {
    auto res = c.method == "GET" ? client_->Get(c.path.c_str())
                                 : client_->Post(c.path.c_str(), c.body, "application/json");
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, 200);
    auto j = Body(res);
    EXPECT_EQ(j["status"], "error") << c.path << " " << c.body;
    EXPECT_EQ(j["payload"]["code"], c.code) << c.path << " " << c.body;
    EXPECT_EQ(j["payload"]["message"], c.message) << c.path << " " << c.body;
  }
}

TEST_F(Wallet, EchoTaskIsPolledToCompletion) {
  auto started = Body(client_->Get("/api/v1/echo"));
  ASSERT_EQ(started["status"], "success") << started.dump();
  EXPECT_EQ(started["payload"]["status"], "running");
  const std::string id = started["payload"]["id"];
  json task;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  // Polls at least once and leaves on any status other than "running", so a failed task ends the
  // wait at once. After the deadline the task is still "running", and the check below prints it.
  do {
    task = Body(client_->Get(("/api/v1/tasks/" + id).c_str()))["payload"];
    if (task["status"] != "running") break;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  ASSERT_EQ(task["status"], "completed") << task.dump();
  EXPECT_EQ(task["progress"], 100);
  // One entry for each of the 25 servers: the count, one letter "p" per server, and one latency
  // per server.
  EXPECT_EQ(task["data"]["online"], 25);
  EXPECT_EQ(task["data"]["pownstring"], std::string(25, 'p'));
  EXPECT_EQ(task["data"]["latencies"].size(), 25u);
}

TEST_F(Wallet, InfoAndASettingsRoundTrip) {
  auto info = Body(client_->Get("/api/v1/info"))["payload"];
  EXPECT_EQ(info["version"], "24.01.23");
  EXPECT_EQ(info["latest_version"], "");
  EXPECT_EQ(info["upgrade_available"], false);
  EXPECT_EQ(info["fatal_error"], "");

  // The whole list of 25 addresses is sent, because a shorter one is refused with 4183 and nothing
  // would be saved.
  json change = {{"echo_timeout_mult", 200}, {"use_local_kolvas", true}, {"local_kolvas", net_->Addresses()}};
  auto saved = client_->Post("/api/v1/settings", change.dump(), "application/json");
  EXPECT_EQ(saved->body, "{\"payload\":{},\"status\":\"success\"}\n");
  auto now = Body(client_->Get("/api/v1/settings"))["payload"];
  EXPECT_EQ(now["echo_timeout_mult"], 200);
  EXPECT_EQ(now["use_local_kolvas"], true);
  EXPECT_EQ(now["local_kolvas"], json(net_->Addresses()));
  // The API could answer from memory, so the file is read too. Index 24 is the last of the 25
  // addresses; finding it shows that the list was not cut short.
  const std::string file = ReadFile(root_ / "config.toml");
  EXPECT_NE(file.find("echo_timeout_mult = 200"), std::string::npos) << file;
  EXPECT_NE(file.find(net_->Addresses()[24]), std::string::npos) << file;
}

using testnet::Exchange;
using testnet::RawAnswer;

TEST_F(Wallet, EveryAnswerCarriesTheEnvelope) {
  // The server closes the connection after each of these answers.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\nConnection: close\r\n";
  // These requests are written as raw text because an HTTP client would not send some of them.
  // "%2F" decodes to a second slash, so that path is redirected like the unclean one. 67108865 is
  // 64 * 1024 * 1024 + 1, and no byte of the body follows, so the 413 has to come from the
  // declared length alone.
  const struct {
    const char* why;
    std::string request;
    int status;
    int code;
  } cases[] = {
      {"a path not in clean form", "GET //api/v1/./info HTTP/1.1\r\n" + host + "\r\n", 301, 4153},
      {"an encoded slash", "GET /api/v1/wallets/%2FDefault HTTP/1.1\r\n" + host + "\r\n", 301, 4153},
      {"a method the path does not take", "DELETE /api/v1/info HTTP/1.1\r\n" + host + "\r\n", 405, 4153},
      {"OPTIONS without an Origin", "OPTIONS /api/v1/settings HTTP/1.1\r\n" + host + "\r\n", 405, 4153},
      {"a request line that cannot be read", "NOT HTTP\r\n\r\n", 400, 4110},
      {"a URL too long", "GET /api/v1/info?" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414, 4110},
      {"a body too large", "POST /api/v1/settings HTTP/1.1\r\n" + host +
                               "Content-Type: application/json\r\nContent-Length: 67108865\r\n\r\n",
       413, 4110},
  };
  for (const auto& c : cases) {
    // Adds the case's description to each failure message below, as the checks are the same for
    // all cases.
    SCOPED_TRACE(c.why);
    const RawAnswer a = Exchange(port_, c.request);
    EXPECT_EQ(a.status, c.status) << a.head;
    EXPECT_NE(a.head.find("Content-Type: application/json"), std::string::npos) << a.head;
    const json j = json::parse(a.body, nullptr, false);
    EXPECT_EQ(j["status"], "error") << a.body;
    EXPECT_EQ(j["payload"]["code"], c.code) << a.body;
    // The wording is left open; only an empty message fails.
    EXPECT_FALSE(j["payload"]["message"].get<std::string>().empty()) << a.body;
  }
}

TEST_F(Wallet, AControlByteOfAPathReachesTheLogEscaped) {
  const RawAnswer a = Exchange(port_, "GET /api/v1/wallets/a%00b%0aINFO HTTP/1.1\r\nHost: 127.0.0.1:" +
                                          std::to_string(port_) + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(json::parse(a.body)["payload"]["code"], 4121) << a.body;
  // The request's line, its bytes written out (debug lines reach the file
  // within a moment); no line of the request's making.
  const std::string line = " API Request GET /api/v1/wallets/a\\x00b\\nINFO\n";
  std::string log;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // Reads the whole log again on each pass until the line is there or a minute is over. The check
  // after the loop tells the two endings apart.
  while ((log = ReadFile(root_ / "main.log")).find(line) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(log.find(line), std::string::npos) << log;
  // The log must hold neither the raw zero byte nor a line starting with INFO, which a decoded
  // "%0a" would have begun. The expected line has a backslash and the letter n there, so it does
  // not match.
  EXPECT_EQ(log.find('\0'), std::string::npos);
  EXPECT_EQ(log.find("\nINFO"), std::string::npos);
}

TEST_F(Wallet, AThousandConnectionsAtOnceAreAllAnsweredFromAFullBacklog) {
  // The API listens with the kernel's whole backlog, not the 5 of the HTTP
  // library: a burst of connections never has its SYNs dropped and sent
  // again a second later. The time each waited is the latency benchmark's
  // figure (bench/api_latency_bench --burst), not this test's.
  int somaxconn = 0;
  // If the file cannot be read the value stays 0, and the next check stops the test.
  std::ifstream("/proc/sys/net/core/somaxconn") >> somaxconn;
  ASSERT_GT(somaxconn, 0);
  // Linux caps a listen backlog at somaxconn, so this exact value shows that the program asked for
  // at least that much.
  EXPECT_EQ(testnet::ListenBacklog(port_), somaxconn);

  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  // The burst needs 1000 sockets in this process at once, besides the files already open. The soft
  // limit can be raised up to the hard one without privileges; where the hard limit is below 1200,
  // it is left alone.
  if (files.rlim_cur < 1200 && files.rlim_max >= 1200) {
    files.rlim_cur = 1200;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  }
  const auto burst = testnet::OpenAtOnce(port_, 1000, "/api/v1/info", 240s);
  int answered = 0;
  for (const auto& c : burst) {
    // A connection counts only with a time that is not negative, a 200 and the version in the
    // body, so a cut answer lowers the count.
    if (c.answerMs >= 0 && c.answer.starts_with("HTTP/1.1 200") &&
        c.answer.find("\"version\":\"24.01.23\"") != std::string::npos) {
      ++answered;
    }
  }
  EXPECT_EQ(answered, 1000);
  // The program serves on as before.
  EXPECT_EQ(Body(client_->Get("/api/v1/info"))["payload"]["version"], "24.01.23");
}

TEST_F(Wallet, APortThatCannotBeHadEndsTheProgramWith4185) {
  TempDir other;
  // A home of its own with a complete server list, so that the port is the only thing left to
  // fail.
  WritePrivateList(other.path() / "brisel_desktop", net_->Addresses());
  // The fixture's program is still listening on this port.
  Process taken("brisel_desktop", {"-cli", "-cliport", std::to_string(port_), "-home", other.path().string()});
  EXPECT_EQ(taken.Wait(), 1);
  EXPECT_EQ(LastLine(taken.Out()), "{\"code\":4185,\"message\":\"Failed to listen: listen tcp 127.0.0.1:" +
                                       std::to_string(port_) + ": Address already in use\",\"details\":null}");
  // Reuses the same home, which is free again because the first program has ended. "80x" must be
  // refused as a whole and not read as port 80.
  Process malformed("brisel_desktop", {"-cli", "-cliport", "80x", "-home", other.path().string()});
  EXPECT_EQ(malformed.Wait(), 1);
  EXPECT_EQ(LastLine(malformed.Out()),
            R"({"code":4185,"message":"Failed to listen: invalid port \"80x\": must be a number from 1 to 65535","details":null})");
}

}  // namespace
}  // namespace bd::app::testing
