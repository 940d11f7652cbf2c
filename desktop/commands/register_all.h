// Registration of the command bodies: each feature defines register_<feature>(CommandRegistry&) in
// its own file and adds one FEATURE(<feature>) line to features.inc.
#pragma once

namespace app {
class CommandRegistry;
}

namespace app::commands {

#define FEATURE(name) void register_##name(CommandRegistry& registry);
#include "desktop/commands/features.inc"
#undef FEATURE

void register_all(CommandRegistry& registry);

}  // namespace app::commands
