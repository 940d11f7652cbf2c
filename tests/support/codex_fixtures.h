// Codex homes for tests: rollout lines shaped like the agent's own (session_meta with originator,
// cli_version, instructions and a git object holding the branch; response_item messages, tool calls and reasoning;
// event_msg messages and token counts; turn_context; compacted) and the titles index.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/test_env.h"

namespace test::codex {

using Json = nlohmann::ordered_json;

struct Meta {
  std::string id = "5973b6c0-94b8-487b-a530-2aeb6098ae0e";  // empty: no id member
  std::string cwd = "/work/repo";
  std::string timestamp = "2025-05-07T17:24:21.123Z";
  std::optional<std::string> thread_source;
  std::optional<std::string> thread_name;
  std::optional<std::string> git_branch;  // a payload member; real logs keep the branch inside `git`
  std::optional<std::string> branch;
  std::optional<std::string> model;
  Json git = {{"commit_hash", "3f2a9c1"}, {"branch", "feature/in-git"}, {"repository_url", "git@example.invalid:r.git"}};
};

std::string line(const Json& record);  // compact JSON and a newline
std::string session_meta(const Meta& meta = {});
std::string user_message(const std::string& text, const std::string& timestamp = "2025-05-07T17:25:00.000Z");
std::string assistant_message(const std::string& text);
std::string developer_message(const std::string& text);
std::string environment_context();
std::string function_call(const std::string& call_id);
std::string function_call_output(const std::string& call_id);
std::string custom_tool_call(const std::string& call_id);
std::string reasoning(const std::string& ciphertext);
std::string event_user_message(const std::string& text);
std::string event_agent_message(const std::string& text);
std::string lifecycle(const std::string& type);  // task_started, task_complete...
std::string token_count(const Json& info);       // null or an info object
std::string token_info(std::uint64_t total, std::uint64_t last);
std::string turn_context(const std::string& turn_id, const std::string& model = "gpt-5-codex");
std::string compacted(const std::string& message);
std::string thread_name_event(const std::string& name);

// One turn as the agent writes it: task_started; a turn_context per model call, all with the turn's
// id; the prompt as a user response item followed by its user_message event (only the event, as
// the Desktop app may write it, with `event_only`); per call a reasoning, a tool call and its
// output; then the answer, a token count and task_complete.
std::string real_turn(const std::string& turn_id, const std::string& prompt, int model_calls, bool event_only = false);
// The same turn as the desktop app writes it: task_started, the prompt as a user response item and
// its user_message event, and only then the first turn_context.
std::string desktop_turn(const std::string& turn_id, const std::string& prompt, int model_calls);
// A turn of the versions whose turn_context carries no turn id (nor task_started one), the context
// written before the prompt or after it: task_started, the prompt and its event, per call a
// reasoning and a tool call with its output, the answer, a token count and task_complete.
std::string turn_without_id(const std::string& prompt, bool context_first, int model_calls = 1);

// A request as the desktop app sends it with the files the person mentioned, and as the editor
// extension sends it with the editor's context; the typed text under "## My request for Codex:".
std::string files_mentioned_request(const std::string& request);
std::string ide_context_request(const std::string& request);

// A Codex home in a fresh temporary folder.
class Home {
 public:
  Home();
  const std::filesystem::path& path() const { return dir_.path(); }
  // sessions/<day>/<name> with the given content; `day` like "2025/05/07".
  std::filesystem::path rollout(const std::string& day, const std::string& name, const std::string& content);
  void index(const std::string& content);

 private:
  TempDir dir_;
};

// "rollout-2025-05-07T17-24-21-<id>.jsonl"
std::string rollout_name(const std::string& id);

}  // namespace test::codex
