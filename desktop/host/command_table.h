// The command table: the 114 names the web interface calls, each with its mode and the arguments it
// reads, in reading order. Bodies are registered per feature (desktop/commands/).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "desktop/host/args.h"

namespace app {

enum class Mode : std::uint8_t {
  Inline,      // answered on the calling thread before the dispatcher returns
  Background,  // a job on the asynchronous runtime
  Bare,        // a job that reads no arguments
};

// Whether a command asks the agent policy feature for a reconcile pass once its body has answered.
enum class Reconcile : std::uint8_t {
  Never,
  Always,     // whatever the outcome
  OnSuccess,  // only when the body succeeded
};

struct CommandSpec {
  std::string_view name;
  Mode mode = Mode::Background;
  std::span<const ArgSpec> args;
  Reconcile reconcile = Reconcile::Never;
};

// Exact, case-sensitive match of the whole name; never allocates. Null when the name is unknown.
const CommandSpec* find_command(std::string_view name);
std::span<const CommandSpec> all_commands();
std::size_t command_index(const CommandSpec& spec);

}  // namespace app
