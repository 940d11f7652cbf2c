/*
 * Starts a child with posix_spawn, moves its streams through pipes and waits until both it and the
 * readers are done. run() prepares arguments, environment and file actions, then hands each piped
 * stream to a thread while its own loop watches the child's end, the cancel flag and the time
 * limit. Two eventfds join them: readers report their end on one, and the loop releases waiting
 * threads through the other. run(), the handles and the pid registry share a ChildState, whose
 * mutex keeps signalling and reaping apart. Separate helpers build environments and look programs
 * up on PATH.
 */
#include "core/platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/files/fd.h"
#include "core/platform/child_cell.h"
#include "core/text/ascii.h"
#include "core/text/utf8.h"

extern char** environ;

namespace platform::process {

// Shared by run() and the copies of its ChildHandle. The pid and pidfd are set before the state is
// shared and stay unchanged; `reaped` is read and written under the mutex. The pidfd closes with
// the last owner.
struct ChildState {
  pid_t pid = -1;
  int pidfd = -1;  // -1 when the kernel has no pidfd support
  mutable std::mutex mutex;
  bool reaped = false;

  ~ChildState() {
    if (pidfd >= 0) ::close(pidfd);
  }
};

namespace {

using Clock = std::chrono::steady_clock;
using files::Fd;

std::error_code last_error() { return {errno, std::system_category()}; }

int sys_pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int sys_pidfd_send_signal(int fd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0));
}

// ---- registry of live children, so that a bare pid can be checked before it is signalled ----

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
// Guarded by registry_mutex(). The weak pointers let a state go away with its owners, so a lookup
// has to lock() the entry and check the result.
std::unordered_map<pid_t, std::weak_ptr<ChildState>>& registry() {
  static std::unordered_map<pid_t, std::weak_ptr<ChildState>> r;
  return r;
}

// ---- process tree through /proc ----

struct ProcInfo {
  pid_t pid = 0;
  pid_t ppid = 0;
  pid_t pgrp = 0;
  unsigned long long start = 0;  // start time in clock ticks since boot
};

// Gives nullopt when the file cannot be opened or read, or when its text ends before the start
// time; callers then skip the process.
std::optional<ProcInfo> read_stat(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  char buf[1024];
  ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  std::string_view text(buf, static_cast<std::size_t>(n));
  // The command name may hold blanks and parentheses; the fields follow its last ')'.
  std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  text.remove_prefix(close + 1);
  // Fields from the third (state): ppid is index 1, pgrp 2, starttime 19.
  ProcInfo info;
  info.pid = pid;
  // Starts at -1 so that the state field becomes 0. In "7 (a b) S 1 7 ..." the remaining text is "
  // S 1 7 ...", which gives ppid 1 and pgrp 7.
  int index = -1;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    std::size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    ++index;
    std::string_view field = text.substr(pos, end - pos);
    auto parse = [&](auto& out) { std::from_chars(field.data(), field.data() + field.size(), out); };
    if (index == 1) parse(info.ppid);
    if (index == 2) parse(info.pgrp);
    if (index == 19) {
      parse(info.start);
      return info;
    }
    pos = end;
  }
  return std::nullopt;
}

std::vector<ProcInfo> scan_proc() {
  std::vector<ProcInfo> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    pid_t pid = 0;
    const char* name = e->d_name;
    auto [p, ec] = std::from_chars(name, name + std::strlen(name), pid);
    // Accepts names that are a positive number to their last character, which leaves out entries
    // such as "self" and "meminfo".
    if (ec != std::errc() || *p != '\0' || pid <= 0) continue;
    if (auto info = read_stat(pid)) out.push_back(*info);
  }
  ::closedir(dir);
  return out;
}

