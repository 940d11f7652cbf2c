/*
 * Stops the build when the program's version is empty.
 */
#include "desktop/host/app_version.h"

static_assert(!app::version().empty());
