/*
 * Starts the process and picks its face: no arguments open the window, anything else is parsed and
 * run as a command. Each face keeps a log guard alive while it works and releases it before
 * finishing. The command paths return an exit code to the caller, while the window path ends the
 * process itself.
 */
#include "desktop/entry/run_app.h"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "core/logging.h"
#include "desktop/entry/app_context.h"
#include "desktop/entry/cli.h"
#include "desktop/entry/window_face.h"
#include "desktop/entry/window_log.h"
#include "desktop/host/app_version.h"
#include "desktop/host/env_scrub.h"
#include "desktop/startup/startup.h"
#include "desktop/window/context.h"

namespace app {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

void write_stderr_line(const std::string& text) {
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Builds the application context on a helper thread with an 8 MiB stack and waits for it.
struct ContextJob {
  const WindowShell* window = nullptr;
  std::optional<window::AppContext> context;
  std::string failure;
};

// No exception may leave a thread's start function, as that would terminate the process. Failures
// are stored as text instead, and an empty context tells the waiting thread that building failed.
void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = build_app_context(job->window->assets());
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

}  // namespace

void attach_parent_console() {}

void log_banner(std::string_view face) {
  logging::info(kLogTarget, "Korvane Manager " + std::string(version()) + " starting (" + std::string(face) + ")");
}

// Usage errors exit with 2; the code of a parsed command comes from cli::run.
int run_cli_usage_error(std::string_view message) {
  attach_parent_console();
  auto guard = init_logging(false);
  log_banner("cli");
  cli::usage_error(message);
  guard.reset();
  return 2;
}

int run_cli_command(const cli::CliCommand& command) {
  attach_parent_console();
  auto guard = init_logging(false);
  log_banner("cli");
  int code = cli::run(command);
  guard.reset();
  return code;
}

// _Exit runs no destructors or exit handlers and need not flush the streams, so the guard is
// released and both streams are flushed first.
void end_process(int code, std::unique_ptr<LogGuard> guard) {
  guard.reset();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

// Does not return: every path finishes in end_process. The shell may be null or incomplete, which
// is logged and exits with 1.
void run_window_face(const WindowShell* window) {
  if (window && window->prepare) window->prepare();
  auto guard = init_logging(true);
  log_banner("gui");
  if (!window || !window->run || !window->assets) {
    logging::error(kLogTarget, "no window is available in this build");
    end_process(1, std::move(guard));
  }
  route_window_log();
  // Read while the window module opens; the start-up hook finds it loaded.
  load_session_summary_cache();

  // The job lives on this stack and the helper thread writes into it, so it must be joined before
  // the job is read or goes away.
  ContextJob job{window, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    write_stderr_line(std::string("fatal: could not start the thread that builds the application context: ") +
                      std::strerror(rc));
    end_process(1, std::move(guard));
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    write_stderr_line("the application context failed during creation: " + job.failure);
    end_process(101, std::move(guard));
  }

  WindowHost host;
  int code = window->run(*job.context, host.hooks(), {});
  // Called explicitly because end_process skips the destructors of locals such as host.
  host.detach();
  end_process(code, std::move(guard));
}

int run_app(int argc, char** argv, const WindowShell* window) {
  // Runs before any thread is started here, since changing the environment while another thread
  // reads it is a data race.
  scrub_krm_environment();
  // A child that stops reading its input makes the write fail with EPIPE instead of ending us.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // The window face does not come back, so the parser below gets at least one argument, as it
  // requires.
  if (args.empty()) run_window_face(window);
  auto command = parse_command_line(args);
  if (!command) return run_cli_usage_error(command.error());
  return run_cli_command(*command);
}

}  // namespace app