// Members of the child's group are reached through the group; descendants that left it (their own
// session or group) are found by parent links and signalled through a pidfd, after checking that
// the pid still names the process that was scanned.
void kill_tree_locked(const ChildState& s) {
  // The caller holds the state's mutex and has seen the child unreaped. Even if the child has
  // ended, its pid is therefore still taken, and -root can mean no other group.
  const pid_t root = s.pid;
  // Freeze the group first so that nobody forks while the tree is collected.
  ::kill(-root, SIGSTOP);
  std::map<pid_t, Fd> outsiders;
  // A process outside the group can fork between the scan and its SIGSTOP, so the scan is repeated
  // until a round finds nobody new, eight times at most.
  for (int round = 0; round < 8; ++round) {
    std::vector<ProcInfo> procs = scan_proc();
    std::unordered_map<pid_t, std::vector<const ProcInfo*>> children;
    std::vector<pid_t> stack{root};
    for (const ProcInfo& p : procs) {
      // Holds pointers into `procs`, which must not grow or move during the round.
      children[p.ppid].push_back(&p);
      // Group members start the walk as well as the root: one whose parent has died hangs under
      // another process and would not be reached through parent links.
      if (p.pgrp == root) stack.push_back(p.pid);
    }
    std::unordered_set<pid_t> tree;
    std::vector<const ProcInfo*> found;
    while (!stack.empty()) {
      pid_t pid = stack.back();
      stack.pop_back();
      // A pid can be pushed twice, as a group member and as somebody's child; the second visit
      // ends here.
      if (!tree.insert(pid).second) continue;
      for (const ProcInfo* c : children[pid]) {
        if (c->pgrp != root) found.push_back(c);
        stack.push_back(c->pid);
      }
    }
    bool added = false;
    for (const ProcInfo* p : found) {
      if (p->pid == root || outsiders.contains(p->pid)) continue;
      // The order matters: the pidfd is opened first and the start time read afterwards. If the
      // time still matches, the descriptor refers to the scanned process; with the check first,
      // the pid could change owner before the open.
      Fd fd(sys_pidfd_open(p->pid));
      if (!fd) continue;
      auto again = read_stat(p->pid);
      if (!again || again->start != p->start || !tree.contains(again->ppid)) continue;
      sys_pidfd_send_signal(fd.get(), SIGSTOP);
      outsiders.emplace(p->pid, std::move(fd));
      added = true;
    }
    if (!added) break;
  }
  ::kill(-root, SIGKILL);
  // Goes through the descriptors kept since the check, so a reused pid is not hit. SIGKILL also
  // ends stopped processes, so nobody has to be continued first.
  for (auto& [pid, fd] : outsiders) sys_pidfd_send_signal(fd.get(), SIGKILL);
}

// ---- spawning ----

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

// Works in two passes: inherited variables that are neither changed nor dropped are copied, then
// the changes are added. The last change to a name wins: with A=1 followed by A=2, the inherited A
// and A=1 are left out and A=2 remains.
std::vector<std::string> build_env_impl(const std::vector<EnvChange>& changes,
                                        std::optional<std::string_view> drop_prefix) {
  auto changed = [&](std::string_view name) {
    return std::any_of(changes.begin(), changes.end(), [&](const EnvChange& c) { return c.name == name; });
  };
  auto dropped = [&](std::string_view name) {
    return drop_prefix && text::ascii_istarts_with(name, *drop_prefix) && text::valid_utf8(name);
  };
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    // An entry without '=' counts as a name in full, because find() then gives npos.
    const std::string_view name = kv.substr(0, kv.find('='));
    if (!changed(name) && !dropped(name)) out.emplace_back(kv);
  }
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    bool later = std::any_of(std::next(it), changes.end(), [&](const EnvChange& c) { return c.name == it->name; });
    if (!later && it->value) out.push_back(it->name + "=" + *it->value);
  }
  return out;
}

// The pointers lead into the strings of `items`, which must stay alive and unchanged until the
// spawn is over. The closing null ends the array as exec expects.
std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Adds one to the eventfd's counter. Signals add up until somebody reads the counter, so two
// readers that finish together are not lost.
void signal_event(int fd) {
  std::uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// Waits until fd is ready for `events` or the stop event fires; false on stop.
bool wait_ready(int fd, short events, int stop_fd) {
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return true;  // let the following read or write report the error
    // The stop event wins even when fd is ready too. It is not read here, so it stays set and
    // releases the other waiting threads as well.
    if (p[1].revents) return false;
    return true;
  }
}

// Turns chunks of any size into lines. A line that lies within one chunk is passed on without
// copying; one that is split is gathered in pending_ first. The callback is held by reference and
// must outlive the splitter.
class LineSplitter {
 public:
  LineSplitter(const std::function<void(std::string_view)>& emit, bool cr) : emit_(emit), cr_(cr) {}

