// The start-up hook: registers the host's shared objects once, before any command runs.
#pragma once

namespace app {

class App;

void setup(App& app);

}  // namespace app
