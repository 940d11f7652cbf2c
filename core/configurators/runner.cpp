/*
 * Runs PowerShell scripts as child processes, plain or elevated, and passes their output line by
 * line to a sink on the calling thread. Both kinds of run start the child on a background thread
 * and loop until its result is there. A plain run gets its lines through a queue fed by the output
 * callbacks; an elevated one has its output redirected to a log file, which is read repeatedly
 * from a growing byte offset. Once the loop ends, the result is taken and turned into an exit code
 * or an error.
 */
#include "core/configurators/runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "core/configurators/open.h"
#include "core/files/fd.h"
#include "core/platform/child_cell.h"
#include "core/platform/process.h"
#include "core/text/unicode.h"

namespace configurators::runner {

namespace fs = std::filesystem;
namespace proc = platform::process;

namespace {

// Guards the override below; both are function-local statics, so they exist on first use whatever
// the initialisation order of other files.
std::mutex& limits_mutex() {
  static std::mutex m;
  return m;
}
std::optional<TimeLimits>& limits_override() {
  static std::optional<TimeLimits> l;
  return l;
}

std::string path_text(const fs::path& p) { return text::utf8_lossy(p.native()); }

// A child run on a thread of its own, so that the calling thread can hand its lines to the sink (or
// follow a log) while it runs. The destructor waits for the run to end.
class Background {
 public:
  explicit Background(proc::Command command) : command_(std::move(command)) {}
  // Destroying a joinable std::thread terminates the process, and the thread uses the members, so
  // they must outlive it even when the caller leaves by an exception.
  ~Background() {
    if (thread_.joinable()) thread_.join();
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  proc::Command& command() { return command_; }
  void start() {
    thread_ = std::thread([this] {
      // The run happens without the lock; held here, it would block push and wait until the child
      // had ended.
      auto r = proc::run(command_);
      std::lock_guard lock(mutex_);
      result_.emplace(std::move(r));
      cv_.notify_all();
    });
  }
  void push(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    cv_.notify_all();
  }
  // Waits up to `wait` for a line or the end; moves the waiting lines into `out` and tells whether
  // the run had ended by then (every line it gave is in `out` or was taken before).
  bool wait(std::chrono::milliseconds wait, std::deque<std::string>& out) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, wait, [&] { return !lines_.empty() || result_.has_value(); });
    // Lines and result are read under one lock, so the final true comes together with whatever was
    // still queued.
    out.swap(lines_);
    lines_.clear();
    return result_.has_value();
  }
  std::expected<proc::Outcome, proc::Failure> take() {
    // The join ensures that the result is set before it is dereferenced. Needs an earlier start,
    // and a single call, since the result is moved out.
    if (thread_.joinable()) thread_.join();
    return std::move(*result_);
  }

 private:
  proc::Command command_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  std::optional<std::expected<proc::Outcome, proc::Failure>> result_;
};

// One output line as the sink gets it; none when it is empty once trailing white space is gone.
std::optional<std::string> shown_line(std::string_view raw) {
  std::string decoded = text::utf8_lossy(raw);
  decoded.resize(text::trim_end_white_space(decoded).size());
  if (decoded.empty()) return std::nullopt;
  return decoded;
}

errors::CoreError timeout_error(std::string_view script) {
  return errors::ScriptFailed{.path = std::string(script), .exit_code = -1, .stderr_ = "timeout"};
}

// A child killed by signal 9 gives 137, the shell convention.
int exit_code_of(const proc::Outcome& o) { return o.signal != 0 ? 128 + o.signal : o.exit_code; }

}  // namespace

TimeLimits time_limits() {
  static const TimeLimits real{};
  std::lock_guard lock(limits_mutex());
  return limits_override() ? *limits_override() : real;
}

void set_time_limits_for_tests(std::optional<TimeLimits> limits) {
  std::lock_guard lock(limits_mutex());
  limits_override() = limits;
}

errors::CoreError spawn_error(std::string context, std::string_view program, const std::error_code& ec) {
  // The system can report the same error for another missing path, such as the working directory,
  // so the PATH is searched before the program is blamed. A name with a slash skips that search.
  if (ec == std::errc::no_such_file_or_directory && program.find('/') == std::string_view::npos &&
      !launch::find_on_path(program))
    return errors::io_error_msg(context, "'" + std::string(program) + "' not found on the PATH");
  return errors::io_error_owned(std::move(context), ec);
}

