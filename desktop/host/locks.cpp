/*
 * Hands out one shared asynchronous mutex per repository folder or slug, created on first request
 * under a plain mutex.
 */
#include "desktop/host/locks.h"

namespace app {

std::shared_ptr<rt::AsyncMutex> RepoLocks::lock_for(const std::filesystem::path& repo) {
  std::error_code ec;
  std::filesystem::path key = std::filesystem::canonical(repo, ec);
  // Resolving fails for a missing folder, for example; the path as given is then the key.
  if (ec) key = repo;
  std::lock_guard lk(mu_);
  auto& slot = locks_[key];
  if (!slot) slot = std::make_shared<rt::AsyncMutex>();
  return slot;
}

// One deadline covers the whole list: of a 500 ms bound, 400 ms spent on the first lock leave 100
// ms for the rest. On a timeout the guards already held are released.
rt::Task<std::optional<std::vector<rt::AsyncMutex::Guard>>> RepoLocks::lock_all_within(
    const std::vector<std::filesystem::path>& repos, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::vector<rt::AsyncMutex::Guard> held;
  held.reserve(repos.size());
  for (const auto& repo : repos) {
    // Entries live as long as the process, so the guard's lock outlives this handle.
    auto got = co_await lock_for(repo)->lock_until(deadline);
    if (!got) co_return std::nullopt;
    held.push_back(std::move(*got));
  }
  co_return std::optional<std::vector<rt::AsyncMutex::Guard>>(std::move(held));
}

std::shared_ptr<rt::AsyncMutex> WorkflowLocks::lock_for(const std::string& slug) {
  std::lock_guard lk(mu_);
  auto it = locks_.find(slug);
  if (it == locks_.end()) it = locks_.emplace(slug, std::make_shared<rt::AsyncMutex>()).first;
  return it->second;
}

}  // namespace app
