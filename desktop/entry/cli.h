// The command-line runner: help and version texts, the guided sessions and the user-path shim,
// each outcome written to the terminal and turned into the process's exit code.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "core/errors.h"
#include "desktop/entry/command_line.h"

namespace cli {

inline constexpr std::string_view kLogTarget = "korvane_manager_lib::cli";

// A usage error found by a runner (exit code 2), as opposed to an application error (exit code 1).
struct UsageFailure {
  std::string message;
};
using Outcome = std::expected<void, std::variant<errors::CoreError, UsageFailure>>;

// Runs the command and answers the exit code: 0 done, 1 application error, 2 usage error.
int run(const CliCommand& command);

// The usage text (nine lines).
std::string_view help_text();

// Logs "cli output: <text>", then writes the text to standard output and flushes; failures are
// ignored.
void write_stdout(std::string_view text);
// Logs "cli error output: <text>" at warning level, then writes the text to standard error.
void write_stderr(std::string_view text);
// "error: <message>", a blank line and the usage text, on standard error.
void usage_error(std::string_view message);
// "error[<code>]: <display text>" on standard error.
void application_error(const errors::CoreError& error);

// The runners of the commands whose features live elsewhere (one file each).
Outcome run_guide(const Guide& command);
Outcome run_triage(const Triage& command);
Outcome run_user_path(const UserPath& command);

}  // namespace cli
