// The command shim on the user's PATH: not connected to the PATH editing yet.
#include "desktop/entry/cli.h"

namespace cli {

Outcome run_user_path(const UserPath& command) {
  std::string context = command.register_path ? "--register-user-path" : "--unregister-user-path";
  return std::unexpected(errors::CoreError(errors::Internal{.context = std::move(context), .cause = "not implemented"}));
}

}  // namespace cli