  void feed(std::string_view chunk) {
    while (!chunk.empty()) {
      std::size_t end = cr_ ? chunk.find_first_of("\r\n") : chunk.find('\n');
      if (end == std::string_view::npos) {
        pending_.append(chunk);
        return;
      }
      std::string_view piece = chunk.substr(0, end);
      chunk.remove_prefix(end + 1);
      if (pending_.empty()) {
        line(piece);
      } else {
        pending_.append(piece);
        line(pending_);
        pending_.clear();
      }
    }
  }
  void finish() {
    // Text that ended with a terminator leaves nothing pending, so no extra empty line is
    // reported.
    if (!pending_.empty()) line(pending_);
    pending_.clear();
  }

 private:
  void line(std::string_view l) {
    // The '\r' is taken off the assembled line, not the chunk, so "ab\r" followed by "\n" in the
    // next chunk still gives "ab".
    if (!cr_ && !l.empty() && l.back() == '\r') l.remove_suffix(1);
    emit_(l);
  }
  const std::function<void(std::string_view)>& emit_;
  bool cr_;
  std::string pending_;
};

void read_stream(Fd fd, const OutputOptions& o, StreamResult& r, int stop_fd, int done_fd) {
  std::string buf(std::max<std::size_t>(o.chunk_size, 1), '\0');
  LineSplitter lines(o.on_line, o.cr_ends_line);
  bool failed = false;
  std::uint64_t seen = 0;
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // The pipe is empty for now. The stop event is looked at just here, so data already waiting
      // in the pipe is read before the thread gives up.
      if (errno == EAGAIN) {
        if (!wait_ready(fd.get(), POLLIN, stop_fd)) break;
        continue;
      }
      r.read_error = last_error();
      break;
    }
    if (n == 0) break;
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    // With keep_bytes 10 and chunks of 8 and 5 bytes, 8 and then 2 bytes are kept; 13 were seen,
    // so the result is marked truncated. Exactly 10 bytes would not be.
    if (r.bytes.size() < o.keep_bytes) r.bytes.append(chunk.substr(0, o.keep_bytes - r.bytes.size()));
    seen += chunk.size();
    if (seen > o.keep_bytes) r.truncated = true;
    // An exception that left the thread's function would terminate the program, so it is caught
    // here and reported through callback_failed.
    try {
      if (o.on_chunk) o.on_chunk(chunk);
      if (o.on_line) lines.feed(chunk);
    } catch (...) {
      failed = true;
      break;
    }
    if (o.stop_after_keep && r.bytes.size() >= o.keep_bytes) break;
  }
  // The tail is also delivered after a read error or an early stop, but not after a callback has
  // thrown.
  if (!failed && o.on_line) {
    try {
      lines.finish();
    } catch (...) {
      failed = true;
    }
  }
  r.callback_failed = failed;
  fd.reset();  // a child that writes more meets a closed pipe instead of blocking
  signal_event(done_fd);
}

void write_input(Fd fd, const std::string& data, int stop_fd, std::error_code& error) {
  // A child that exits without reading makes write fail with EPIPE instead of killing us.
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd.get(), data.data() + off, data.size() - off);
    if (n > 0) {
      // A write may take part of the data. If the first one takes 65536 of 100000 bytes, the next
      // starts at offset 65536 with 34464 left.
      off += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      if (!wait_ready(fd.get(), POLLOUT, stop_fd)) break;
    } else {
      if (n < 0 && errno != EPIPE) error = std::error_code(errno, std::generic_category());
      break;
    }
  }
  // Closing the pipe is what the child sees as the end of its input; a child that reads to the end
  // would otherwise keep waiting.
  fd.reset();
  timespec zero{};
  // Takes off a SIGPIPE that a failed write left pending on this thread; the zero timeout keeps
  // the call from waiting when there is none.
  while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
  }
}

bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  // Close-on-exec keeps a child started meanwhile by another thread from inheriting an end and
  // holding the pipe open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end = Fd(fds[0]);
  write_end = Fd(fds[1]);
  return true;
}

