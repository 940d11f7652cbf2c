#include "desktop/host/locks.h"

namespace app {

std::shared_ptr<rt::AsyncMutex> RepoLocks::lock_for(const std::filesystem::path& repo) {
  std::error_code ec;
  std::filesystem::path key = std::filesystem::canonical(repo, ec);
  if (ec) key = repo;
  std::lock_guard lk(mu_);
  auto& slot = locks_[key];
  if (!slot) slot = std::make_shared<rt::AsyncMutex>();
  return slot;
}

std::shared_ptr<rt::AsyncMutex> WorkflowLocks::lock_for(const std::string& slug) {
  std::lock_guard lk(mu_);
  auto it = locks_.find(slug);
  if (it == locks_.end()) it = locks_.emplace(slug, std::make_shared<rt::AsyncMutex>()).first;
  return it->second;
}

}  // namespace app
