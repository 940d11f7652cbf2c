// The one check of every folder name that a user types or that is derived from user input. The
// rules are Windows' file-name rules: repositories and workflows travel to Windows machines.
#pragma once

#include <string_view>

#include "core/errors.h"

namespace repo_rename {

// invalid_folder_name {name, cause} with a Spanish cause, or nothing. Purely textual.
errors::Result<void> validate_folder_name(std::string_view name);
bool is_valid_folder_name(std::string_view name);
// con, prn, aux, nul, com1..com9, lpt1..lpt9 (ASCII case ignored), the whole text.
bool is_reserved_device_name(std::string_view name);

}  // namespace repo_rename
