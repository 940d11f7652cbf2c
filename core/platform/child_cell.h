// The cell through which a running operation records the child process it is waiting for, so that a
// cancel or kill from another thread can end that child's process group. Children are started as
// leaders of their own process group, so the recorded id is also the group id. The id is cleared
// before the child is reaped, under the cell's lock, so a signal never reaches a process id that the
// system may already have handed to someone else.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace platform {

class ChildCell {
 public:
  // Records a started child (the leader of its own process group).
  void set(std::uint32_t pid);
  // The recorded child, 0 when there is none.
  std::uint32_t load() const { return pid_.load(std::memory_order_acquire); }
  // Clears the cell when it holds pid, then runs reap (the waitpid that frees the id) while no
  // signal can be sent through the cell.
  void clear_and_reap(std::uint32_t pid, const std::function<void()>& reap);
  // Sends sig to the process group of the recorded child when it is still pid; false otherwise.
  bool signal_group_if(std::uint32_t pid, int sig);
  // Ends the recorded child's process group (SIGKILL) when it is still pid.
  bool kill_group_if(std::uint32_t pid);
  // Ends the recorded child and all its descendants, those that left its group included, when it
  // is still pid; false otherwise.
  bool kill_tree_if(std::uint32_t pid);

 private:
  mutable std::mutex m_;
  std::atomic<std::uint32_t> pid_{0};
};

}  // namespace platform
