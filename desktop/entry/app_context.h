// The application context of the window face, built once from build-time constants.
#pragma once

#include "desktop/window/context.h"

namespace app {

// The identity, main window, security policy, granted window operations and updater settings,
// carrying the asset table it is given.
window::AppContext build_app_context(const window::assets::Table& assets);

}  // namespace app
