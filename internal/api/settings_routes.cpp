// The settings routes: read and change the six settings of "config.toml"
// that the page shows.
#include "internal/api/envelope.h"
#include "internal/api/handlers.h"
#include "internal/api/task_route.h"
#include "internal/settings/settings.h"

namespace bd::api {

// A load failure keeps its cause in the message but is answered under ERROR_LOAD_SETTINGS,
// whatever code the cause had.
void GetSettingsReq(Writer& w, Request& r) {
  const auto& log = logger::L(r.ctx);
  log.Debug("Settings Request");
  auto s = settings::SettingsManager{}.Load(r.ctx);
  if (!s) {
    log.Debugf("Failed to load json: %s", s.error().Text());
    ErrorResponse(r.ctx, w, perror::New(perror::ERROR_LOAD_SETTINGS, "Failed to load settings: " + s.error().Text()));
    return;
  }
  SuccessResponse(r.ctx, w, s->Json());
}

// A decoding error is answered unchanged, with the code DecodeBody gave it, while a failed save is
// wrapped in ERROR_SAVE_SETTINGS. The success answer carries no settings, so a caller that wants
// the stored values has to load them.
void PostSettingsReq(Writer& w, Request& r) {
  const auto& log = logger::L(r.ctx);
  log.Debug("Settings Update Request");
  auto s = DecodeBody<settings::Settings>(r.ctx, r);
  if (!s) {
    ErrorResponse(r.ctx, w, s.error());
    return;
  }
  if (auto saved = settings::SettingsManager{}.Save(r.ctx, *s); !saved) {
    log.Debugf("Failed to save settings: %s", saved.error().Text());
    ErrorResponse(r.ctx, w,
                  perror::New(perror::ERROR_SAVE_SETTINGS, "Failed to save settings: " + saved.error().Text()));
    return;
  }
  SuccessResponse(r.ctx, w);
}

}  // namespace bd::api
