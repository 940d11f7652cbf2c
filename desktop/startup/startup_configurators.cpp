/*
 * Prepares the configurators folder and hands the one result to whoever needs it: coroutines
 * through published, blocked threads through wait, and callers that only look through current. The
 * cell is filled once and then keeps its value, with the value and the waiting coroutines guarded
 * by mu_. The publisher fills it on destruction at the latest, so an interrupted preparation
 * reaches the waiters as an error.
 */
#include "desktop/startup/startup_configurators.h"

#include "core/logging.h"
#include "core/state/storage.h"
#include "desktop/host/suspend.h"
#include "desktop/startup/boot/configurators.h"

namespace app {

rt::Task<ConfiguratorsPreparation::Value> ConfiguratorsPreparation::published() {
  // Looking for the value and joining the waiters happen under one lock. Otherwise publish could
  // run in between and the coroutine would not be woken. Answering true means that the value is
  // already there.
  co_await rt::suspend_until_resumed([this](std::function<void()> resume) {
    std::lock_guard lk(mu_);
    if (value_) return true;
    waiters_.push_back(std::move(resume));
    return false;
  });
  std::lock_guard lk(mu_);
  co_return *value_;
}

ConfiguratorsPreparation::Value ConfiguratorsPreparation::wait() const {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return value_.has_value(); });
  return *value_;
}

std::optional<ConfiguratorsPreparation::Value> ConfiguratorsPreparation::current() const {
  std::lock_guard lk(mu_);
  return value_;
}

void ConfiguratorsPreparation::publish(Value value) {
  std::vector<std::function<void()>> woken;
  {
    std::lock_guard lk(mu_);
    // The first value stands, so the failure sent by the publisher's destructor has no effect
    // after a real result.
    if (value_) return;
    value_ = std::move(value);
    woken.swap(waiters_);
  }
  cv_.notify_all();
  // Called with the lock released, because a resumed coroutine takes mu_ again in published and
  // would deadlock if it ran on this thread.
  for (auto& wake : woken) wake();
}

ConfiguratorsPublisher::~ConfiguratorsPublisher() {
  if (cell_) {
    cell_->publish(errors::fail(
        errors::ConfiguratorsExtractionFailed{.path = {}, .cause = "the folder preparation was interrupted"}));
  }
}

void ConfiguratorsPublisher::publish(ConfiguratorsPreparation::Value value) {
  if (cell_) cell_->publish(std::move(value));
}

void prepare_configurators_folder(ConfiguratorsPublisher publisher) {
  ConfiguratorsPreparation::Value result = []() -> ConfiguratorsPreparation::Value {
    auto data = state::data_dir();
    if (!data) {
      return errors::fail(errors::ConfiguratorsExtractionFailed{.path = {}, .cause = "LOCALAPPDATA is not set"});
    }
    return boot::extract_configurators(*data);
  }();
  if (!result) {
    logging::warn("korvane_manager_lib::setup", "configurators folder not prepared: " + errors::fmt_core_error(result.error()));
  }
  // A failure is published like a success, so waiters get the cause.
  publisher.publish(std::move(result));
}

rt::Task<errors::Result<configurators::embedded::PreparedConfigurators>> wait_for_configurators_root(
    ConfiguratorsPreparation& cell) {
  // Awaited apart from the return: g++ 12 destroys temporaries of a co_await expression twice.
  auto value = co_await cell.published();
  co_return value;
}

}  // namespace app
