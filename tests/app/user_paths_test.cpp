// Every route that reads or writes a path the user names holds it to one
// rule, with one reason: the import, detect and convert of coin files, the
// export and backup folders, and the file a chat message carries. A path
// that is not absolute, or that leads (its links resolved) into the root
// folder, is refused before anything is read, written or moved.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "internal/tasks/tasks.h"
#include "internal/wallets/wallet.h"
#include "tests/chat/api/route_client.h"
#include "tests/support/log_context.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_root.h"

namespace bd::app {
namespace {

namespace fs = std::filesystem;
using chat::api::testing::Err;
using Json = nlohmann::json;

const std::string kRelative =
    "must be an absolute path, one that begins with \"/\": a relative one would be taken from the folder the "
    "program was started in";

// A route, the body that names a path, and where its answer puts the
// reason: a coin route answers 4121 with the field's place in the request,
// a chat route the object of the failing keys.
struct PathRoute {
  const char* path;
  Json (*body)(const std::string& named);
  Json (*refusal)(const std::string& reason);
};

Json CoinRefusal(const std::string& text) {
  return {{"code", 4121}, {"message", "Validation error. " + text}, {"details", nullptr}};
}
Json FirstItemRefused(const std::string& reason) { return CoinRefusal("items: (0: (data: " + reason + ".).)."); }
Json FolderRefused(const std::string& reason) { return CoinRefusal("folder: " + reason + "."); }

const PathRoute kRoutes[] = {
    {"/api/v1/import",
     [](const std::string& p) { return Json{{"name", "W"}, {"items", {{{"type", "file"}, {"data", p}}}}}; },
     FirstItemRefused},
    {"/api/v1/detect", [](const std::string& p) { return Json{{"items", {{{"data", p}}}}}; },
     FirstItemRefused},
    {"/api/v1/convert", [](const std::string& p) { return Json{{"name", "W"}, {"items", {{{"data", p}}}}}; },
     FirstItemRefused},
    {"/api/v1/export",
     [](const std::string& p) { return Json{{"name", "W"}, {"amount", 1}, {"type", "bin"}, {"folder", p}}; },
     FolderRefused},
    {"/api/v1/backup", [](const std::string& p) { return Json{{"name", "W"}, {"folder", p}}; },
     FolderRefused},
    {"/api/v1/chat/file", [](const std::string& p) { return Json{{"to", 1234}, {"path", p}}; },
     [](const std::string& r) { return Json{{"path", r}}; }},
};

class UserPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    tasks::InitTasks();
    ASSERT_TRUE(wallets::Init(testlog::kCtx));
    ASSERT_TRUE(wallets::CreateWallet(testlog::kCtx, "W", "", ""));
    ASSERT_TRUE(wallets::CreateWallet(testlog::kCtx, "V", "", ""));
    std::ofstream(Bank() / "1.Brisel.coin.bin") << "a coin";
    std::ofstream(root_.path() / ".chat.id.bin") << "an identity";
    fs::create_directory_symlink(Bank(), user_.path() / "bank");
    fs::create_directory_symlink(root_.path(), user_.path() / "root");
  }
  fs::path Bank() const { return wallets::StoreRoot() / "W" / wallets::kBank; }

  testnet::TempRoot root_;
  testnet::TempDir user_;
  chat::api::testing::RouteClient api_;
};

TEST_F(UserPaths, EveryRouteRefusesARelativePathOrOneIntoTheRootFolderAlike) {
  const std::string inside = "must lie outside the root folder " + fs::canonical(root_.path()).string() +
                             " (links resolved), which holds the wallets and their coins";
  const fs::path store = wallets::StoreRoot();
  const struct {
    const char* what;
    std::string path;
    const std::string& reason;
  } cases[] = {
      {"a relative path", "coins/1.bin", kRelative},
      {"one from the working folder", "./1.bin", kRelative},
      {"the root folder", root_.path().string(), inside},
      {"the root folder with a final slash", root_.path().string() + "/", inside},
      {"the settings", (root_.path() / "config.toml").string(), inside},
      {"the identity coin", (root_.path() / ".chat.id.bin").string(), inside},
      {"the store", store.string(), inside},
      {"a coin of a wallet's Bank", (Bank() / "1.Brisel.coin.bin").string(), inside},
      {"another wallet's Limbo", (store / "V" / wallets::kLimbo).string(), inside},
      {"a wallet's Imported", (store / "V" / wallets::kImported).string(), inside},
      {"a link to a Bank", (user_.path() / "bank").string(), inside},
      {"a coin below a link to a Bank", (user_.path() / "bank" / "1.Brisel.coin.bin").string(), inside},
      {"a folder below a link to the root folder", (user_.path() / "root" / "Wallets").string(), inside},
      {"a path that leaves and comes back",
       (user_.path() / ".." / root_.path().filename() / "Wallets" / "W" / wallets::kBank).string(), inside},
  };
  for (const auto& route : kRoutes) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(route.path) + ", " + c.what + ": " + c.path);
      EXPECT_EQ(Err(api_.Post(route.path, route.body(c.path))), route.refusal(c.reason));
    }
  }
  // Refused before any task: nothing was read, written or moved.
  EXPECT_TRUE(fs::exists(Bank() / "1.Brisel.coin.bin"));
  EXPECT_TRUE(fs::is_empty(store / "W" / wallets::kImported));
  for (const auto& e : fs::recursive_directory_iterator(root_.path())) {
    EXPECT_NE(e.path().extension(), ".zip") << e.path();
  }
}

}  // namespace
}  // namespace bd::app
