#include "internal/kolva/transport_settings.h"

#include "internal/config/constants.h"

namespace bd::kolva {

// No server answers HTTPS under these names yet: they are under ".invalid",
// which never resolves, until the network publishes its own.
std::vector<std::string> DefaultHttpHosts() {
  std::vector<std::string> hosts;
  for (int i = 0; i < config::TOTAL_KOLVA_NUMBER; ++i) hosts.push_back("kolva" + std::to_string(i) + ".brisel.invalid");
  return hosts;
}

std::string HttpHost(int index) {
  return HTTP_HOSTS.with([index](const std::vector<std::string>& hosts) {
    return index >= 0 && static_cast<size_t>(index) < hosts.size() ? hosts[index] : std::string();
  });
}

}  // namespace bd::kolva
