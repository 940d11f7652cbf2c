// Starting programs that outlive the request: a plan says what to start, a pure renderer gives the
// Windows command line the plan stands for, and the executor starts it here. A console is a terminal
// emulator (KORVANE_TERMINAL, else x-terminal-emulator, else a known one on PATH) running the plan's
// vector; a detached program runs in a session of its own. Both are started through a short-lived
// intermediate child (a double fork), so nothing waits for them and no zombie is left behind.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace platform::launcher {

enum class Mode : std::uint8_t {
  Console,   // a new console window with a title: cmd /c start "<title>" /d <folder> ...
  Terminal,  // the terminal itself in the folder, running argv when given: wt -d <folder> ...
  Detached,  // a windowed program, no console: cmd /c start "" /b /d <folder> ...
};

// How a console stays open once its program ends.
enum class KeepOpen : std::uint8_t {
  No,       // argv runs as given (a shell's own -NoExit keeps it)
  Call,     // cmd /k call <argv...>: the program, then an interactive shell
  Command,  // cmd /k <argv[0]>: argv[0] is a command text for a shell, then an interactive shell
};

struct Plan {
  Mode mode = Mode::Console;
  std::string title;
  std::filesystem::path folder;  // working folder, and the start folder of the console
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> env;  // set on top of this process's environment
  KeepOpen keep_open = KeepOpen::No;
};

inline constexpr std::string_view kDisplayName = "Korvane Manager";

// The title a console shows: NUL, CR, LF and double quotes removed, white space trimmed, the
// application's name when nothing is left.
std::string title_element(std::string_view title);

// The folder as the command interpreter gets it: every '/' turned into '\'.
std::string windows_folder_text(const std::filesystem::path& folder);

// A Windows command: its vector, and the element (the console title) written verbatim.
struct WindowsCommand {
  std::vector<std::string> argv;
  std::optional<std::size_t> verbatim;
  bool operator==(const WindowsCommand&) const = default;
};

// The Windows vector of a plan (cmd /c start ..., wt -d ...).
WindowsCommand render_windows(const Plan& plan);
// One element with the Windows quoting rule; the whole command line of a rendered command.
std::string quote_windows_arg(std::string_view arg);
std::string windows_command_line(const WindowsCommand& command);

// The vector started here: for a console, the terminal emulator with its title and command flags
// around the plan's vector (wrapped in a fixed keep-open script where the plan asks for it); for a
// detached plan, its own vector. ENODEV when no terminal emulator is found.
std::expected<std::vector<std::string>, std::error_code> native_argv(const Plan& plan);

// Starts the plan and returns once its program has been executed (or failed to be): the error is
// that of the start (a missing folder, a program that cannot be executed).
std::expected<void, std::error_code> execute(const Plan& plan);

}  // namespace platform::launcher
