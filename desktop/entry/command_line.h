// The command-line face's words: the parsed command and the parsers of the argument list.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace cli {

using Inputs = std::vector<std::pair<std::string, std::string>>;  // command-line order, keys distinct

struct Guide {
  std::string id;
  std::optional<std::filesystem::path> credentials;
  Inputs inputs;
  bool no_launch = false;
};
struct Triage {
  Inputs inputs;
  bool no_launch = false;
};
struct Help {};
struct Version {};
struct UserPath {
  bool register_path = false;  // true: --register-user-path
};

using CliCommand = std::variant<Guide, Triage, Help, Version, UserPath>;

}  // namespace cli

namespace app {

struct StartOptions {
  cli::Inputs inputs;
  std::optional<std::filesystem::path> credentials;
  bool no_launch = false;
};

enum class StartMode { Guide, Triage };

// The options after the command word (and the id of guide); the usage-error message on failure.
std::expected<StartOptions, std::string> parse_start_arguments(std::span<const std::string> args, StartMode mode);

// The whole argument list without the program's name (at least one argument); the usage-error
// message on failure.
std::expected<cli::CliCommand, std::string> parse_command_line(std::span<const std::string> args);

// Whether a text is a configurator id: a lowercase ASCII letter or digit, then lowercase letters,
// digits and '-'.
bool is_configurator_id(std::string_view id);

}  // namespace app
