#include "desktop/startup/startup_configurators.h"

#include "core/logging.h"
#include "core/state/storage.h"
#include "desktop/startup/boot/configurators.h"

namespace app {

ConfiguratorsFolderCell::Value ConfiguratorsFolderCell::wait() const {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return value_.has_value(); });
  return *value_;
}

std::optional<ConfiguratorsFolderCell::Value> ConfiguratorsFolderCell::current() const {
  std::lock_guard lk(mu_);
  return value_;
}

void ConfiguratorsFolderCell::store(Value value) {
  {
    std::lock_guard lk(mu_);
    if (value_) return;
    value_ = std::move(value);
  }
  cv_.notify_all();
}

ConfiguratorsFolderWriter::~ConfiguratorsFolderWriter() {
  if (cell_) {
    cell_->store(errors::fail(
        errors::ConfiguratorsExtractionFailed{.path = {}, .cause = "the folder preparation was interrupted"}));
  }
}

void ConfiguratorsFolderWriter::store(ConfiguratorsFolderCell::Value value) {
  if (cell_) cell_->store(std::move(value));
}

void prepare_configurators_folder(ConfiguratorsFolderWriter writer) {
  ConfiguratorsFolderCell::Value result = [] () -> ConfiguratorsFolderCell::Value {
    auto data = state::data_dir();
    if (!data) {
      return errors::fail(errors::ConfiguratorsExtractionFailed{.path = {}, .cause = "LOCALAPPDATA is not set"});
    }
    return boot::extract_configurators(*data);
  }();
  if (!result) {
    logging::warn("korvane_manager_lib::setup", "configurators folder not prepared: " + errors::fmt_core_error(result.error()));
  }
  writer.store(std::move(result));
}

}  // namespace app
