#include "desktop/window/process_start.h"

#include <time.h>

namespace window {
namespace {

double now_epoch_ms() {
  timespec real{};
  clock_gettime(CLOCK_REALTIME, &real);
  return real.tv_sec * 1e3 + real.tv_nsec / 1e6;
}

// Taken while the executable's statics are set up, after exec: a shell script that execs the
// program shares its process, and the kernel's start time of that process is the script's. It lives
// in the executable, not in the window module, which is opened later.
const double program_start_ms = now_epoch_ms();

}  // namespace

double process_start_epoch_ms() { return program_start_ms; }

}  // namespace window
