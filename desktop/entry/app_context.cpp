/*
 * Fills one context value from literals and build macros and returns it. The asset table is kept
 * by address, so the caller must keep that table alive for as long as the context is in use.
 */
#include "desktop/entry/app_context.h"

#ifndef KORVANE_UPDATER_ENDPOINT
#define KORVANE_UPDATER_ENDPOINT ""
#endif
#ifndef KORVANE_UPDATER_PUBKEY
#define KORVANE_UPDATER_PUBKEY ""
#endif

namespace app {

window::AppContext build_app_context(const window::assets::Table& assets) {
  window::AppContext c;
  c.product_name = "Korvane Manager";
  c.version = KORVANE_VERSION;
  c.identifier = "com.harvoly.korvane-manager";

  window::WindowConfig& w = c.main_window;
  w.label = "main";
  w.title = c.product_name;
  w.content = "index.html";
  w.width = 1440;
  w.height = 900;
  w.min_width = 1280;
  w.min_height = 700;
  // With system decorations off, moving, minimising and closing from the page go through the
  // window operations granted below.
  w.decorations = false;
  w.resizable = true;
  // Red, green, blue and alpha from the high byte down; the last byte, 0xff, is full opacity.
  w.background_rgba = 0x0e0f12ff;

  // A kind of resource without its own line, such as media, falls back to default-src; base-uri
  // has no such fallback.
  c.csp.directives = {
      {"base-uri", "'self'"},
      {"connect-src", "'self' ipc: http://ipc.localhost"},
      {"default-src", "'self'"},
      {"font-src", "'self' data:"},
      {"frame-src", "'none'"},
      {"img-src", "'self' data:"},
      {"object-src", "'none'"},
      {"script-src", "'self'"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"worker-src", "'self' blob:"},
  };
  c.csp.exempt = {"style-src"};

  // Only what the interface calls; every other window operation is refused.
  c.granted = {
      "app|version",
      "window|minimize",
      "window|toggle_maximize",
      "window|internal_toggle_maximize",
      "window|is_maximized",
      "window|close",
      "window|start_dragging",
      "opener|open_path",
      "opener|open_url",
      "opener|reveal_item_in_dir",
      "dialog|open",
      "dialog|save",
      "dialog|message",
      "process|exit",
      "process|restart",
      "updater|check",
      "updater|download",
      "updater|install",
      "updater|download_and_install",
  };

  std::string endpoint = KORVANE_UPDATER_ENDPOINT;
  // An empty endpoint adds no entry, so the list never carries a blank address.
  if (!endpoint.empty()) c.updater.endpoints = {endpoint};
  c.updater.pubkey = KORVANE_UPDATER_PUBKEY;
  c.updater.install_mode = "quiet";
  c.updater.target = "linux-x86_64";

  c.assets = &assets;
  return c;
}

}  // namespace app
