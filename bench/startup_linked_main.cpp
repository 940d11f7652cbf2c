// korvane-manager with the window linked into the executable instead of opened as a module: the
// start-up benchmark's measure of what the command line paid while the executable needed the
// window's libraries.
#include "desktop/entry/run_app.h"
#include "desktop/window/assets.h"
#include "desktop/window/hooks.h"

int main(int argc, char** argv) {
  app::WindowShell window{&window::run, &window::assets::embedded};
  return app::run_app(argc, argv, &window);
}
