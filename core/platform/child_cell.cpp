#include "core/platform/child_cell.h"

#include <signal.h>

#include "core/platform/process.h"

namespace platform {

void ChildCell::set(std::uint32_t pid) {
  std::lock_guard lk(m_);
  pid_.store(pid, std::memory_order_release);
}

void ChildCell::clear_and_reap(std::uint32_t pid, const std::function<void()>& reap) {
  std::lock_guard lk(m_);
  if (pid_.load(std::memory_order_acquire) == pid) pid_.store(0, std::memory_order_release);
  if (reap) reap();
}

bool ChildCell::signal_group_if(std::uint32_t pid, int sig) {
  std::lock_guard lk(m_);
  if (pid == 0 || pid_.load(std::memory_order_acquire) != pid) return false;
  return ::killpg(static_cast<pid_t>(pid), sig) == 0;
}

bool ChildCell::kill_group_if(std::uint32_t pid) { return signal_group_if(pid, SIGKILL); }

bool ChildCell::kill_tree_if(std::uint32_t pid) {
  std::lock_guard lk(m_);
  if (pid == 0 || pid_.load(std::memory_order_acquire) != pid) return false;
  // A child of process::run is ended with the descendants found through /proc; a child its owner
  // reaps itself is still unreaped here (it clears the cell first), so its group id is its own.
  if (!process::kill_process_tree(pid)) ::killpg(static_cast<pid_t>(pid), SIGKILL);
  return true;
}

}  // namespace platform
