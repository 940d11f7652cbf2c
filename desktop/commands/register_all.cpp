/*
 * Expands the feature list into one registration call per entry, in list order.
 */
#include "desktop/commands/register_all.h"

namespace app::commands {

void register_all(CommandRegistry& registry) {
#define FEATURE(name) register_##name(registry);
#include "desktop/commands/features.inc"
#undef FEATURE
}

}  // namespace app::commands
