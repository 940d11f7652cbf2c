/*
 * Finds programs and starts them, either in a console window or detached. A name is first resolved
 * against the PATH, then turned into a Plan holding the argument vector, folder, title and
 * environment, and start_plan hands that plan to the platform launcher. Building a plan starts
 * nothing, so a failed lookup is reported before any window opens. Console plans prefer pwsh when
 * it is found and otherwise run the program directly, which is why quoting for PowerShell lives
 * here too.
 */
#include "core/tools/launch.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cstdlib>

#include "core/platform/process.h"
#include "core/text/concat.h"
#include "core/text/unicode.h"
#include "core/text/utf16.h"
#include "core/text/utf8.h"

namespace launch {
namespace {

namespace fs = std::filesystem;
using platform::launcher::KeepOpen;
using platform::launcher::Mode;
using platform::launcher::Plan;

// stat follows symbolic links, and anything that exists and is not a directory passes. A failed
// stat counts as no file.
bool regular_file(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string path_text(const fs::path& p) { return text::utf8_lossy(p.native()); }

}  // namespace

// The colon also catches drive-relative names such as "C:tool", which hold no slash.
bool is_path_name(std::string_view name) { return name.find_first_of("\\/:") != std::string_view::npos; }

std::vector<std::string> extension_list() {
  const char* env = std::getenv("PATHEXT");
  std::string_view text = env && text::valid_utf8(env) ? std::string_view(env) : std::string_view(".COM;.EXE;.BAT;.CMD");
  std::vector<std::string> out;
  std::size_t i = 0;
  // The bound is inclusive so that a text ending in ';' still finishes normally; empty items are
  // dropped, and i ends at size + 1.
  while (i <= text.size()) {
    std::size_t j = text.find(';', i);
    if (j == std::string_view::npos) j = text.size();
    if (j > i) out.emplace_back(text.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Quotes matter only with ';' as the separator, where they protect it and are removed:
// "C:\a;b";C:\c yields C:\a;b and C:\c. Empty entries are kept, so even an empty text gives one.
std::vector<std::string> path_entries(std::string_view path_text, char separator) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (char c : path_text) {
    if (separator == ';' && c == '"') {
      quoted = !quoted;
    } else if (c == separator && !quoted) {
      out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(std::move(cur));
  return out;
}

// A name with a path in it is checked as it stands, without a search or added extensions.
// Otherwise folder order decides first: a match with an extension in an early folder wins over a
// bare match in a later one.
std::optional<fs::path> find_executable_in(std::string_view name, std::string_view path_text) {
  if (is_path_name(name)) {
    if (regular_file(fs::path(name))) return fs::path(name);
    return std::nullopt;
  }
  if (name.empty()) return std::nullopt;
  const std::vector<std::string> exts = extension_list();
  for (const std::string& entry : path_entries(path_text, kPathSeparator)) {
    // Joining a name to an empty entry would give a relative path and so search the current
    // directory.
    if (entry.empty()) continue;
    const fs::path bare = fs::path(entry) / std::string(name);
    if (regular_file(bare)) return bare;
    for (const std::string& ext : exts) {
      fs::path with_ext = bare;
      // Appends to the file name rather than replacing its extension: "tool.1" becomes
      // "tool.1.EXE".
      with_ext += ext;
      if (regular_file(with_ext)) return with_ext;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> find_on_path(std::string_view name) {
  const char* env = std::getenv("PATH");
  return find_executable_in(name, env && text::valid_utf8(env) ? std::string_view(env) : std::string_view());
}

// A path name is returned without checking that it exists, so a wrong one shows up only when the
// plan is started. A bare name fails here if the search finds nothing.
errors::Result<fs::path> resolve_tool(std::string_view name) {
  if (is_path_name(name)) return fs::path(name);
  if (auto found = find_on_path(name)) return *found;
  const std::string n(name);
  return errors::fail(errors::io_error_msg(
      "launch '" + n + "'",
      "executable '" + n + "' not found on the PATH. Check that it is installed; if you just installed it, restart Korvane Manager."));
}

std::string base64(std::string_view bytes) {
  // The length macro counts the terminating NUL that sodium writes: three bytes need a buffer of
  // five, cut to four characters below.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// PowerShell's -EncodedCommand takes base64 over UTF-16LE, not over UTF-8.
std::string encode_powershell_command(std::string_view script) { return base64(text::utf16le_bytes(script)); }

std::string absolute_backslash_path(const fs::path& path) {
  if (path.empty()) return path_text(path);
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  return path_text(ec ? path : absolute);
}

// Answers the first non-blank line of the output, trimmed. A failed start, an unsuccessful run,
// output that is not valid UTF-8 and output with only blank lines all give nullopt, so callers
// cannot tell them apart.
std::optional<std::string> run_capture_stdout(std::string_view program, const std::vector<std::string>& args,
                                              std::chrono::seconds time_limit) {
  namespace proc = platform::process;
  proc::Command c;
  c.program = std::string(program);
  c.args = args;
  c.err.mode = proc::Output::Null;
  c.time_limit = time_limit;
  c.poll_interval = std::chrono::milliseconds(50);
  auto ran = proc::run(c);
  if (!ran || !ran->success() || !text::valid_utf8(ran->out.bytes)) return std::nullopt;
  std::string_view rest = ran->out.bytes;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // Without a newline, end is npos and substr takes all that is left. Trimming also removes the
    // CR of a CR LF ending.
    const std::string_view line = text::trim_white_space(rest.substr(0, end));
    if (!line.empty()) return std::string(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// The dash appears only when both parts have text, so a blank part leaves the other one alone.
std::string console_title(std::string_view first, std::string_view second) {
  const std::string_view a = text::trim_white_space(first), b = text::trim_white_space(second);
  if (!a.empty() && !b.empty()) return std::string(a) + " - " + std::string(b);
  return std::string(a.empty() ? b : a);
}

std::string ps_quote(std::string_view text) {
  // PowerShell ends a single-quoted literal at any of U+0027 and U+2018 to U+201B (E2 80 98..9B);
  // each is doubled, as itself, to stand for one.
  std::string out = "'";
  out.reserve(text.size() + 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') {
      out += "''";
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               static_cast<unsigned char>(text[i + 2]) >= 0x98 && static_cast<unsigned char>(text[i + 2]) <= 0x9B) {
      const std::string_view quote = text.substr(i, 3);
      out += quote;
      out += quote;
      // Together with the loop's own increment this passes all three bytes of the quote.
      i += 2;
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

Plan console_plan(std::vector<std::string> argv, const fs::path& folder, std::string title, EnvAdditions env,
                  KeepOpen keep) {
  return Plan{Mode::Console, std::move(title), folder, std::move(argv), std::move(env), keep};
}

errors::Result<Plan> tool_console_plan(std::string_view tool, const std::vector<std::string>& args,
                                       const fs::path& folder, std::string title, EnvAdditions env) {
  // The tool is resolved even when pwsh will run it, so a missing tool gives an error instead of a
  // console that shows one.
  auto program = resolve_tool(tool);
  if (!program) return errors::fail(std::move(program.error()));
  if (auto pwsh = find_on_path("pwsh")) {
    // PowerShell treats a quoted path as a string to print, so the call operator is needed to run
    // it. A bare name runs as a command and stays unquoted.
    std::string command = is_path_name(tool) ? text::concat({"& ", ps_quote(tool)}) : std::string(tool);
    for (const std::string& a : args) {
      command += ' ';
      command += ps_quote(a);
    }
    // Here -NoExit keeps the window open after the command; the direct route below asks for that
    // through KeepOpen::Call.
    return console_plan({path_text(*pwsh), "-NoExit", "-Command", std::move(command)}, folder, std::move(title),
                        std::move(env));
  }
  std::vector<std::string> argv{path_text(*program)};
  argv.insert(argv.end(), args.begin(), args.end());
  return console_plan(std::move(argv), folder, std::move(title), std::move(env), KeepOpen::Call);
}

Plan repo_command_plan(const std::string& command, const fs::path& folder, std::string title) {
  if (auto pwsh = find_on_path("pwsh")) {
    // A command with line breaks goes encoded, so that it reaches PowerShell as one argument with
    // its lines intact.
    const bool lines = command.find_first_of("\r\n") != std::string::npos;
    return console_plan({path_text(*pwsh), "-NoExit", lines ? "-EncodedCommand" : "-Command",
                         lines ? encode_powershell_command(command) : command},
                        folder, std::move(title), {});
  }
  // The whole command is a single element, not split into words; KeepOpen::Command marks the plan
  // as such.
  return console_plan({command}, folder, std::move(title), {}, KeepOpen::Command);
}

errors::Result<Plan> detached_plan(std::string_view name, const std::vector<std::string>& args, const fs::path& folder) {
  auto program = resolve_tool(name);
  if (!program) return errors::fail(std::move(program.error()));
  std::vector<std::string> argv{path_text(*program)};
  argv.insert(argv.end(), args.begin(), args.end());
  return Plan{Mode::Detached, {}, folder, std::move(argv), {}, KeepOpen::No};
}

errors::Result<void> start_plan(const Plan& plan, std::string_view label) {
  auto started = platform::launcher::execute(plan);
  if (!started) {
    // This error code is read as a missing terminal emulator and gets its own advice; other codes
    // use the system's text.
    std::string cause = started.error() == std::errc::no_such_device
                            ? std::string("no terminal emulator found (set KORVANE_TERMINAL)")
                            : errors::os_error_text(started.error().value());
    return errors::fail(errors::io_error_msg("spawn '" + std::string(label) + "'", cause));
  }
  return {};
}

errors::Result<void> start_console_window(std::vector<std::string> argv, const fs::path& folder,
                                          std::string_view label, std::string title, EnvAdditions env, KeepOpen keep) {
  return start_plan(console_plan(std::move(argv), folder, std::move(title), std::move(env), keep), label);
}

errors::Result<void> open_tool_console(std::string_view tool, const std::vector<std::string>& args,
                                       const fs::path& folder, std::string title, EnvAdditions env) {
  auto plan = tool_console_plan(tool, args, folder, std::move(title), std::move(env));
  if (!plan) return errors::fail(std::move(plan.error()));
  // The label is the resolved program (the first element of the vector without pwsh).
  auto program = resolve_tool(tool);
  // The second lookup serves only the label, so if it fails the plain name is used and the start
  // goes ahead.
  return start_plan(*plan, program ? path_text(*program) : std::string(tool));
}

errors::Result<void> launch_agent_tool(std::string_view first, std::string_view tool, const fs::path& folder) {
  // The comparison is exact and case-sensitive, and comes before any lookup: "Claude" is refused.
  if (tool != "claude" && tool != "codex") return errors::fail(errors::UnsupportedLaunchTool{.tool = std::string(tool)});
  return open_tool_console(tool, {}, folder, console_title(first, tool), {});
}

errors::Result<void> start_detached(std::string_view name, const std::vector<std::string>& args, const fs::path& folder) {
  auto plan = detached_plan(name, args, folder);
  if (!plan) return errors::fail(std::move(plan.error()));
  // argv is never empty here, since detached_plan puts the resolved program first.
  return start_plan(*plan, plan->argv.front());
}

}  // namespace launch
