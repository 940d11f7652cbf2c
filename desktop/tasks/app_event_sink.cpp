/*
 * Writes task records as JSON text and emits them through the App; the sink adds no logic of its
 * own and forwards to the same free functions that other callers can use.
 */
#include "desktop/tasks/app_event_sink.h"

#include "desktop/host/app.h"
#include "desktop/policy_overrides/request_reconcile.h"
#include "desktop/tasks/task_json.h"

namespace tasks {
namespace {

class AppEventSink final : public EventSink {
 public:
  explicit AppEventSink(app::App& app) : app_(app) {}
  void task_event(const TaskEvent& event) override { emit_task_event(app_, event); }
  void task_update(const TaskInfo& snapshot) override { emit_task_update(app_, snapshot); }
  void request_policy_reconcile() override { app::policy_overrides::request_reconcile(app_); }

 private:
  // A plain reference without ownership: the App must outlive the sink, however long shared
  // pointers keep the sink alive.
  app::App& app_;
};

}  // namespace

void emit_task_event(app::App& app, const TaskEvent& event) {
  std::string text;
  if (write_task_event(text, event)) app.emit("task-event", text);
}

void emit_task_update(app::App& app, const TaskInfo& snapshot) {
  std::string text;
  if (write_task_info(text, snapshot)) app.emit("task-update", text);
}

std::shared_ptr<EventSink> make_app_event_sink(app::App& app) { return std::make_shared<AppEventSink>(app); }

}  // namespace tasks
