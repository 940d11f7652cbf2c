// korvane-fake-tralvex: the test stand-in for Tralvex over a configuration folder, for trying the
// program by hand. It answers release requests by one rule and target requests by one rule, prints
// each request it takes, and runs until SIGINT or SIGTERM.
//
//   korvane-fake-tralvex --config-dir DIR [--release released|not_a_target|failed|failed-silently|silent|malformed]
//     [--target-status STATUS] [--target-id ID] [--target-message TEXT] [--target-silent]
//     [--target-delay-ms N] [--sync-target PATH]... [--workflow-types FILE]
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/files/whole_file.h"
#include "tests/support/fake_tralvex.h"

namespace {

int usage(const std::string& why) {
  std::fprintf(stderr, "korvane-fake-tralvex: %s\n", why.c_str());
  std::fprintf(stderr,
               "usage: korvane-fake-tralvex --config-dir DIR [--release RULE] [--target-status STATUS] "
               "[--target-id ID] [--target-message TEXT] [--target-silent] [--target-delay-ms N] "
               "[--sync-target PATH]... [--workflow-types FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using Rule = test::FakeTralvex::Rule;
  const std::map<std::string, Rule> rules = {{"released", Rule::Release},     {"not_a_target", Rule::NotATarget},
                                             {"failed", Rule::Refuse},        {"failed-silently", Rule::RefuseWithoutMessage},
                                             {"silent", Rule::Silent},        {"malformed", Rule::Malformed}};
  std::optional<std::filesystem::path> dir;
  Rule release = Rule::Release;
  test::FakeTralvex::TargetRule target;
  std::vector<std::string> sync_targets;
  std::optional<std::filesystem::path> types_file;

  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--target-silent") {
      target.answer = test::FakeTralvex::TargetRule::Answer::Silent;
      continue;
    }
    if (i + 1 >= args.size()) return usage("unknown option or missing value: " + a);
    const std::string& v = args[++i];
    if (a == "--config-dir") dir = v;
    else if (a == "--release") {
      auto it = rules.find(v);
      if (it == rules.end()) return usage("unknown release rule: " + v);
      release = it->second;
    } else if (a == "--target-status") target.status = v;
    else if (a == "--target-id") target.target_id = v;
    else if (a == "--target-message") target.message = v;
    else if (a == "--target-delay-ms") {
      try {
        target.delay = std::chrono::milliseconds(std::stoul(v));
      } catch (const std::exception&) {
        return usage("not a number of milliseconds: " + v);
      }
    } else if (a == "--sync-target") sync_targets.push_back(v);
    else if (a == "--workflow-types") types_file = v;
    else return usage("unknown option: " + a);
  }
  if (!dir) return usage("--config-dir is required");
  std::error_code ec;
  if (!std::filesystem::is_directory(*dir, ec)) return usage("not a folder: " + dir->string());
  std::optional<std::string> types;
  if (types_file) {
    auto text = files::read_whole(*types_file);
    if (!text) return usage("cannot read " + types_file->string());
    types = std::move(*text);
  }

  // Blocked before the fake's thread starts, so that only sigwait below takes the signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  test::FakeTralvex fake(*dir, release, [](const std::string& file, const std::string& bytes) {
    std::printf("%s %s\n", file.c_str(), bytes.c_str());
    std::fflush(stdout);
  });
  fake.add_target_rule(target);
  if (!sync_targets.empty()) fake.list_targets(sync_targets);
  if (types) fake.write_workflow_types(*types);
  std::printf("listening on %s\n", dir->c_str());
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stop_signals, &signal);
  return 0;
}
