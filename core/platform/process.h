// Child processes: every program the core starts goes through run(). Arguments are passed as a
// vector (never a shell); each child leads its own session and process group, so that a time limit
// or a cancellation ends the whole group together with the descendants that left it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace platform {
class ChildCell;
}

namespace platform::process {

enum class Input : std::uint8_t { Null, Inherit };
enum class Output : std::uint8_t { Pipe, Null, Inherit };

// How one output stream of the child is handled. Pipe streams are drained by a reader thread.
struct OutputOptions {
  Output mode = Output::Pipe;
  // Bytes kept in the result; the rest is still read (and passed to the callbacks) unless
  // stop_after_keep is set.
  std::size_t keep_bytes = std::numeric_limits<std::size_t>::max();
  // Stop reading and close the pipe once keep_bytes are kept; a child that writes more meets a
  // closed pipe instead of blocking.
  bool stop_after_keep = false;
  std::size_t chunk_size = 65536;
  std::function<void(std::string_view chunk)> on_chunk;
  // Each line without its terminator ("\n", or "\r\n"); the unterminated tail comes last.
  std::function<void(std::string_view line)> on_line;
  // '\r' ends a line as well ("\r\n" then gives an empty line): progress counters redraw with '\r'.
  bool cr_ends_line = false;
};

class ChildHandle;

struct EnvChange {
  std::string name;
  std::optional<std::string> value;  // nullopt removes the variable
};

struct Command {
  std::string program;            // searched on PATH (the caller's) when it holds no '/'
  std::vector<std::string> args;  // argv[1..], verbatim
  std::filesystem::path cwd;      // empty: the caller's working folder
  std::vector<EnvChange> env;     // applied over the inherited environment
  // Inherited variables whose name begins with this text, ASCII case ignored, are left out (names
  // that are not UTF-8 are kept); `env` still applies after.
  std::optional<std::string> drop_inherited_prefix;
  std::optional<std::string> input;  // fed to stdin by a writer thread, then closed
  Input stdin_mode = Input::Null;    // when no input is fed
  OutputOptions out;
  OutputOptions err;
  // Ends the whole tree once this much time has passed since the start.
  std::optional<std::chrono::milliseconds> time_limit;
  // How often the cancel flag is looked at while the child runs.
  std::chrono::milliseconds poll_interval{20};
  const std::atomic<bool>* cancel = nullptr;  // ends the whole tree when it becomes true
  // Called on the calling thread right after the start, before any waiting: the caller may keep
  // the handle (or its pid) to end the child from another thread.
  std::function<void(const ChildHandle&)> on_start;
  // Records the child while it runs; cleared, under the cell's lock, before the child is reaped.
  ChildCell* child_cell = nullptr;
  // Ends the whole tree as soon as the child has exited, as closing a kill-on-close job does: what
  // the child left running is killed and the pipes it held close.
  bool end_tree_at_exit = false;
};

struct StreamResult {
  std::string bytes;
  std::error_code read_error;    // the read that ended the stream, if it failed
  bool callback_failed = false;  // a callback threw; reading stopped there
  bool truncated = false;        // more than keep_bytes arrived
};

struct Outcome {
  int exit_code = -1;  // -1 when the child was ended by a signal
  int signal = 0;
  bool timed_out = false;
  bool cancelled = false;
  StreamResult out;
  StreamResult err;
  std::error_code input_error;  // a failed write of the input other than the child closing its end
  std::chrono::milliseconds elapsed{0};
  bool success() const { return !timed_out && !cancelled && exit_code == 0; }
};

struct Failure {
  enum class Stage : std::uint8_t { Spawn, Wait };
  Stage stage = Stage::Spawn;
  std::error_code error;
};

// This process's environment with the changes applied, as NAME=value texts.
std::vector<std::string> environment_with(const std::vector<EnvChange>& changes,
                                          std::optional<std::string_view> drop_prefix = std::nullopt);

// Starts the command and blocks until the child has been reaped and its streams drained.
std::expected<Outcome, Failure> run(const Command& command);

// The file a start of `name` would run, found as the PATH search of exec does (the first entry
// holding an executable file of that name) and remembered per name and PATH value, for programs
// started by the hundred (git) whose place does not change while the program runs. `name` itself
// when it holds a '/', when nothing is found or when PATH has an empty or relative entry, so that
// the start then searches and fails as before.
std::string program_path(std::string_view name);

struct ChildState;

// A running child of run(): shared, copyable, safe from any thread. It never signals anything once
// the child has been reaped, so a reused pid is never touched.
class ChildHandle {
 public:
  explicit ChildHandle(std::shared_ptr<ChildState> state) : state_(std::move(state)) {}
  std::uint32_t pid() const;
  bool running() const;  // not reaped yet
  // Ends the child's process group and every descendant found through /proc, then returns; the
  // child itself is reaped by run().
  void kill_tree() const;

 private:
  std::shared_ptr<ChildState> state_;
};

// Ends the tree of the child with this pid when it is a child of run() not reaped yet (true); any
// other pid (gone, reaped, or not ours) is left alone (false). Never fails.
bool kill_process_tree(std::uint32_t pid);

}  // namespace platform::process