errors::Result<int> run_script(const fs::path& folder, std::string_view script, const std::vector<std::string>& args,
                               const Env& env, const std::atomic<bool>& cancel, platform::ChildCell& child_slot,
                               const LineSink& sink) {
  const fs::path full = join_relative(folder, script);
  // The command is filled in place because the output callbacks capture bg by reference; all of it
  // must be set before start, when the other thread begins to read it.
  Background bg(proc::Command{});
  proc::Command& c = bg.command();
  c.program = "powershell";
  c.args = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", full.string()};
  c.args.insert(c.args.end(), args.begin(), args.end());
  c.cwd = folder;
  for (const auto& [name, value] : env) c.env.push_back({name, value});
  for (proc::OutputOptions* o : {&c.out, &c.err}) {
    o->keep_bytes = 0;
    o->chunk_size = 8192;
    o->on_line = [&bg](std::string_view raw) {
      if (auto line = shown_line(raw)) bg.push(std::move(*line));
    };
  }
  c.time_limit = time_limits().script;
  c.poll_interval = std::chrono::milliseconds(50);
  c.cancel = &cancel;
  c.child_cell = &child_slot;
  bg.start();
  for (;;) {
    std::deque<std::string> lines;
    const bool over = bg.wait(std::chrono::milliseconds(50), lines);
    // The sink runs outside the lock, so a slow one does not hold up push. Delivery comes before
    // the test of over, or the last batch would be lost.
    for (const std::string& line : lines) sink(line);
    if (over) break;
  }
  auto ran = bg.take();
  if (!ran) {
    if (ran.error().stage == proc::Failure::Stage::Spawn)
      return errors::fail(spawn_error("spawn " + path_text(full), c.program, ran.error().error));
    return errors::fail(errors::io_error_owned("wait " + path_text(full), ran.error().error));
  }
  // Cancel is tested first: a stopped child also leaves an exit code, which would otherwise pass
  // for the script's own answer. A cancel set just as the script finishes counts as well.
  if (cancel.load()) return errors::fail(errors::UserAborted{});
  if (ran->timed_out) return errors::fail(timeout_error(script));
  return exit_code_of(*ran);
}

