// The shared locks that keep concurrent operations apart. Order: a workflow's lock, then a
// repository's, then StateLock for the short read-modify-write of state.yaml.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/host/runtime.h"

namespace app {

// Per repository folder, keyed by the folder's canonical path (the path as given when it cannot be
// made canonical). Entries live as long as the process.
class RepoLocks {
 public:
  std::shared_ptr<rt::AsyncMutex> lock_for(const std::filesystem::path& repo);

  // Takes the locks of these folders one after the other, in list order, all within one bound;
  // none when the bound passed first, and then the locks taken so far are released.
  rt::Task<std::optional<std::vector<rt::AsyncMutex::Guard>>> lock_all_within(
      const std::vector<std::filesystem::path>& repos, std::chrono::milliseconds bound);

 private:
  std::mutex mu_;
  std::map<std::filesystem::path, std::shared_ptr<rt::AsyncMutex>> locks_;
};

// Per workflow slug, compared as exact text.
class WorkflowLocks {
 public:
  std::shared_ptr<rt::AsyncMutex> lock_for(const std::string& slug);

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<rt::AsyncMutex>, std::less<>> locks_;
};

// Serialises every read-modify-write of state.yaml.
struct StateLock {
  rt::AsyncMutex mutex;
};

// Guards solution-cache.json; held only around reading and writing the file.
struct SolutionCacheLock {
  std::mutex mutex;
};

// The agent-launch lock.
struct ClaudeLock {
  rt::AsyncMutex mutex;
};

}  // namespace app
