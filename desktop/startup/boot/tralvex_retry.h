// Retries the Tralvex work left pending by earlier runs (unconfirmed unregisters, unconfirmed
// registrations): a pass at once, then one every five minutes. Runs on a start-up thread of its own.
#pragma once

namespace app {
class App;
class StartupThreads;
}

namespace app::boot {

// Pauses through `threads`; ends when a pause answers false.
void retry_tralvex_registrations(App& app, StartupThreads& threads);

}  // namespace app::boot