std::uint64_t tail_step_log(const fs::path& log, std::uint64_t offset, bool final, const LineSink& sink) {
  files::Fd fd(::open(log.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return offset;
  struct stat st {};
  // Nothing new, or a log that has shrunk; the test also keeps the unsigned subtraction below from
  // wrapping.
  if (::fstat(fd.get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) <= offset) return offset;
  std::string data(static_cast<std::size_t>(static_cast<std::uint64_t>(st.st_size) - offset), '\0');
  std::size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = ::pread(fd.get(), data.data() + got, data.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    // The unchanged offset makes the next call read the same bytes again; no line has reached the
    // sink yet.
    if (n < 0) return offset;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  data.resize(got);
  std::size_t skipped = 0;
  if (offset == 0 && data.starts_with("\xEF\xBB\xBF")) skipped = 3;
  std::string_view taken = std::string_view(data).substr(skipped);
  if (!final) {
    // An unfinished line waits for a later call, which also avoids decoding a multi-byte character
    // cut in half.
    const std::size_t last = taken.rfind('\n');
    taken = last == std::string_view::npos ? std::string_view() : taken.substr(0, last + 1);
  }
  const std::string decoded = text::utf8_lossy(taken);
  std::string_view rest = decoded;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = text::trim_end_white_space(rest.substr(0, end));
    if (!line.empty()) sink(std::string(line));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // Counted in raw bytes, since lossy decoding can change the length. A byte-order mark followed
  // by "ab\ncd" gives 3 + 3 = 6 when not final, so the next call starts at "cd".
  return offset + skipped + taken.size();
}

bool is_switch(std::string_view arg) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // "-EnvRoot" passes; "-5", "-a:b" and "-x;y" do not and get quoted. A quoted switch would reach
  // the script as a plain string instead of a parameter name.
  if (arg.size() < 2 || arg[0] != '-' || !letter(arg[1])) return false;
  for (char c : arg.substr(2))
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

std::string elevated_inner_command(const fs::path& script, const std::vector<std::string>& args, const fs::path& log) {
  // Redirection in Windows PowerShell writes UTF-16 by default, which the UTF-8 log reader could
  // not decode. The & is needed because a quoted path alone is just a string expression.
  std::string out = "$PSDefaultParameterValues['Out-File:Encoding']='utf8'; & " + ps_quote(path_text(script));
  for (const std::string& a : args) {
    out += ' ';
    out += is_switch(a) ? a : ps_quote(a);
  }
  out += " *> " + ps_quote(path_text(log));
  return out;
}

std::string elevated_outer_command(std::string_view inner) {
  // The inner command travels encoded: Start-Process joins -ArgumentList with blanks, which would
  // split a quoted literal apart.
  std::string list;
  for (std::string_view a : {"-NoProfile", "-ExecutionPolicy", "Bypass", "-EncodedCommand"}) list += ps_quote(a) + ",";
  list += ps_quote(launch::encode_powershell_command(inner));
  // -PassThru yields the process object whose exit code is handed on; a Start-Process that fails,
  // as on a declined prompt, lands in the catch.
  return "try { $p = Start-Process powershell -Verb RunAs -Wait -PassThru -ArgumentList " + list +
         "; exit $p.ExitCode } catch { exit " + std::to_string(kElevationDeclined) + " }";
}

std::vector<std::string> elevated_argv(std::string_view inner) {
  const char* launcher = std::getenv("KORVANE_ELEVATE");
  // An empty variable counts as unset.
  return {launcher && *launcher ? launcher : "pkexec", "powershell", "-NoProfile", "-ExecutionPolicy", "Bypass",
          "-EncodedCommand", launch::encode_powershell_command(inner)};
}

errors::Result<int> run_elevated(const fs::path& folder, std::string_view script, const std::vector<std::string>& args,
                                 const fs::path& log, const std::atomic<bool>& cancel, const LineSink& sink) {
  {
    // Created before the launch, so that this user owns a new log and can read it, and truncated,
    // so that an earlier run's lines are not shown again. The descriptor closes at the end of the
    // block.
    files::Fd created(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!created) return errors::fail(errors::io_error_errno("crear log " + path_text(log), errno));
  }
  sink("Esperando confirmacion de UAC...");
  const fs::path full = join_relative(folder, script);
  std::vector<std::string> argv = elevated_argv(elevated_inner_command(full, args, log));
  Background bg(proc::Command{});
  proc::Command& c = bg.command();
  c.program = argv.front();
  c.args.assign(argv.begin() + 1, argv.end());
  c.cwd = folder;
  c.out.mode = proc::Output::Null;
  c.err.mode = proc::Output::Null;
  // No cancel flag is set on this command; the loop below only announces a cancel request, once,
  // and keeps waiting.
  c.time_limit = time_limits().script;
  c.poll_interval = std::chrono::milliseconds(200);
  bg.start();
  std::uint64_t offset = 0;
  bool noted_cancel = false;
  for (;;) {
    offset = tail_step_log(log, offset, false, sink);
    if (cancel.load() && !noted_cancel) {
      noted_cancel = true;
      sink("Cancelacion solicitada: el paso elevado no puede interrumpirse; se cancela al terminar.");
    }
    // Nothing pushes lines in this run, so the wait serves as a 200 ms pause that ends early when
    // the child does.
    std::deque<std::string> none;
    if (bg.wait(std::chrono::milliseconds(200), none)) break;
  }
  auto ran = bg.take();
  if (!ran) {
    if (ran.error().stage == proc::Failure::Stage::Spawn)
      return errors::fail(spawn_error("spawn elevated " + path_text(full), c.program, ran.error().error));
    return errors::fail(errors::io_error_owned("wait elevated " + path_text(full), ran.error().error));
  }
  // Picks up what was written after the last turn of the loop, including a last line without a
  // newline. It precedes the time-out test so that a timed-out script still shows its output.
  tail_step_log(log, offset, true, sink);
  if (ran->timed_out) return errors::fail(timeout_error(script));
  // pkexec answers 126 when the prompt was dismissed and 127 when authorisation was refused.
  const int code = exit_code_of(*ran);
  if (code == kElevationDeclined || code == 126 || code == 127)
    return errors::fail(errors::ElevationDeclined{.script = std::string(script)});
  return code;
}

}  // namespace configurators::runner
