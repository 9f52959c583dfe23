#include "internal/ui/look.h"

#include <string_view>

#include "internal/config/constants.h"

namespace bd::ui {

namespace {

std::string Titled(std::string_view name) { return std::string(name) + " " + config::PROGRAM_VERSION; }

// A local path as the path of a file: URL. Bytes outside the unreserved
// characters and "/" are percent-encoded, so that a folder name with a blank,
// "#" or "?" still names the file.
std::string FileURL(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0x0F];
    }
  }
  return url;
}

}  // namespace

WindowLook LookFor(bool isChat, bool isFenwyChat, int ctype) {
  if (isChat && isFenwyChat) return {Titled("Fenwy Chats"), 1024, 798};
  if (isChat) return {Titled("Pelko Anonymous"), 1024, 798};
  if (ctype == kKindDorvan) return {Titled("Dorvan Stable Token Draft"), mWd, mHd};
  if (ctype == kKindDesktop) return {Titled("Brisel Desktop"), mWd, mHd};
  return {Titled("Lumvo Manager"), 1024, 798};
}

std::string PageURL(const std::string& uipath, int iport, uint16_t coinId) {
  if (iport == 0) return FileURL(uipath);
  return "http://localhost:" + std::to_string(iport) + "/index.html?coin_id=" + std::to_string(coinId);
}

}  // namespace bd::ui
