/*
 * Turns a parsed command into terminal output and an exit code. A runner hands its failure back,
 * and run chooses both the message form and the code from the failure's type. Text goes out
 * through write_stdout and write_stderr, which log it before writing it.
 */
#include "desktop/entry/cli.h"

#include <cstdio>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "desktop/host/app_version.h"

namespace cli {
namespace {

std::mutex& stdout_lock() {
  static std::mutex m;
  return m;
}

// The "code" member of the error's JSON form; "internal" when that form is unusable.
std::string error_code(const errors::CoreError& error) {
  auto value = errors::core_error_to_value(error);
  if (!value || !value->is_object()) return "internal";
  auto it = value->find("code");
  if (it == value->end() || !it->is_string()) return "internal";
  return it->get<std::string>();
}

}  // namespace

// The view refers to a string literal, so it stays valid for the whole run.
std::string_view help_text() {
  return "Usage:\n"
         "  korvane-manager guide <id> [--credentials <path>] [--input <key>=<value>]... [--no-launch]\n"
         "  korvane-manager triage [--input <key>=<value>]... [--no-launch]\n"
         "  korvane-manager --help\n"
         "  korvane-manager --version\n"
         "\n"
         "Without arguments the window opens as usual.\n"
         "\n"
         "Exit codes: 0 done; 1 Korvane Manager error (error[<code>]: <message>); 2 usage error.\n";
}

void write_stdout(std::string_view text) {
  // Logged first, so the log has the text even when standard output is closed.
  logging::info(kLogTarget, std::string("cli output: ").append(text));
  std::lock_guard lk(stdout_lock());
  // The length is passed because a string_view need not end in a null character.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void write_stderr(std::string_view text) {
  logging::warn(kLogTarget, std::string("cli error output: ").append(text));
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void usage_error(std::string_view message) {
  std::string text = "error: ";
  text += message;
  text += "\n\n";
  text += help_text();
  write_stderr(text);
}

void application_error(const errors::CoreError& error) {
  write_stderr("error[" + error_code(error) + "]: " + errors::fmt_core_error(error) + "\n");
}

int run(const CliCommand& command) {
  Outcome outcome = std::visit(
      [](const auto& c) -> Outcome {
        using C = std::decay_t<decltype(c)>;
        // The last branch tests no type: a new alternative of CliCommand lands there and compiles
        // only if run_user_path accepts it.
        if constexpr (std::is_same_v<C, Help>) {
          write_stdout(help_text());
          // An Outcome built from nothing is success.
          return {};
        } else if constexpr (std::is_same_v<C, Version>) {
          write_stdout("korvane-manager " + std::string(app::version()) + "\n");
          return {};
        } else if constexpr (std::is_same_v<C, Guide>) {
          return run_guide(c);
        } else if constexpr (std::is_same_v<C, Triage>) {
          return run_triage(c);
        } else {
          return run_user_path(c);
        }
      },
      command);
  if (outcome) return 0;
  // The error holds one of two types, so past this branch it is a CoreError and the std::get below
  // finds it.
  if (const auto* usage = std::get_if<UsageFailure>(&outcome.error())) {
    usage_error(usage->message);
    return 2;
  }
  application_error(std::get<errors::CoreError>(outcome.error()));
  return 1;
}

}  // namespace cli
