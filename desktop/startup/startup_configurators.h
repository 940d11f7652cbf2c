// The preparation cell of the configurators folder: pending at start, then once and for all the
// prepared folder or the error of its preparation. The start-up thread is its only publisher;
// configurator commands wait on it without holding a thread.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/configurators/embedded.h"
#include "core/errors.h"
#include "desktop/host/runtime.h"

namespace app {

class ConfiguratorsPublisher;

// The reading side, registered as a shared object (command state name "configurators").
class ConfiguratorsPreparation {
 public:
  using Value = errors::Result<configurators::embedded::PreparedConfigurators>;

  // Resumes the awaiting job once a value is published (at once when it is); answers a copy.
  rt::Task<Value> published();
  // Blocks the calling thread until a value is published; answers a copy of it.
  Value wait() const;
  // The published value, none while pending.
  std::optional<Value> current() const;

 private:
  friend class ConfiguratorsPublisher;
  void publish(Value value);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::optional<Value> value_;
  std::vector<std::function<void()>> waiters_;
};

// The publishing side. Publishing twice keeps the first value; a publisher that goes away without
// publishing publishes configurators_extraction_failed "the folder preparation was interrupted",
// which wakes every waiter.
class ConfiguratorsPublisher {
 public:
  explicit ConfiguratorsPublisher(std::shared_ptr<ConfiguratorsPreparation> cell) : cell_(std::move(cell)) {}
  ConfiguratorsPublisher(ConfiguratorsPublisher&&) noexcept = default;
  ConfiguratorsPublisher& operator=(ConfiguratorsPublisher&&) = delete;
  ~ConfiguratorsPublisher();

  void publish(ConfiguratorsPreparation::Value value);

 private:
  std::shared_ptr<ConfiguratorsPreparation> cell_;
};

// Body of the configurators thread: extracts the embedded folder into the data folder (without one:
// configurators_extraction_failed "LOCALAPPDATA is not set"), logs a failure and publishes the result.
void prepare_configurators_folder(ConfiguratorsPublisher publisher);

// The ready folder {root, stale} of the cell, or the published error; waits as long as the
// preparation runs.
rt::Task<errors::Result<configurators::embedded::PreparedConfigurators>> wait_for_configurators_root(
    ConfiguratorsPreparation& cell);

}  // namespace app
