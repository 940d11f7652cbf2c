// korvane-manager: with any argument the command line, without one the window.
#include "desktop/entry/run_app.h"

#ifdef KORVANE_HAVE_SHELL
#include "desktop/window/assets.h"

int main(int argc, char** argv) {
  app::WindowShell window{&window::run, &window::assets::embedded};
  return app::run_app(argc, argv, &window);
}
#else
int main(int argc, char** argv) { return app::run_app(argc, argv, nullptr); }
#endif
