// The application context the window is built from: identity, main window, security policy, the
// operations the page may call, updater settings and the asset table. Constant while it runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "desktop/window/csp.h"

namespace window {

namespace assets {
struct Table;
}

struct WindowConfig {
  std::string label = "main";
  std::string title;
  std::string content = "index.html";  // app asset shown first
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool decorations = false;
  bool resizable = true;
  std::uint32_t background_rgba = 0x000000ff;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // HTTPS addresses of "latest.json"; empty: no updates
  std::string pubkey;                  // base64 of a minisign public key file
  std::string install_mode = "quiet";
  std::string target;                  // manifest platform key of this build
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig main_window;
  csp::Policy csp;
  // Shell and service operations the main window may call, as "<service>|<operation>".
  std::vector<std::string> granted;
  UpdaterConfig updater;
  const assets::Table* assets = nullptr;
};

}  // namespace window
