// The program's start as the window's first-frame figure counts it.
#pragma once

namespace window {

// The program's start (its statics' set-up after exec), in milliseconds since the Unix epoch.
double process_start_epoch_ms();

}  // namespace window