// Applied to this process's ends alone. The two ends of a pipe carry separate flags, so the child
// still sees ordinary blocking streams.
void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Exit status without reaping; true once the child has ended.
bool peek_exit(pid_t pid, siginfo_t& info) {
  // With WNOHANG, waitid also succeeds when nothing has ended; the cleared si_pid then stays 0 and
  // tells the two cases apart. ECHILD counts as ended so that the wait loop does not go on for a
  // child that is gone.
  std::memset(&info, 0, sizeof info);
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == pid;
}

}  // namespace

std::uint32_t ChildHandle::pid() const { return static_cast<std::uint32_t>(state_->pid); }

// Still true for a child that has exited while run() waits for its streams.
bool ChildHandle::running() const {
  std::lock_guard lock(state_->mutex);
  return !state_->reaped;
}

void ChildHandle::kill_tree() const {
  // Held for the whole kill, so run() cannot reap the child, and free its pid, halfway through.
  std::lock_guard lock(state_->mutex);
  if (!state_->reaped) kill_tree_locked(*state_);
}

bool kill_process_tree(std::uint32_t pid) {
  std::shared_ptr<ChildState> state;
  {
    // The registry lock is given up before the kill, so the scan of /proc does not hold up other
    // threads that start or look up children.
    std::lock_guard lock(registry_mutex());
    auto it = registry().find(static_cast<pid_t>(pid));
    if (it != registry().end()) state = it->second.lock();
  }
  if (!state) return false;
  ChildHandle(std::move(state)).kill_tree();
  return true;
}

std::vector<std::string> environment_with(const std::vector<EnvChange>& changes,
                                          std::optional<std::string_view> drop_prefix) {
  return build_env_impl(changes, drop_prefix);
}

