// The wallet's entry: fixes the root folder, starts logging, reads the
// configuration. The back end and the local API start from here.
#include <cstring>
#include <string>

#include "internal/config/config.h"
#include "internal/core/core.h"
#include "internal/logger/logger.h"

namespace {

// The value of "-home DIR", "--home DIR", "-home=DIR" or "--home=DIR".
std::string HomeFlag(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--", 0) == 0) a.erase(0, 1);
    if (a == "-home" && i + 1 < argc) return argv[i + 1];
    if (a.rfind("-home=", 0) == 0) return a.substr(6);
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  using namespace bd;
  config::TOPDIR.set("brisel_desktop");
  config::COIN_ID = 6;
  if (auto r = config::SetRootPath(HomeFlag(argc, argv)); !r) core::ExitError(r.error());
  if (auto r = core::CreateRootFolder(); !r) core::ExitError(r.error());
  if (auto r = logger::Init(config::ROOT_PATH.get(), true); !r) core::ExitError(r.error());
  if (auto r = core::UpdateAssets(); !r) core::ExitError(r.error());
  auto rc = config::ReadApplyConfig();
  if (!rc) core::ExitError(rc.error());
  logger::L({}).Infof("Brisel wallet started in %s, coin id %d", config::ROOT_PATH.get(),
                      static_cast<int>(config::COIN_ID.load()));
  return 0;
}
