/*
 * Rollout text is built from the inside out: a payload is wrapped by item or event into a record,
 * and line turns the record into one line of text. The builders for whole turns join such lines in
 * order, differing in the context line they pass and where its first copy goes. Most record kinds
 * carry a fixed time, so the position of a line, not its timestamp, gives the order. Nothing
 * reaches the disk until Home writes the content it is handed.
 */
#include "tests/support/codex_fixtures.h"

namespace test::codex {

namespace fs = std::filesystem;

namespace {

Json item(const std::string& timestamp, const Json& payload) {
  return Json{{"timestamp", timestamp}, {"type", "response_item"}, {"payload", payload}};
}

// All events share one time, so a closing task_complete (17:25:01) is stamped earlier than the
// answer item written before it (17:25:02).
Json event(const Json& payload) {
  return Json{{"timestamp", "2025-05-07T17:25:01.000Z"}, {"type", "event_msg"}, {"payload", payload}};
}

// Only the assistant role gets output_text; user and developer texts are both input_text.
// Json::array states the one-element list outright, because a single value in plain braces may be
// taken as that value instead of a list.
Json message(const std::string& role, const std::string& text) {
  const char* part = role == "assistant" ? "output_text" : "input_text";
  return Json{{"type", "message"}, {"role", role}, {"content", Json::array({Json{{"type", part}, {"text", text}}})}};
}

}  // namespace

// dump escapes line breaks inside strings, so a prompt of several lines still fills one line of
// the rollout. Text that is not valid UTF-8 makes dump throw.
std::string line(const Json& record) { return record.dump() + "\n"; }

// Unset members are left out, not written as null. Members keep the order of insertion, so the id
// follows git. Only the payload's time comes from Meta; the record's own time is fixed.
std::string session_meta(const Meta& m) {
  Json payload{{"timestamp", m.timestamp},
               {"cwd", m.cwd},
               {"originator", "codex_cli_rs"},
               {"cli_version", "0.46.0"},
               {"instructions", nullptr},
               {"git", m.git}};
  if (!m.id.empty()) payload["id"] = m.id;
  // The optionals are tested for presence, not for content: one holding an empty string is written
  // as "", unlike an empty id.
  if (m.thread_source) payload["thread_source"] = *m.thread_source;
  if (m.thread_name) payload["thread_name"] = *m.thread_name;
  if (m.git_branch) payload["git_branch"] = *m.git_branch;
  if (m.branch) payload["branch"] = *m.branch;
  if (m.model) payload["model"] = *m.model;
  return line(Json{{"timestamp", "2025-05-07T17:24:21.500Z"}, {"type", "session_meta"}, {"payload", payload}});
}

std::string user_message(const std::string& text, const std::string& timestamp) {
  return line(item(timestamp, message("user", text)));
}
std::string assistant_message(const std::string& text) {
  return line(item("2025-05-07T17:25:02.000Z", message("assistant", text)));
}
std::string developer_message(const std::string& text) {
  return line(item("2025-05-07T17:24:22.000Z", message("developer", text)));
}
// An ordinary user message that only its text tells apart from a prompt. Its time lies before the
// default time of user_message, as the context precedes the first prompt.
std::string environment_context() {
  return user_message("<environment_context>\n  <cwd>/work/repo</cwd>\n  <shell>bash</shell>\n</environment_context>",
                      "2025-05-07T17:24:22.000Z");
}
// The arguments are a string that itself holds JSON, so a reader has to parse twice. The same
// call_id must go to function_call_output for the two to pair up.
std::string function_call(const std::string& call_id) {
  return line(item("2025-05-07T17:25:03.000Z", Json{{"type", "function_call"}, {"name", "shell"},
                                                    {"arguments", "{\"command\":[\"ls\"]}"}, {"call_id", call_id}}));
}
// The output is JSON inside a string as well: the doubled backslash keeps \n an escape of the
// inner JSON, and it becomes a line break only after the second parse.
std::string function_call_output(const std::string& call_id) {
  return line(item("2025-05-07T17:25:04.000Z", Json{{"type", "function_call_output"}, {"call_id", call_id},
                                                    {"output", "{\"output\":\"a\\nb\\n\",\"metadata\":{\"exit_code\":0}}"}}));
}
// Unlike the arguments of function_call, the input here is plain text and not encoded JSON.
std::string custom_tool_call(const std::string& call_id) {
  return line(item("2025-05-07T17:25:05.000Z", Json{{"type", "custom_tool_call"}, {"status", "completed"},
                                                    {"call_id", call_id}, {"name", "apply_patch"}, {"input", "*** Begin Patch"}}));
}
// Readable text stands only in the summary; content is null and the ciphertext is written as
// given.
std::string reasoning(const std::string& ciphertext) {
  return line(item("2025-05-07T17:25:02.500Z",
                   Json{{"type", "reasoning"},
                        {"summary", Json::array({Json{{"type", "summary_text"}, {"text", "**Planning**"}}})},
                        {"content", nullptr},
                        {"encrypted_content", ciphertext}}));
}
std::string event_user_message(const std::string& text) {
  return line(event(Json{{"type", "user_message"}, {"message", text}, {"images", Json::array()}}));
}
std::string event_agent_message(const std::string& text) {
  return line(event(Json{{"type", "agent_message"}, {"message", text}}));
}
// The turn id is always "t", which is why turn builds its own start and completion records.
std::string lifecycle(const std::string& type) { return line(event(Json{{"type", type}, {"turn_id", "t"}})); }
// The rate limits are written even when info is null, so such a record is not empty.
std::string token_count(const Json& info) {
  return line(event(Json{{"type", "token_count"},
                         {"info", info},
                         {"rate_limits", {{"primary", {{"used_percent", 4.0}, {"window_minutes", 300}}}}}}));
}
// The parts add up to the total: token_info(1000, 100) gives inputs of 990 and 90, each with 10
// output tokens. Both arguments must be at least 10, since the unsigned subtraction would wrap
// below that.
std::string token_info(std::uint64_t total, std::uint64_t last) {
  auto usage = [](std::uint64_t t) {
    return Json{{"input_tokens", t - 10}, {"cached_input_tokens", 5}, {"output_tokens", 10},
                {"reasoning_output_tokens", 2}, {"total_tokens", t}};
  };
  return token_count(Json{{"total_token_usage", usage(total)}, {"last_token_usage", usage(last)},
                          {"model_context_window", 272000}});
}
std::string turn_context(const std::string& turn_id, const std::string& model) {
  return line(Json{{"timestamp", "2025-05-07T17:24:59.000Z"},
                   {"type", "turn_context"},
                   {"payload", {{"turn_id", turn_id}, {"cwd", "/work/repo"}, {"approval_policy", "on-request"},
                                {"sandbox_policy", {{"type", "workspace-write"}}}, {"model", model}, {"effort", "medium"},
                                {"summary", "auto"}}}});
}
// The record type itself is "compacted", so neither item nor event fits. The double braces make
// the payload an object; a single pair would make it a two-element array.
std::string compacted(const std::string& message) {
  return line(Json{{"timestamp", "2025-05-07T17:30:00.000Z"}, {"type", "compacted"}, {"payload", {{"message", message}}}});
}
std::string thread_name_event(const std::string& name) {
  return line(event(Json{{"type", "thread_name"}, {"name", name}}));
}

namespace {

// Concerns the first model call only; later calls start with the context in either order.
enum class Order { ContextFirst, PromptFirst };

// A turn: `context` is the turn context line written per model call (none for the first call when
// the prompt comes first, where it follows the prompt); `turn_id` empty writes no turn ids.
std::string turn(const std::string& turn_id, const std::string& context, const std::string& prompt, int model_calls,
                 bool event_only, Order order) {
  // Filled step by step so that turn_id, when there is one, lands between type and
  // model_context_window.
  Json started{{"type", "task_started"}};
  if (!turn_id.empty()) started["turn_id"] = turn_id;
  started["model_context_window"] = 272000;
  std::string out = line(event(started));
  // Turns without an id share the key "x", so two of them in one rollout repeat call ids such as
  // call_x_0. Turn "t1" with two calls gives call_t1_0 and call_t1_1.
  const std::string key = turn_id.empty() ? "x" : turn_id;
  // With two calls, ContextFirst gives context, prompt, call 0, context, call 1; PromptFirst gives
  // prompt, context, call 0, context, call 1. The prompt belongs to call 0, so zero calls write
  // neither prompt nor context, yet the answer still follows.
  for (int call = 0; call < model_calls; ++call) {
    if (call > 0 || order == Order::ContextFirst) out += context;
    if (call == 0) {
      if (!event_only) out += user_message(prompt);
      out += event_user_message(prompt);
      if (order == Order::PromptFirst) out += context;
    }
    const std::string id = "call_" + key + "_" + std::to_string(call);
    out += reasoning("gAAAAB" + id);
    out += function_call(id);
    out += function_call_output(id);
  }
  // The answer text appears three times: as a response item, as an event and inside task_complete.
  out += assistant_message("Done: " + prompt);
  out += event_agent_message("Done: " + prompt);
  // The figures are fixed, so the running total does not grow over several turns or with more
  // calls.
  out += token_info(1000, 100);
  Json complete{{"type", "task_complete"}};
  if (!turn_id.empty()) complete["turn_id"] = turn_id;
  complete["last_agent_message"] = "Done: " + prompt;
  out += line(event(complete));
  return out;
}

}  // namespace

// The turn id should not be empty: task_started would then omit it while the context line still
// carried an empty one.
std::string real_turn(const std::string& turn_id, const std::string& prompt, int model_calls, bool event_only) {
  return turn(turn_id, turn_context(turn_id), prompt, model_calls, event_only, Order::ContextFirst);
}

std::string desktop_turn(const std::string& turn_id, const std::string& prompt, int model_calls) {
  return turn(turn_id, turn_context(turn_id), prompt, model_calls, false, Order::PromptFirst);
}

// Builds its own context line because turn_context always writes a turn_id. The sandbox policy
// also differs, being keyed by "mode" instead of "type".
std::string turn_without_id(const std::string& prompt, bool context_first, int model_calls) {
  const std::string context = line(Json{{"timestamp", "2025-05-07T17:24:59.000Z"},
                                        {"type", "turn_context"},
                                        {"payload", {{"cwd", "/work/repo"}, {"approval_policy", "on-request"},
                                                     {"sandbox_policy", {{"mode", "workspace-write"}}},
                                                     {"model", "gpt-5"}, {"effort", "medium"}, {"summary", "auto"}}}});
  return turn("", context, prompt, model_calls, false, context_first ? Order::ContextFirst : Order::PromptFirst);
}

// The request is inserted unchanged, so one that contains the same heading yields it twice.
std::string files_mentioned_request(const std::string& request) {
  return "# Files mentioned by the user:\n\n## app.ts: /work/repo/src/app.ts\n\n## My request for Codex:\n" + request + "\n";
}

std::string ide_context_request(const std::string& request) {
  return "# Context from my IDE setup:\n\n## Active file: src/app.ts\n\n## Active selection of the file:\nconst x = 1;\n"
         "## Open tabs:\n- app.ts: src/app.ts\n- util.ts: src/util.ts\n\n## My request for Codex:\n" +
         request + "\n";
}

// The sessions folder is made at once, so a home without rollouts still has one.
Home::Home() { fs::create_directories(dir_.path() / "sessions"); }

// The day may span several folder levels, which are created as needed. The returned path is the
// full one.
fs::path Home::rollout(const std::string& day, const std::string& name, const std::string& content) {
  const fs::path p = dir_.path() / "sessions" / day / name;
  fs::create_directories(p.parent_path());
  write_file(p, content);
  return p;
}

void Home::index(const std::string& content) { write_file(dir_.path() / "session_index.jsonl", content); }

// The time in the name is fixed and matches the default Meta timestamp to the second, so rollouts
// of one day need different ids to get separate files.
std::string rollout_name(const std::string& id) { return "rollout-2025-05-07T17-24-21-" + id + ".jsonl"; }

}  // namespace test::codex
