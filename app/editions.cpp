#include "app/editions.h"

#include <array>

#include "internal/config/config.h"

namespace bd::app {

namespace {

// 3088 + 200 + 6: beside the desktop (3094), Lumvo (3092) and Dorvan (3194)
// editions' ports.
constexpr int kChatUIPortOffset = 200;

bool Named(std::string_view base, std::string_view name) {
  if (base == name) return true;
  return base.size() == name.size() + 4 && base.starts_with(name) && base.ends_with(".exe");
}

template <size_t N>
bool NamedAny(std::string_view base, const std::array<std::string_view, N>& names) {
  for (auto n : names) {
    if (Named(base, n)) return true;
  }
  return false;
}

}  // namespace

int Edition::UIPort() const { return static_cast<int>(config::HTTP_PORT.load()) + UIPortOffset + CoinID; }

Edition ChooseEdition(std::string_view base) {
  // The chat test stands on its own; the desktop names come next and the
  // Dorvan name only when no desktop name matched. The names are distinct,
  // so each base name selects one row.
  if (Named(base, "pelko_anonymous")) {
    return {"pelko", true, false, 6, "pelko_chat", WindowKind::Plain, kChatUIPortOffset, "index.html"};
  }
  if (Named(base, "fenwy_chat")) {
    return {"fenwy", true, true, 6, "fenwy_chats", WindowKind::Plain, kChatUIPortOffset, "index.html"};
  }
  static constexpr std::array<std::string_view, 3> kDesktop{"z6_admin", "brisel_desktop_cli", "brisel_desktop"};
  if (NamedAny(base, kDesktop)) {
    return {"desktop", false, false, 6, "brisel_desktop", WindowKind::Desktop, 0, "uihtml/dist"};
  }
  if (Named(base, "dorvan_stable_token")) {
    return {"dorvan", false, false, 6, "dorvan_stable_token", WindowKind::Dorvan, 100, "duihtml/dist"};
  }
  return {"lumvo", false, false, 4, "lumvo_manager", WindowKind::Plain, 0, "uihtml/dist"};
}

void ApplyEdition(const Edition& e) {
  config::IS_CHAT.store(e.IsChat);
  config::IS_FENWY_CHAT.store(e.IsFenwyChat);
  config::COIN_ID.store(e.CoinID);
  // The chat editions name their root folder directly and leave TOPDIR.
  if (!e.IsChat) config::TOPDIR.set(e.RootFolder);
}

}  // namespace bd::app
