/*
 * Makes the build fail when the version text is empty.
 */
#include "desktop/lib/app_version.h"

static_assert(!app::version().empty());
