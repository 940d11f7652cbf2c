/*
 * Lets the holder of a file lock act as the one running instance and turns every other start into
 * a message to it. acquire tries the lock: the loser connects to the socket, sends its arguments
 * and folder as JSON and waits for a one-byte reply. The winner binds the socket and returns a
 * Guard, whose thread serves connections one after another. Destroying the Guard stops the thread,
 * removes the socket file and gives up the lock, in that order.
 */
#include "desktop/window/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <arpa/inet.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "core/files/fd.h"

namespace window::single_instance {

namespace {

using files::Fd;

constexpr std::uint32_t kMessageLimit = 1 << 20;

std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// send may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a closed peer into an error return; without it SIGPIPE could end the process.
bool write_all(int fd, const void* data, size_t len) {
  auto* p = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = ::send(fd, p, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// True only when all len bytes have arrived. A peer that closes early, or a timeout, gives false
// with the buffer partly filled.
bool read_all(int fd, void* data, size_t len) {
  auto* p = static_cast<char*>(data);
  while (len > 0) {
    ssize_t n = ::recv(fd, p, len, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// The limit holds for each send or recv call, not for the whole exchange.
void set_timeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  // An equal length is refused too, because the copy below also takes the terminating NUL.
  if (s.size() >= sizeof addr.sun_path) return std::unexpected("socket path is too long: " + s);
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

// The message is a four-byte length in network byte order followed by that many bytes of JSON; a
// body of 300 bytes starts with 00 00 01 2C. serve_one reads the same layout, so both must change
// together.
std::expected<void, std::string> hand_over(const std::filesystem::path& socket_path, const Handover& self) {
  auto addr = socket_address(socket_path);
  if (!addr) return std::unexpected(addr.error());
  nlohmann::json msg = {{"args", self.args}, {"cwd", self.cwd}};
  std::string body = msg.dump();
  std::uint32_t len = htonl(static_cast<std::uint32_t>(body.size()));
  // The running process may hold the lock a moment before it listens.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::string last_error;
  // Only a failed connect is tried again, every 50 ms until the deadline and with a new socket
  // each time. Once connected, a failure is final, so a message that may already have been taken
  // is not sent twice.
  while (true) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(errno_text("cannot create a socket"));
    set_timeouts(fd.get(), 5);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      char ack = 0;
      if (write_all(fd.get(), &len, sizeof len) && write_all(fd.get(), body.data(), body.size()) &&
          read_all(fd.get(), &ack, 1) && ack == '1') {
        return {};
      }
      return std::unexpected("the running instance did not take the handover");
    }
    last_error = errno_text("cannot reach the running instance");
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(last_error);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

// Shared by the Guard and its thread. Members are destroyed in reverse order, so lock stays the
// first member to be closed last.
struct Guard::State {
  Fd lock;
  Fd listener;
  Fd wake_read, wake_write;
  std::filesystem::path socket_path;
  std::function<void(Handover)> on_second_start;
  std::thread thread;

  void serve_one(int conn) {
    ucred cred{};
    socklen_t cred_len = sizeof cred;
    // The kernel reports the user on the other end of the connection. Another user's connection is
    // dropped before anything is read from it.
    if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) != 0 || cred.uid != ::getuid()) return;
    set_timeouts(conn, 2);
    std::uint32_t len = 0;
    if (!read_all(conn, &len, sizeof len)) return;
    len = ntohl(len);
    // The length is checked before the body is allocated, as it comes from the peer.
    if (len > kMessageLimit) return;
    std::string body(len, '\0');
    if (!read_all(conn, body.data(), len)) return;
    auto msg = nlohmann::json::parse(body, nullptr, false);
    if (msg.is_discarded() || !msg.is_object()) return;
    Handover h;
    try {
      h.args = msg.at("args").get<std::vector<std::string>>();
      h.cwd = msg.at("cwd").get<std::string>();
    } catch (const nlohmann::json::exception&) {
      return;
    }
    // The reply goes out before the callback runs, so the sender does not wait for its work. The
    // callback runs on this thread, and further connections wait until it returns.
    write_all(conn, "1", 1);
    on_second_start(std::move(h));
  }

  void loop() {
    pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
    while (true) {
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      // The wake pipe is looked at before the listener, so a stop request wins over a connection
      // that arrives at the same moment.
      if (n < 0 || (fds[1].revents & (POLLIN | POLLHUP))) return;
      if (fds[0].revents & POLLIN) {
        Fd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (conn) serve_one(conn.get());
      }
    }
  }
};

// The thread starts only once the State is complete. It captures the State's address, which stays
// the same when the Guard's pointer moves.
Guard::Guard(std::unique_ptr<State> state) : state_(std::move(state)) {
  state_->thread = std::thread([s = state_.get()] { s->loop(); });
}

// join waits for a callback that is still running, so a Guard must not be destroyed from inside
// on_second_start.
Guard::~Guard() {
  if (state_->wake_write) {
    (void)!::write(state_->wake_write.get(), "x", 1);
  }
  if (state_->thread.joinable()) state_->thread.join();
  ::unlink(state_->socket_path.c_str());
  // The lock goes last, so a new first process never finds our socket file.
}

std::expected<Acquired, std::string> acquire(const std::filesystem::path& dir, std::string_view name,
                                             const Handover& self,
                                             std::function<void(Handover)> on_second_start) {
  auto lock_path = dir / (std::string(name) + ".lock");
  auto socket_path = dir / (std::string(name) + ".sock");
  // The lock belongs to the open file, not to the file's presence, so one left on disk blocks
  // nobody. O_CLOEXEC keeps it from passing to programs this process executes.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return std::unexpected(errno_text("cannot open " + lock_path.string()));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return std::unexpected(errno_text("cannot lock " + lock_path.string()));
    auto sent = hand_over(socket_path, self);
    if (!sent) return std::unexpected(sent.error());
    return Acquired{};
  }

  // From here the State owns the lock, and every early return below releases it.
  auto state = std::make_unique<Guard::State>();
  state->lock = std::move(lock);
  state->socket_path = socket_path;
  state->on_second_start = std::move(on_second_start);
  auto addr = socket_address(socket_path);
  if (!addr) return std::unexpected(addr.error());
  // We hold the lock, so a socket file left here belongs to a process that is gone.
  ::unlink(socket_path.c_str());
  state->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!state->listener) return std::unexpected(errno_text("cannot create a socket"));
  // bind creates the socket file with the umask applied, so the file is closed to other users from
  // the start. The mask is process-wide and is put back before the result is looked at, so a
  // failed bind restores it too.
  mode_t old_mask = ::umask(0077);
  int bound = ::bind(state->listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
  ::umask(old_mask);
  if (bound != 0) return std::unexpected(errno_text("cannot bind " + socket_path.string()));
  if (::listen(state->listener.get(), 8) != 0) return std::unexpected(errno_text("cannot listen"));
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(errno_text("cannot create a pipe"));
  state->wake_read = Fd(pipe_fds[0]);
  state->wake_write = Fd(pipe_fds[1]);
  return Acquired{std::unique_ptr<Guard>(new Guard(std::move(state)))};
}

std::expected<std::filesystem::path, std::string> runtime_dir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg);
  std::filesystem::path dir = "/tmp/korvane-manager-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text("cannot create " + dir.string()));
  // A folder that already exists passes mkdir with EEXIST, so its owner and mode are tested here.
  // lstat does not follow a link, which is refused as no folder; mode 0750 fails because 0750 &
  // 077 is 050.
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(errno_text("cannot inspect " + dir.string()));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    return std::unexpected(dir.string() + " is not a private folder of this user");
  }
  return dir;
}

}  // namespace window::single_instance