namespace {

bool executable_file(const std::string& path) {
  struct stat st{};
  // Folders can pass the X_OK check too, hence the test for a regular file.
  return ::access(path.c_str(), X_OK) == 0 && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What exec's own search would run; nothing when it depends on the working folder or finds none.
std::optional<std::string> search_path(std::string_view name, std::string_view path_text) {
  std::size_t i = 0;
  // Includes i == size so that an empty last entry is noticed: "/bin:" is tried as "/bin/" and
  // then as an empty entry, which gives nullopt.
  while (i <= path_text.size()) {
    std::size_t j = path_text.find(':', i);
    if (j == std::string_view::npos) j = path_text.size();
    const std::string_view entry = path_text.substr(i, j - i);
    if (entry.empty() || entry.front() != '/') return std::nullopt;
    std::string candidate(entry);
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    if (executable_file(candidate)) return candidate;
    i = j + 1;
  }
  return std::nullopt;
}

}  // namespace

std::string program_path(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::string(name);
  const char* env = std::getenv("PATH");
  const std::string_view path_text = env ? std::string_view(env) : std::string_view("/bin:/usr/bin");
  // The PATH text is part of the key, so a changed PATH leads to a new search instead of an old
  // answer.
  std::string key(name);
  key += '\0';
  key += path_text;
  static std::mutex mutex;
  static std::unordered_map<std::string, std::string> found;
  {
    std::lock_guard lock(mutex);
    // A remembered file is checked again on each call; if it is no longer executable, the search
    // runs anew and replaces the entry.
    if (auto it = found.find(key); it != found.end() && executable_file(it->second)) return it->second;
  }
  auto path = search_path(name, path_text);
  // A miss is not remembered, so a program that appears later can be found.
  if (!path) return std::string(name);
  std::lock_guard lock(mutex);
  found[key] = *path;
  return *path;
}

std::expected<Outcome, Failure> run(const Command& command) {
  const auto start = Clock::now();
  std::vector<std::string> argv_storage;
  argv_storage.reserve(command.args.size() + 1);
  argv_storage.push_back(command.program);
  argv_storage.insert(argv_storage.end(), command.args.begin(), command.args.end());
  std::vector<std::string> env_storage =
      build_env_impl(command.env, command.drop_inherited_prefix ? std::optional<std::string_view>(
                                                                     *command.drop_inherited_prefix)
                                                               : std::nullopt);
  std::vector<char*> argv = c_strings(argv_storage);
  std::vector<char*> envp = c_strings(env_storage);

  FileActions actions;
  Fd in_r, in_w, out_r, out_w, err_r, err_w;
  auto fail_spawn = [](std::error_code ec) { return std::unexpected(Failure{Failure::Stage::Spawn, ec}); };
  // Input text takes precedence over stdin_mode. With Inherit no action is added, and the child
  // keeps the caller's descriptor 0.
  if (command.input) {
    if (!make_pipe(in_r, in_w)) return fail_spawn(last_error());
    posix_spawn_file_actions_adddup2(&actions.fa, in_r.get(), 0);
  } else if (command.stdin_mode == Input::Null) {
    posix_spawn_file_actions_addopen(&actions.fa, 0, "/dev/null", O_RDONLY, 0);
  }
  auto setup_output = [&](const OutputOptions& o, int target, Fd& r, Fd& w) {
    if (o.mode == Output::Pipe) {
      if (!make_pipe(r, w)) return false;
      posix_spawn_file_actions_adddup2(&actions.fa, w.get(), target);
    } else if (o.mode == Output::Null) {
      posix_spawn_file_actions_addopen(&actions.fa, target, "/dev/null", O_WRONLY, 0);
    }
    return true;
  };
  if (!setup_output(command.out, 1, out_r, out_w) || !setup_output(command.err, 2, err_r, err_w))
    return fail_spawn(last_error());
  if (!command.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions.fa, command.cwd.c_str());
  // Actions run in the order they were added, so this has to follow the dup2 calls: the pipe ends
  // must be copied to 0, 1 and 2 before the descriptors from 3 up are closed.
  posix_spawn_file_actions_addclosefrom_np(&actions.fa, 3);

  SpawnAttr attr;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr.attr, &none);
  posix_spawnattr_setsigdefault(&attr.attr, &all);
  // SETSID makes the child the leader of its own group, so its pid is also the group id that
  // kill_tree_locked() signals. The other two flags keep signals blocked or ignored by the caller
  // from being so in the child.
  posix_spawnattr_setflags(&attr.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const bool has_slash = command.program.find('/') != std::string::npos;
  int rc = has_slash ? posix_spawn(&pid, argv[0], &actions.fa, &attr.attr, argv.data(), envp.data())
                     : posix_spawnp(&pid, argv[0], &actions.fa, &attr.attr, argv.data(), envp.data());
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) return fail_spawn(std::error_code(rc, std::system_category()));
  // The parent's copies of the child's ends must go: while they are open, the readers would not
  // see the end of the output, nor the writer a closed pipe.
  in_r.reset();
  out_w.reset();
  err_w.reset();

  auto state = std::make_shared<ChildState>();
  state->pid = pid;
  state->pidfd = sys_pidfd_open(pid);
  {
    std::lock_guard lock(registry_mutex());
    // Registered before on_start runs, so a pid passed on from there can already be used with
    // kill_process_tree().
    registry()[pid] = state;
  }
  ChildHandle handle(state);
  if (command.child_cell) command.child_cell->set(static_cast<std::uint32_t>(pid));

