// At most one window-face process per user session: an flock'ed lock file plus a Unix socket in
// the runtime folder, through which a later start hands its arguments and working folder over.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace window::single_instance {

struct Handover {
  std::vector<std::string> args;
  std::string cwd;
};

class Guard;

struct Acquired {
  // Set when this process is the first; empty when it handed over to the running one.
  std::unique_ptr<Guard> guard;
};

// Takes the lock "<dir>/<name>.lock". The first process listens on "<dir>/<name>.sock" and gets
// every later start's handover through on_second_start, called on the guard's own thread. A later
// process sends `self` to the first and answers an empty guard. Connections from another user are
// refused.
std::expected<Acquired, std::string> acquire(const std::filesystem::path& dir, std::string_view name,
                                             const Handover& self,
                                             std::function<void(Handover)> on_second_start);

// $XDG_RUNTIME_DIR when it is an absolute path, else a private (0700) folder under /tmp.
std::expected<std::filesystem::path, std::string> runtime_dir();

class Guard {
 public:
  ~Guard();
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  friend std::expected<Acquired, std::string> acquire(const std::filesystem::path&, std::string_view,
                                                      const Handover&, std::function<void(Handover)>);
  struct State;
  explicit Guard(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace window::single_instance
