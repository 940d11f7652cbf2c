// korvane-manager: with any argument the command line, without one the window. The window lives in
// a module opened only for the window face (desktop/entry/window_module.h).
#include "desktop/entry/run_app.h"

#ifdef KORVANE_HAVE_SHELL
#include "desktop/entry/window_module.h"
#include "desktop/window/assets.h"

int main(int argc, char** argv) {
  app::WindowShell window{&app::run_window_module, &window::assets::embedded, &app::start_opening_window_module};
  return app::run_app(argc, argv, &window);
}
#else
int main(int argc, char** argv) { return app::run_app(argc, argv, nullptr); }
#endif
