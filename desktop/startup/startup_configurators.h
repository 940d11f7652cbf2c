// The configurators folder cell: "not ready" at start, then once and for all the prepared folder or
// the error of its preparation. The start-up thread is its only writer; configurator commands wait
// on it.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "core/configurators/embedded.h"
#include "core/errors.h"

namespace app {

class ConfiguratorsFolderWriter;

// The reading side, registered as a shared object.
class ConfiguratorsFolderCell {
 public:
  using Value = errors::Result<configurators::embedded::PreparedConfigurators>;

  // Blocks until a value is stored; answers a copy of it.
  Value wait() const;
  // The stored value, none while not ready.
  std::optional<Value> current() const;

 private:
  friend class ConfiguratorsFolderWriter;
  void store(Value value);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::optional<Value> value_;
};

// The writing side. Storing twice keeps the first value; dropping the writer without storing stores
// configurators_extraction_failed "the folder preparation was interrupted".
class ConfiguratorsFolderWriter {
 public:
  explicit ConfiguratorsFolderWriter(std::shared_ptr<ConfiguratorsFolderCell> cell) : cell_(std::move(cell)) {}
  ConfiguratorsFolderWriter(ConfiguratorsFolderWriter&&) noexcept = default;
  ConfiguratorsFolderWriter& operator=(ConfiguratorsFolderWriter&&) = delete;
  ~ConfiguratorsFolderWriter();

  void store(ConfiguratorsFolderCell::Value value);

 private:
  std::shared_ptr<ConfiguratorsFolderCell> cell_;
};

// Body of the configurators thread: extracts the embedded folder into the data folder (without one:
// configurators_extraction_failed "LOCALAPPDATA is not set"), logs a failure and stores the result.
void prepare_configurators_folder(ConfiguratorsFolderWriter writer);

// The preparation cell of the configurators folder, by the name the configurator commands use.
using ConfiguratorsPreparation = ConfiguratorsFolderCell;

}  // namespace app
