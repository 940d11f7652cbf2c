/*
 * Turns a Plan into a command in two separate ways: as Windows text, which is only rendered, and
 * as a native vector, which execute starts. native_argv finds a terminal emulator and wraps the
 * plan's vector in its flags, except for a detached plan, which runs its own vector. execute
 * prepares all storage and spawn settings first, then forks an intermediate child that spawns the
 * program and reports the result through its exit status.
 */
#include "core/platform/launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/tools/launch.h"
#include "core/platform/process.h"
#include "core/text/concat.h"
#include "core/text/unicode.h"

namespace platform::launcher {
namespace {

namespace fs = std::filesystem;

// A terminal emulator: how it takes a title and where the command begins ("" for neither flag:
// no title, or the command follows the options directly).
struct Terminal {
  std::string_view name;
  std::string_view title_flag;
  std::string_view exec_flag;
};

constexpr Terminal kXtermLike{"x-terminal-emulator", "-T", "-e"};
constexpr Terminal kKnown[] = {
    {"xterm", "-T", "-e"},           {"gnome-terminal", "--title", "--"}, {"konsole", "", "-e"},
    {"xfce4-terminal", "--title", "-x"}, {"alacritty", "--title", "-e"},  {"kitty", "--title", ""},
};

struct FoundTerminal {
  std::string path;
  Terminal flags;
};

std::optional<FoundTerminal> find_terminal() {
  if (const char* env = std::getenv("KORVANE_TERMINAL"); env && *env) {
    // A terminal named by the variable is given xterm's flags whatever its name, even if kKnown
    // lists other flags for it.
    if (auto p = launch::find_on_path(env)) return FoundTerminal{p->native(), kXtermLike};
    return FoundTerminal{env, kXtermLike};  // its start then reports why it cannot run
  }
  if (auto p = launch::find_on_path(kXtermLike.name)) return FoundTerminal{p->native(), kXtermLike};
  // The array order is the order of preference; the first name found on PATH wins.
  for (const Terminal& t : kKnown)
    if (auto p = launch::find_on_path(t.name)) return FoundTerminal{p->native(), t};
  return std::nullopt;
}

std::string shell_program() {
  if (auto p = launch::find_on_path("bash")) return p->native();
  return "/bin/bash";
}

// The console's own vector, with the fixed keep-open scripts standing in for cmd /k: the program
// or the command text travels as positional arguments, never inside the script.
std::vector<std::string> console_inner(const Plan& plan) {
  std::vector<std::string> out;
  switch (plan.keep_open) {
    case KeepOpen::No:
      return plan.argv;
    case KeepOpen::Call:
      // The argument after the script becomes $0, so the plan's vector starts at $1 and "$@"
      // passes it on with its word boundaries kept. For {"git", "log"} the shell runs git with the
      // one argument log, then an interactive bash replaces it.
      out = {shell_program(), "-c", "\"$@\"; exec bash -i", std::string(kDisplayName)};
      out.insert(out.end(), plan.argv.begin(), plan.argv.end());
      return out;
    case KeepOpen::Command:
      // Here $1 is command text, so eval parses it as shell syntax; elements of argv after the
      // first are not used.
      return {shell_program(), "-c", "eval \"$1\"; exec bash -i", std::string(kDisplayName),
              plan.argv.empty() ? std::string() : plan.argv.front()};
  }
  return out;
}

// The pointers borrow from items, which must outlive the result and stay unchanged. The closing
// null ends the array as the spawn calls require.
std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::string title_element(std::string_view title) {
  std::string kept;
  for (char c : title)
    if (c != '"' && c != '\0' && c != '\r' && c != '\n') kept += c;
  std::string out(text::trim_white_space(kept));
  return out.empty() ? std::string(kDisplayName) : out;
}

std::string windows_folder_text(const fs::path& folder) {
  std::string s = text::utf8_lossy(folder.native());
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

WindowsCommand render_windows(const Plan& plan) {
  WindowsCommand out;
  const std::string folder = windows_folder_text(plan.folder);
  switch (plan.mode) {
    case Mode::Terminal:
      out.argv = {"wt", "-d", folder};
      out.argv.insert(out.argv.end(), plan.argv.begin(), plan.argv.end());
      return out;
    case Mode::Detached:
      // The empty element is the window title: quote_windows_arg writes it as "", and without it
      // start would take a quoted folder or program as the title.
      out.argv = {"cmd", "/c", "start", "", "/b", "/d", folder};
      out.argv.insert(out.argv.end(), plan.argv.begin(), plan.argv.end());
      return out;
    case Mode::Console:
      out.argv = {"cmd", "/c", "start", text::concat({"\"", title_element(plan.title), "\""}), "/d", folder};
      // Index 3 is the title, which already carries its quotes; quoting it again would escape
      // them.
      out.verbatim = 3;
      if (plan.keep_open == KeepOpen::Call) out.argv.insert(out.argv.end(), {"cmd", "/k", "call"});
      if (plan.keep_open == KeepOpen::Command) out.argv.insert(out.argv.end(), {"cmd", "/k"});
      out.argv.insert(out.argv.end(), plan.argv.begin(), plan.argv.end());
      return out;
  }
  return out;
}

std::string quote_windows_arg(std::string_view arg) {
  // An empty argument must be quoted too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes are special only before a quote, so a run of them is held back until the next
      // character is known. Before a quote the run is doubled and one more escapes the quote: one
      // backslash and a quote become three backslashes and a quote.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string windows_command_line(const WindowsCommand& command) {
  std::string out;
  for (std::size_t i = 0; i < command.argv.size(); ++i) {
    if (i) out += ' ';
    out += command.verbatim == i ? command.argv[i] : quote_windows_arg(command.argv[i]);
  }
  return out;
}

std::expected<std::vector<std::string>, std::error_code> native_argv(const Plan& plan) {
  // No terminal is looked up here. The vector may be empty, which execute rejects.
  if (plan.mode == Mode::Detached) return plan.argv;
  auto terminal = find_terminal();
  if (!terminal) return std::unexpected(std::make_error_code(std::errc::no_such_device));
  std::vector<std::string> out{terminal->path};
  if (plan.mode == Mode::Console && !terminal->flags.title_flag.empty())
    out.insert(out.end(), {std::string(terminal->flags.title_flag), title_element(plan.title)});
  const std::vector<std::string> inner = plan.mode == Mode::Console ? console_inner(plan) : plan.argv;
  // With nothing to run, the command flag is left out as well, so the terminal opens with its own
  // default.
  if (!inner.empty()) {
    if (!terminal->flags.exec_flag.empty()) out.emplace_back(terminal->flags.exec_flag);
    out.insert(out.end(), inner.begin(), inner.end());
  }
  return out;
}

std::expected<void, std::error_code> execute(const Plan& plan) {
  auto argv_storage = native_argv(plan);
  if (!argv_storage) return std::unexpected(argv_storage.error());
  if (argv_storage->empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  std::vector<process::EnvChange> changes;
  for (const auto& [name, value] : plan.env) changes.push_back({name, value});
  std::vector<std::string> env_storage = process::environment_with(changes);
  // argv and envp point into argv_storage and env_storage, so neither may change before the spawn.
  std::vector<char*> argv = c_strings(*argv_storage);
  std::vector<char*> envp = c_strings(env_storage);
  const bool has_slash = argv_storage->front().find('/') != std::string::npos;

  // Everything the intermediate child needs is prepared here: after fork it only spawns and exits.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // File actions run in the order added and before the exec, so a missing folder fails the spawn,
  // and a relative program path containing a slash is resolved from this folder.
  if (!plan.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, plan.folder.c_str());
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // A blocked mask and ignored signals would otherwise be inherited through exec, so the program
  // starts with nothing blocked and default handling.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // The mask and default set take effect only with their flags; SETSID detaches the program from
  // this process's session.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const pid_t mid = ::fork();
  if (mid == 0) {
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno. It becomes the exit status:
    // ENOENT, 2 on Linux, leaves as status 2 and is turned back into that error code by the
    // parent.
    const int rc = has_slash ? ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data())
                             : ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    ::_exit(rc == 0 ? 0 : (rc & 0xFF ? rc & 0xFF : EIO));
  }
  // Saved before the destroy calls, which could change errno.
  const int fork_errno = errno;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (mid < 0) return std::unexpected(std::error_code(fork_errno, std::generic_category()));
  int status = 0;
  // Waits only for the intermediate child, which exits right after the spawn; the program itself
  // is then no child of this process.
  while (::waitpid(mid, &status, 0) < 0)
    if (errno != EINTR) return std::unexpected(std::error_code(errno, std::generic_category()));
  if (!WIFEXITED(status)) return std::unexpected(std::make_error_code(std::errc::interrupted));
  if (WEXITSTATUS(status) != 0) return std::unexpected(std::error_code(WEXITSTATUS(status), std::generic_category()));
  return {};
}

}  // namespace platform::launcher
