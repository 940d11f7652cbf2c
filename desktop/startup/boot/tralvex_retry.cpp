#include "desktop/startup/boot/tralvex_retry.h"

namespace app::boot {

// The Tralvex exchange is not built yet: nothing is pending.
void retry_tralvex_registrations(App&) {}

}  // namespace app::boot
