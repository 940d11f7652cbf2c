// Finding external programs on the PATH and starting them so that they outlive the request: a
// program in a console of its own, a coding agent in such a console, a windowed program detached.
// Nothing here waits for the started program. The plans are built here; platform::launcher renders
// and starts them.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/platform/launcher.h"

namespace launch {

using EnvAdditions = std::vector<std::pair<std::string, std::string>>;

// A name holding '\', '/' or ':' is a path and never looked up.
bool is_path_name(std::string_view name);

// PATHEXT split at ';' without empty pieces; ".COM;.EXE;.BAT;.CMD" when unset or not UTF-8.
std::vector<std::string> extension_list();

// Splits a PATH text into its folders. With the Windows separator ';' a stretch in double quotes may
// hold ';' and the quotes are not part of the entry; with ':' the split is plain, as shells do.
std::vector<std::string> path_entries(std::string_view path_text, char separator);
inline constexpr char kPathSeparator = ':';

// The lookup proper: a path name when it is an existing regular file; otherwise each PATH entry in
// order, the bare name first, then the name with each extension.
std::optional<std::filesystem::path> find_executable_in(std::string_view name, std::string_view path_text);
// The lookup against this process's PATH.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// A path name as it stands; any other name found on the PATH, or io "launch '<name>'".
errors::Result<std::filesystem::path> resolve_tool(std::string_view name);

// The script as PowerShell's -EncodedCommand takes it: base64 of its UTF-16LE code units.
std::string encode_powershell_command(std::string_view script);
// Standard base64 (RFC 4648 alphabet, "=" padding).
std::string base64(std::string_view bytes);

// The absolute form of the path (against the current folder; the path as given when that fails or
// it is empty) as text. Windows turns "/" into ""; paths here keep their native separator.
std::string absolute_backslash_path(const std::filesystem::path& path);

// The program's first non-blank output line, trimmed: none when it cannot start, runs past the time
// limit (it is then ended), exits with another code than 0 or prints text that is not UTF-8.
// Standard input and error are the null device.
std::optional<std::string> run_capture_stdout(std::string_view program, const std::vector<std::string>& args,
                                              std::chrono::seconds time_limit = std::chrono::seconds(10));

// "<first> - <second>" of the trimmed texts, either one alone, or the empty text.
std::string console_title(std::string_view first, std::string_view second);

// PowerShell's single-quoted literal of the text: every quote PowerShell ends such a literal at
// (U+0027, U+2018 to U+201B) doubled.
std::string ps_quote(std::string_view text);

// The plans of the starts below (pure but for the PATH lookups), then the starts themselves.
platform::launcher::Plan console_plan(std::vector<std::string> argv, const std::filesystem::path& folder,
                                      std::string title, EnvAdditions env,
                                      platform::launcher::KeepOpen keep = platform::launcher::KeepOpen::No);
errors::Result<platform::launcher::Plan> tool_console_plan(std::string_view tool, const std::vector<std::string>& args,
                                                           const std::filesystem::path& folder, std::string title,
                                                           EnvAdditions env);
// A repository command in a console, kept open: inside pwsh -NoExit when pwsh is on the PATH (a
// command of several lines as -EncodedCommand), else run by the command interpreter.
platform::launcher::Plan repo_command_plan(const std::string& command, const std::filesystem::path& folder,
                                           std::string title);
errors::Result<platform::launcher::Plan> detached_plan(std::string_view name, const std::vector<std::string>& args,
                                                       const std::filesystem::path& folder);

// Starts a plan; a failure is io "spawn '<label>'" with the system's text.
errors::Result<void> start_plan(const platform::launcher::Plan& plan, std::string_view label);

// A vector in a new console window in the folder, titled, with the environment additions.
errors::Result<void> start_console_window(std::vector<std::string> argv, const std::filesystem::path& folder,
                                          std::string_view label, std::string title, EnvAdditions env,
                                          platform::launcher::KeepOpen keep = platform::launcher::KeepOpen::No);
// A command-line tool with its arguments in a console: inside pwsh -NoExit when pwsh is on the PATH,
// else run and kept open by the command interpreter.
errors::Result<void> open_tool_console(std::string_view tool, const std::vector<std::string>& args,
                                       const std::filesystem::path& folder, std::string title, EnvAdditions env);
// "claude" or "codex" (exactly) in a console titled "<first> - <tool>"; unsupported_launch_tool else.
errors::Result<void> launch_agent_tool(std::string_view first, std::string_view tool,
                                       const std::filesystem::path& folder);
// A windowed program without a console.
errors::Result<void> start_detached(std::string_view name, const std::vector<std::string>& args,
                                    const std::filesystem::path& folder);

}  // namespace launch
