/*
 * Turns the result of a task's work into a single finish call on its handle. The joined overloads
 * go through finish_joined, which deals with a failed join and passes the inner result to the
 * plain overloads; these separate errors from values. Every path calls finish exactly once.
 */
#include "desktop/tasks/finish.h"

#include <nlohmann/json.hpp>

namespace tasks {
namespace {

void finish_error(TaskHandle& handle, const errors::CoreError& e) {
  // An abort by the user is an outcome of its own, so it ends without an error attached.
  if (e.is<errors::UserAborted>()) handle.finish(TaskStatus::Cancelled, nullptr, std::nullopt);
  else handle.finish(TaskStatus::Failed, nullptr, e);
}

void finish_join(TaskHandle& handle, const app::rt::JoinError& e, std::string_view label) {
  handle.finish(TaskStatus::Failed, nullptr, errors::Internal{.context = std::string(label), .cause = e.text});
}

template <class Json>
void finish_with_value(TaskHandle& handle, const errors::Result<Json>& result) {
  if (!result) return finish_error(handle, result.error());
  JsonPtr outcome;
  // outcome stays a null pointer for a JSON null. Otherwise the value is copied into a plain json,
  // which also converts an ordered_json.
  if (!result->is_null()) outcome = std::make_shared<const nlohmann::json>(*result);
  handle.finish(TaskStatus::Completed, std::move(outcome), std::nullopt);
}

template <class R>
void finish_joined(TaskHandle& handle, const app::rt::Joined<R>& result, std::string_view label) {
  if (!result) return finish_join(handle, result.error(), label);
  // Overload resolution picks the variant for R. The overloads are declared in the header, so they
  // can be called ahead of their definitions below.
  finish_from_result(handle, *result);
}

}  // namespace

void finish_from_result(TaskHandle& handle, const errors::Result<nlohmann::json>& result) {
  finish_with_value(handle, result);
}

void finish_from_result(TaskHandle& handle, const errors::Result<nlohmann::ordered_json>& result) {
  finish_with_value(handle, result);
}

void finish_from_result(TaskHandle& handle, const errors::Result<void>& result) {
  if (!result) return finish_error(handle, result.error());
  handle.finish(TaskStatus::Completed, nullptr, std::nullopt);
}

void finish_from_result(TaskHandle& handle, const app::rt::Joined<errors::Result<nlohmann::json>>& result,
                        std::string_view label) {
  finish_joined(handle, result, label);
}

void finish_from_result(TaskHandle& handle, const app::rt::Joined<errors::Result<nlohmann::ordered_json>>& result,
                        std::string_view label) {
  finish_joined(handle, result, label);
}

void finish_from_result(TaskHandle& handle, const app::rt::Joined<errors::Result<void>>& result,
                        std::string_view label) {
  finish_joined(handle, result, label);
}

}  // namespace tasks
