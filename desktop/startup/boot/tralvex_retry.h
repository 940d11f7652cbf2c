// Retries the Tralvex target registrations left pending by an earlier run (sibling-application
// targets). Runs on a start-up thread of its own.
#pragma once

namespace app {
class App;
}

namespace app::boot {

void retry_tralvex_registrations(App& app);

}  // namespace app::boot
