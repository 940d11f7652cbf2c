// korvane-invoke [--startup-reconcile]: runs the real command table headless. Reads one JSON request
// per line on standard input, {"id": <any>, "cmd": "<name>", "args": {...}} ("id" optional: the
// line's number from 1), and writes one JSON line per answer, {"id":...,"ok":<answer>} or
// {"id":...,"error":<error>}, and one line per event, {"event":"<name>","payload":<payload>}. Exits
// when standard input has ended, every call has been answered, no task is queued or running and
// the policy passes asked for have ended. The shared objects are the window's; of the window's
// background start-up work the configurators folder is prepared (on its own thread, as in the
// window, so that the configurator commands can answer) and the session summary cache is loaded,
// both from the first request on, so that a run without requests ends at once; the policy reconcile
// pass runs only with --startup-reconcile.
// KORVANE_INVOKE_KILL_AT=<point> ends the process with SIGKILL when a policy apply or restore
// reaches that fault point (a crash at an exact step, for the recovery tests).
#include <csignal>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json/strict.h"
#include "core/json/write.h"
#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"
#include "desktop/host/env_scrub.h"
#include "desktop/host/logging.h"
#include "core/policy_overrides/fault_points.h"
#include "desktop/host/task_start.h"
#include "desktop/policy_overrides/coordinator.h"
#include "desktop/policy_overrides/request_reconcile.h"
#include "desktop/startup/startup.h"
#include "desktop/startup/startup_configurators.h"

namespace {

std::mutex g_out;

void write_line(const std::string& line) {
  std::lock_guard lk(g_out);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string answer_line(const std::string& id, const app::Reply& reply) {
  std::string line = "{\"id\":" + id + (reply.ok ? ",\"ok\":" : ",\"error\":");
  line += reply.json;
  line += '}';
  return line;
}

void arm_kill_point() {
  const char* env = std::getenv("KORVANE_INVOKE_KILL_AT");
  if (!env || !*env) return;
  policy_overrides::set_fault_hook_for_tests([point = std::string(env)](std::string_view name) {
    if (name == point) std::raise(SIGKILL);
  });
}

// The calls not answered yet; the end of input waits for the last answer without polling.
struct Outstanding {
  std::mutex mutex;
  std::condition_variable answered;
  long count = 0;
  void add() {
    std::lock_guard lk(mutex);
    ++count;
  }
  void done() {
    {
      std::lock_guard lk(mutex);
      --count;
    }
    answered.notify_all();
  }
  // Waits up to `limit` for every call to be answered; answers whether they are.
  bool wait_all(std::chrono::milliseconds limit) {
    std::unique_lock lk(mutex);
    return answered.wait_for(lk, limit, [this] { return count == 0; });
  }
};

bool reconcile_busy(app::App& app) {
  auto coordinator = app.state<app::PolicyCoordinator>();
  return coordinator && (coordinator->running.load() || coordinator->pending.load());
}

}  // namespace

int main(int argc, char** argv) {
  app::scrub_krm_environment();
  const bool startup_reconcile = argc == 2 && std::string_view(argv[1]) == "--startup-reconcile";
  if (argc > 2 || (argc == 2 && !startup_reconcile)) {
    std::fprintf(stderr,
                 "usage: korvane-invoke [--startup-reconcile] < requests\n"
                 "Each input line is {\"id\": <any>, \"cmd\": \"<name>\", \"args\": {...}}.\n"
                 "The window's shared objects are registered; of its start-up work the configurators\n"
                 "folder is prepared and the session summary cache loaded; --startup-reconcile asks for\n"
                 "the start-up policy reconcile pass.\n");
    return 2;
  }
  arm_kill_point();
  auto guard = app::init_logging(false);
  Outstanding pending;
  {
    app::App application([](std::string_view name, const std::string& payload) {
      std::string line = "{\"event\":";
      json_write::append_string_lossy(line, name);
      line += ",\"payload\":";
      line += payload;
      line += '}';
      write_line(line);
    });
    app::register_shared_objects(application);
    std::thread configurators;
    auto start_background_work = [&] {
      if (configurators.joinable()) return;
      configurators = std::thread([publisher = app::ConfiguratorsPublisher(
                                       application.state<app::ConfiguratorsPreparation>())]() mutable {
        app::prepare_configurators_folder(std::move(publisher));
      });
      app::load_session_summary_cache();
    };
    if (startup_reconcile) app::policy_overrides::request_reconcile(application);

    std::string text;
    std::uint64_t number = 0;
    while (std::getline(std::cin, text)) {
      ++number;
      if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
      start_background_work();
      std::string id = std::to_string(number);
      auto request = json_strict::parse(text);
      if (!request || !request->is_object()) {
        std::string why = request ? "a request is a JSON object" : request.error().with_position();
        write_line(answer_line(id, app::reject_text("invalid request: " + why)));
        continue;
      }
      if (const auto* given = request->find("id")) id = json_strict::to_value(*given).dump();
      const auto* cmd = request->find("cmd");
      if (!cmd || !cmd->is_string()) {
        write_line(answer_line(id, app::reject_text("invalid request: missing field `cmd`")));
        continue;
      }
      app::Invocation inv;
      inv.name = cmd->string;
      if (const auto* args = request->find("args")) inv.args = *args;
      else inv.args.type = json_strict::Node::Type::Object;
      pending.add();
      inv.respond = [id, &pending](app::Reply reply) {
        write_line(answer_line(id, reply));
        pending.done();
      };
      std::string name = inv.name;
      if (!app::dispatch_command(application, std::move(inv))) {
        write_line(answer_line(id, app::reject_text(app::not_found_text(name))));
        pending.done();
      }
    }
    constexpr std::chrono::milliseconds kPoll{5};
    while (true) {
      if (!pending.wait_all(kPoll)) continue;
      if (app::active_task_count(application) == 0 && !reconcile_busy(application)) break;
      std::this_thread::sleep_for(kPoll);
    }
    if (configurators.joinable()) configurators.join();
  }
  guard.reset();
  return 0;
}