  Outcome result;
  // Non-blocking, so that the loop's read returns at once when no reader has finished.
  Fd done_ev(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  Fd stop_ev(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  int readers_left = 0;
  std::thread out_thread, err_thread, writer;
  std::error_code input_error;
  if (out_r) {
    set_nonblocking(out_r.get());
    ++readers_left;
    // The threads hold references to `command`, `result` and `input_error`, so they have to be
    // joined before run() returns.
    out_thread = std::thread(read_stream, std::move(out_r), std::cref(command.out), std::ref(result.out),
                             stop_ev.get(), done_ev.get());
  }
  if (err_r) {
    set_nonblocking(err_r.get());
    ++readers_left;
    err_thread = std::thread(read_stream, std::move(err_r), std::cref(command.err), std::ref(result.err),
                             stop_ev.get(), done_ev.get());
  }
  if (in_w) {
    set_nonblocking(in_w.get());
    writer = std::thread(write_input, std::move(in_w), std::cref(*command.input), stop_ev.get(),
                         std::ref(input_error));
  }
  if (command.on_start) {
    // An exception must not leave here: the threads are still running and the child has yet to be
    // reaped.
    try {
      command.on_start(handle);
    } catch (...) {
    }
  }

  // Wait for the end of the child and of its streams. The child stays unreaped until both have
  // happened, so its process group id cannot be reused while the tree may still be ended.
  constexpr auto kReaderGrace = std::chrono::seconds(2);
  bool exited = false;
  bool killed = false;
  bool stopped_readers = false;
  Clock::time_point killed_at{};
  std::error_code wait_error;
  siginfo_t info{};
  // The flag passed in records the reason. `killed` makes sure that the tree is ended once, and
  // the time starts the grace period for the readers.
  auto end_tree = [&](bool& flag) {
    flag = true;
    killed = true;
    killed_at = Clock::now();
    handle.kill_tree();
  };
  while (!(exited && readers_left == 0)) {
    auto now = Clock::now();
    auto timeout = command.poll_interval;
    if (!killed && command.time_limit) {
      // Shortens the wait near the limit: with a limit of 1000 ms and 990 ms gone, it waits 10 ms
      // instead of the usual 20.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + *command.time_limit - now);
      timeout = std::clamp(left, std::chrono::milliseconds(0), timeout);
    }
    pollfd fds[2];
    nfds_t n = 0;
    // The pidfd stays readable after the exit, so it is left out from then on, or poll would
    // return at once each time. Without a pidfd, the exit is noticed at the next poll interval.
    if (!exited && state->pidfd >= 0) fds[n++] = {state->pidfd, POLLIN, 0};
    if (readers_left > 0) fds[n++] = {done_ev.get(), POLLIN, 0};
    int r = ::poll(fds, n, static_cast<int>(timeout.count()));
    if (r < 0 && errno != EINTR) {
      wait_error = last_error();
      if (!killed) end_tree(killed);
      break;
    }
    std::uint64_t count = 0;
    // One read returns the number of readers finished since the last read and resets it to zero.
    if (readers_left > 0 && ::read(done_ev.get(), &count, sizeof count) == sizeof count)
      readers_left -= static_cast<int>(count);
    if (!exited) exited = peek_exit(pid, info);
    now = Clock::now();
    if (exited && command.end_tree_at_exit && !killed) {
      // A throwaway flag: ending the leftovers of a child that exited by itself counts as neither
      // cancelled nor timed out.
      bool at_exit = false;
      end_tree(at_exit);
    } else if (!killed) {
      if (command.cancel && command.cancel->load()) {
        end_tree(result.cancelled);
      } else if (command.time_limit && now - start >= *command.time_limit) {
        end_tree(result.timed_out);
      }
    } else if (!stopped_readers && readers_left > 0 && now - killed_at >= kReaderGrace) {
      // Something outside the tree still holds a pipe: stop reading rather than wait forever.
      signal_event(stop_ev.get());
      stopped_readers = true;
    }
  }
  // Also releases a writer whose input nobody reads any more, and readers left over after a failed
  // poll; the joins below would wait for them.
  signal_event(stop_ev.get());
  if (out_thread.joinable()) out_thread.join();
  if (err_thread.joinable()) err_thread.join();
  if (writer.joinable()) writer.join();
  result.input_error = input_error;

  auto reap = [&] {
    // Reaping and setting `reaped` form one step under the mutex, so kill_tree() either signals an
    // unreaped child or does nothing.
    std::lock_guard lock(state->mutex);
    std::memset(&info, 0, sizeof info);
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0 && errno == EINTR) {
    }
    state->reaped = true;
  };
  if (command.child_cell) command.child_cell->clear_and_reap(static_cast<std::uint32_t>(pid), reap);
  else reap();
  {
    std::lock_guard lock(registry_mutex());
    registry().erase(pid);
  }
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  // Reported after the threads are joined and the reaping is done, so a failed wait leaves neither
  // behind.
  if (wait_error) return std::unexpected(Failure{Failure::Stage::Wait, wait_error});
  // si_status holds the exit code or the signal number, depending on si_code: exit(3) gives
  // exit_code 3 and signal 0, while SIGKILL gives -1 and 9.
  if (info.si_code == CLD_EXITED) {
    result.exit_code = info.si_status;
  } else {
    result.exit_code = -1;
    result.signal = info.si_status;
  }
  return result;
}

}  // namespace platform::process
