/*
 * Builds the JSON form of the policy status record and delivers changed records to the event
 * output in version order. publish_checking and publish_pass_result hand a builder to
 * PolicyCoordinator::publish, which runs it under status_mu_ and lets replace_status decide
 * whether the result counts as a change. A changed record goes through outbox_ to send_queued,
 * where one thread at a time emits with neither mutex held. Where both are needed, status_mu_ is
 * taken before outbox_mu_.
 */
#include "desktop/policy_overrides/status.h"

#include <nlohmann/json.hpp>

#include "core/json/write.h"
#include "desktop/host/app.h"
#include "desktop/policy_overrides/coordinator.h"

namespace app::policy_overrides {
namespace {

namespace fs = std::filesystem;
namespace po = ::policy_overrides;
using nlohmann::ordered_json;
using Built = std::expected<ordered_json, std::string>;

constexpr std::string_view kNotUtf8 = "path contains invalid UTF-8 characters";

// The JSON library stores invalid bytes without complaint and reports them only on dump, so they
// are checked here, where the failure can be returned as a value.
Built text_value(std::string_view s) {
  if (!json_write::is_utf8(s)) return std::unexpected(std::string(kNotUtf8));
  return ordered_json(std::string(s));
}

Built path_value(const fs::path& p) { return text_value(p.native()); }

Built error_value(const std::optional<errors::CoreError>& e) {
  if (!e) return ordered_json(nullptr);
  return errors::core_error_to_ordered(*e);
}

Built outcome_value(const std::optional<po::PolicyOutcome>& o) {
  if (!o) return ordered_json(nullptr);
  ordered_json paths = ordered_json::array();
  for (const fs::path& p : o->paths) {
    auto v = path_value(p);
    if (!v) return v;
    paths.push_back(std::move(*v));
  }
  ordered_json out = ordered_json::object();
  out["state"] = std::string(po::policy_state_name(o->state));
  out["reason"] = o->reason ? ordered_json(std::string(po::block_reason_name(*o->reason))) : ordered_json(nullptr);
  out["paths"] = std::move(paths);
  return out;
}

Built repo_value(const RepoPolicyStatus& r) {
  auto path = path_value(r.repo_path);
  if (!path) return path;
  Built name = ordered_json(nullptr);
  if (r.repo_name) name = text_value(*r.repo_name);
  if (!name) return name;
  auto status = outcome_value(r.status);
  if (!status) return status;
  auto error = error_value(r.error);
  if (!error) return error;
  ordered_json out = ordered_json::object();
  out["repo_path"] = std::move(*path);
  out["repo_name"] = std::move(*name);
  out["status"] = std::move(*status);
  out["error"] = std::move(*error);
  return out;
}

}  // namespace

Built policy_statuses_value(const PolicyOverridesStatus& record) {
  ordered_json repos = ordered_json::array();
  for (const RepoPolicyStatus& r : record.repos) {
    auto v = repo_value(r);
    if (!v) return v;
    repos.push_back(std::move(*v));
  }
  auto error = error_value(record.error);
  if (!error) return error;
  ordered_json out = ordered_json::object();
  out["version"] = record.version;
  out["checking"] = record.checking;
  out["repos"] = std::move(repos);
  out["error"] = std::move(*error);
  return out;
}

std::expected<void, std::string> write_policy_statuses(const PolicyOverridesStatus& record, std::string& out) {
  auto value = policy_statuses_value(record);
  if (!value) return std::unexpected(std::move(value.error()));
  // The replace handler keeps dump from throwing should an error object, which does not pass
  // through text_value, carry invalid UTF-8.
  out += value->dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  return {};
}

std::optional<PolicyOverridesStatus> replace_status(PolicyOverridesStatus& current, PolicyOverridesStatus next) {
  // With equal versions the comparison sees only content: against a current version 4, a next
  // built with 0 is compared as 4 and, if it differs, leaves as 5.
  next.version = current.version;
  auto a = policy_statuses_value(current);
  auto b = policy_statuses_value(next);
  if (a && b && *a == *b) return std::nullopt;
  next.version = current.version + 1;
  current = next;
  return next;
}

std::expected<void, std::string> emit_policy_statuses(App& app, const PolicyOverridesStatus& record) {
  std::string text;
  auto written = write_policy_statuses(record, text);
  if (!written) return written;
  app.emit(kStatusEvent, text);
  return {};
}

void publish_checking(App& app) {
  auto coordinator = app.state<PolicyCoordinator>();
  if (!coordinator) return;
  // The flags are read inside the builder, under the status mutex, so a later publish cannot store
  // an older reading.
  coordinator->publish(app, [&](const PolicyOverridesStatus& current) {
    PolicyOverridesStatus next = current;
    next.checking = coordinator->pending.load() || coordinator->running.load();
    return next;
  });
}

void publish_pass_result(App& app, std::optional<errors::CoreError> error, std::vector<RepoPolicyStatus> repos) {
  auto coordinator = app.state<PolicyCoordinator>();
  if (!coordinator) return;
  coordinator->publish(app, [&](const PolicyOverridesStatus&) {
    // The version is a placeholder that replace_status overwrites. checking stays true until the
    // reconcile task's closing publish_checking. The captures are moved from, so the builder can
    // run only once.
    return PolicyOverridesStatus{.version = 0, .checking = true, .repos = std::move(repos), .error = std::move(error)};
  });
}

}  // namespace app::policy_overrides

namespace app {

policy_overrides::PolicyOverridesStatus PolicyCoordinator::status() const {
  std::lock_guard lk(status_mu_);
  return status_;
}

void PolicyCoordinator::publish(
    App& app, const std::function<policy_overrides::PolicyOverridesStatus(const policy_overrides::PolicyOverridesStatus&)>& next) {
  {
    std::lock_guard lk(status_mu_);
    auto sent = policy_overrides::replace_status(status_, next(status_));
    if (!sent) return;
    // Queued before status_mu_ is released, so queue order is version order; otherwise a thread
    // holding version 6 could queue ahead of version 5.
    std::lock_guard out(outbox_mu_);
    outbox_.push_back(std::move(*sent));
  }
  send_queued(app);
}

void PolicyCoordinator::send_queued(App& app) {
  std::unique_lock lk(outbox_mu_);
  if (sending_) return;  // that sender takes ours too, in order
  sending_ = true;
  while (!outbox_.empty()) {
    policy_overrides::PolicyOverridesStatus record = std::move(outbox_.front());
    outbox_.pop_front();
    // Unlocked for the emit, so a listener may publish again: its record is queued and its nested
    // send_queued returns at once.
    lk.unlock();
    try {
      (void)policy_overrides::emit_policy_statuses(app, record);
    } catch (...) {
      // A failed delivery is dropped like any other error of the event layer.
    }
    lk.lock();
  }
  // Cleared under the same lock that saw the outbox empty, so a record queued afterwards finds no
  // sender and is sent by its own publisher.
  sending_ = false;
}

}  // namespace app
