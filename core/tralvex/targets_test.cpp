/*
 * Drives target requests through a fake Tralvex that watches a real folder, and checks the
 * outcome, the lines, the request bytes and the files left over. Most tests add rules that choose
 * the fake's answer by path key, kind or context, shorten the limits where they wait for nothing,
 * and run one exchange through the `exchange` helper. Rules have to be in place before the
 * exchange starts. The answer reader is also tested alone, on files written by hand.
 */
#include "core/tralvex/targets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <nlohmann/json.hpp>

#include "tests/support/fake_tralvex.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace tralvex_targets;
using Rule = test::FakeTralvex::TargetRule;

// Sets all optional fields, so a request built from it carries each member the format knows.
TargetFields register_root(const fs::path& folder) {
  return {.kind = TargetKind::RegisterTarget, .context = "pagos", .path = folder, .label = "Workflow: wf",
          .source = TargetSource::WorkflowRoot, .worktree_dirs = std::vector<std::string>{"api", "web"}};
}

// Leaves source and folder list unset, and its context differs from the one above so that a rule
// can tell the two apart.
TargetFields unregister(const fs::path& folder) {
  return {.kind = TargetKind::UnregisterTarget, .context = "auto", .path = folder, .label = "Workflow: wf/api",
          .source = std::nullopt, .worktree_dirs = std::nullopt};
}

struct Exchange {
  TargetOutcome outcome;
  std::vector<std::string> lines;
};

// The sink refers to the local `e`, which is fine because it is called only while the request
// runs. Until the assignment the outcome is an empty Registered, the first alternative of the
// variant.
Exchange exchange(const tralvex_release::TralvexConfig& config, const TargetFields& fields) {
  Exchange e;
  e.outcome = request_target_change(config, fields, [&e](const std::string& line) { e.lines.push_back(line); });
  return e;
}

// A missing or unreadable folder counts as empty. The order of the operands matters: the second
// reads the error that the first sets.
bool folder_empty(const fs::path& dir) {
  std::error_code ec;
  return fs::is_empty(dir, ec) || ec;
}

TEST(TralvexTargets, EveryOutcomeWithItsLines) {
  test::FakeTralvex fake;
  const auto config = fake.config();
  struct Case {
    Rule rule;
    TargetOutcome want;
    std::string line;
  };
  // Both registered statuses appear with and without a target id, as the id is optional. "failed"
  // and "REGISTERED" are equally unknown to the mapping and become errors, with the given message
  // or the stock text. The row with the delay has its answer arrive after polling has begun, and
  // it must still be found.
  const std::vector<Case> cases = {
      {{.status = "registered", .target_id = "t-1"}, outcome::Registered{"t-1"}, "Tralvex registro el target"},
      {{.status = "registered"}, outcome::Registered{std::nullopt}, "Tralvex registro el target"},
      {{.status = "already_registered", .target_id = "t-2"}, outcome::AlreadyRegistered{"t-2"},
       "el target ya estaba registrado en Tralvex"},
      {{.status = "already_registered"}, outcome::AlreadyRegistered{std::nullopt},
       "el target ya estaba registrado en Tralvex"},
      {{.status = "unknown_context"}, outcome::UnknownContext{}, "Tralvex no conoce el contexto solicitado"},
      {{.status = "unregistered"}, outcome::Unregistered{}, "Tralvex dio de baja el target"},
      {{.status = "not_a_target"}, outcome::NotATarget{}, "el path no era target de Tralvex"},
      {{.status = "failed", .message = "disco lleno"}, outcome::Error{"disco lleno"},
       "Tralvex no pudo procesar la solicitud: disco lleno"},
      {{.status = "REGISTERED"}, outcome::Error{"error desconocido"},
       "Tralvex no pudo procesar la solicitud: error desconocido"},
      {{.status = "registered", .delay = std::chrono::milliseconds(150)}, outcome::Registered{std::nullopt},
       "Tralvex registro el target"},
  };
  test::TempDir d;
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own folder, and the fake picks its rule by the folder's path key.
    const fs::path folder = d / ("wf" + std::to_string(n++));
    Rule rule = c.rule;
    // The rule needs the normalized key, not the folder's plain text, or it would not match the
    // path in the request.
    rule.path_key = tralvex_release::normalize_target_path(folder.string());
    fake.add_target_rule(rule);
    const Exchange e = exchange(config, register_root(folder));
    EXPECT_EQ(e.outcome, c.want) << c.rule.status;
    // Stops the test here if a line is missing, since the next two checks index into the vector.
    ASSERT_EQ(e.lines.size(), 2u) << c.rule.status;
    // The fake's limit is shorter than a second, and the line shows whole seconds only.
    EXPECT_EQ(e.lines[0], "solicitud de registro de target enviada a Tralvex; esperando la confirmacion (hasta 0s)");
    EXPECT_EQ(e.lines[1], c.line);
  }
  // Answers are taken away; requests are Tralvex's to delete.
  for (const auto& entry : fs::directory_iterator(fake.target_requests_dir()))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".done.json")) << entry.path();
}

TEST(TralvexTargets, RulesMatchKindAndContext) {
  test::FakeTralvex fake;
  // Each rule names one property and leaves the others open. The unregister request has the
  // context "auto", so only the first rule fits it; the register request has the other kind, so
  // only the second does.
  fake.add_target_rule({.kind = "unregister_target", .status = "unregistered"});
  fake.add_target_rule({.context = "pagos", .status = "unknown_context"});
  test::TempDir d;
  EXPECT_EQ(exchange(fake.config(), unregister(d / "a")).outcome, TargetOutcome(outcome::Unregistered{}));
  EXPECT_EQ(exchange(fake.config(), register_root(d / "a")).outcome, TargetOutcome(outcome::UnknownContext{}));
}

TEST(TralvexTargets, UnansweredExchangesEndAtTheirDeadline) {
  test::FakeTralvex fake;
  test::TempDir d;
  fake.add_target_rule({.path_key = tralvex_release::normalize_target_path((d / "silent").string()),
                        .answer = Rule::Answer::Silent});
  fake.add_target_rule({.path_key = tralvex_release::normalize_target_path((d / "nostatus").string()),
                        .answer = Rule::Answer::NoStatus});
  fake.add_target_rule({.path_key = tralvex_release::normalize_target_path((d / "twice").string()),
                        .answer = Rule::Answer::RepeatedMember});
  auto config = fake.config();
  // Two different limits, so that a register ending after the 200 ms meant for unregister would
  // fail the lower bound below.
  config.target_timeout = std::chrono::milliseconds(300);
  config.release_timeout = std::chrono::milliseconds(200);
  config.poll_interval = std::chrono::milliseconds(50);
  struct Case {
    std::string name;
    TargetFields fields;
    std::chrono::milliseconds limit;
    std::size_t answers_left;
  };
  // The rows share one folder, so the count of answers left adds up and their order matters: the
  // silent rows leave none, "nostatus" leaves one, and "twice" adds a second.
  const std::vector<Case> cases = {
      {"silent", register_root(d / "silent"), config.target_timeout, 0},
      {"silent", unregister(d / "silent"), config.release_timeout, 0},
      {"nostatus", register_root(d / "nostatus"), config.target_timeout, 1},
      {"twice", register_root(d / "twice"), config.target_timeout, 2},
  };
  for (const Case& c : cases) {
    const auto t0 = std::chrono::steady_clock::now();
    const Exchange e = exchange(config, c.fields);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(e.outcome, TargetOutcome(outcome::TimedOut{})) << c.name;
    EXPECT_GE(took, c.limit) << c.name;
    // Ends at its deadline, not at some later wait; the margin is for a loaded machine.
    EXPECT_LT(took, c.limit + std::chrono::seconds(3)) << c.name;
    ASSERT_EQ(e.lines.size(), 2u);
    EXPECT_EQ(e.lines[1], "Tralvex no respondio en 0s; continuando");
    std::size_t answers = 0, requests = 0;
    for (const auto& entry : fs::directory_iterator(fake.target_requests_dir())) {
      const std::string name = entry.path().filename().string();
      answers += name.ends_with(".done.json");
      // Counts whatever is not an answer, so a leftover temporary file would show up here as well.
      requests += !name.ends_with(".done.json");
    }
    EXPECT_EQ(requests, 0u) << c.name;               // withdrawn at the deadline
    EXPECT_EQ(answers, c.answers_left) << c.name;  // malformed answers stay where they are
  }
}

TEST(TralvexTargets, RequestBytes) {
  test::FakeTralvex fake;
  test::TempDir d;
  (void)exchange(fake.config(), register_root(d / "wf"));
  (void)exchange(fake.config(), unregister(d / "wf/api"));
  // A request without a label, to show that the member is then written as null and not dropped.
  TargetFields no_label = unregister(d / "x");
  no_label.label.reset();
  // This form returns without waiting for an answer, so the request file may still be unseen by
  // the fake when the call ends.
  ASSERT_TRUE(send_target_request(fake.dir(), no_label));
  const auto seen = fake.target_requests_once(3);
  // The requests were sent one after another, so the indexes below follow the order of sending.
  // The size is checked first because they would be out of range otherwise.
  ASSERT_EQ(seen.size(), 3u);

  const std::string& root = seen[0].bytes;
  // The ordered type keeps the members as they stand in the text; the plain json type sorts its
  // keys and would hide a changed order.
  const nlohmann::ordered_json v = nlohmann::ordered_json::parse(root);
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "id", "kind", "context", "path", "label", "source",
                                            "worktree_dirs", "requested_by", "requested_at"}));
  EXPECT_EQ(v["id"].get<std::string>() + ".json", seen[0].file_name);
  // The search starts at the last member because the label "Workflow: wf" holds a space of its
  // own.
  EXPECT_EQ(root.find(' ', root.find("\"requested_at\"")), std::string::npos);  // compact
  EXPECT_EQ(v["kind"], "register_target");
  EXPECT_EQ(v["source"], "workflow_root");
  EXPECT_EQ(v["worktree_dirs"], nlohmann::ordered_json({"api", "web"}));
  EXPECT_EQ(v["requested_by"], "korvane-manager");
  EXPECT_EQ(v["path"], (d / "wf").string());

  const nlohmann::json u = nlohmann::json::parse(seen[1].bytes);
  EXPECT_FALSE(u.contains("source"));
  EXPECT_FALSE(u.contains("worktree_dirs"));
  EXPECT_EQ(u["kind"], "unregister_target");
  EXPECT_TRUE(nlohmann::json::parse(seen[2].bytes)["label"].is_null());
  for (const auto& entry : fs::directory_iterator(fake.target_requests_dir()))
    EXPECT_FALSE(entry.path().string().ends_with(".json.tmp"));
}

TEST(TralvexTargets, MissingConfigFolderIsCreated) {
  // Neither "not" nor "not/yet" exists, so the exchange has to create the whole chain of folders.
  test::TempDir d;
  tralvex_release::TralvexConfig config{.config_dir = d / "not/yet",
                                        .release_timeout = std::chrono::milliseconds(50),
                                        .target_timeout = std::chrono::milliseconds(50),
                                        .poll_interval = std::chrono::milliseconds(10)};
  EXPECT_EQ(exchange(config, register_root(d / "wf")).outcome, TargetOutcome(outcome::TimedOut{}));
  // The request was written here and withdrawn at the deadline.
  EXPECT_TRUE(folder_empty(d / "not/yet/target-requests"));

  // A regular file where the configuration folder should be, so no folder can be created below it.
  test::write_file(d / "blocked", "x");
  config.config_dir = d / "blocked";
  const Exchange e = exchange(config, register_root(d / "wf"));
  EXPECT_EQ(e.outcome, TargetOutcome(outcome::TimedOut{}));
  // One line only: the exchange gives up before it announces a request or starts to wait.
  ASSERT_EQ(e.lines.size(), 1u);
  EXPECT_TRUE(e.lines[0].starts_with("no se pudo crear el directorio de solicitudes de Tralvex: ")) << e.lines[0];
  // The same obstacle reported the other way: sending without waiting returns an error to the
  // caller instead of passing a line to a sink.
  auto sent = send_target_request(d / "blocked", register_root(d / "wf"));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().get<errors::Io>()->context, "creando dir " + (d / "blocked/target-requests").string());
}

TEST(TralvexTargets, AckReaderIsStrict) {
  test::TempDir d;
  const fs::path f = d / "a.done.json";
  struct Case {
    std::string text;
    bool answer;
  };
  // Unknown members are allowed once, whatever their type, but an unknown member written twice
  // still rejects the answer. Text after the closing brace rejects it too, although the object
  // before it is complete.
  const std::vector<Case> cases = {
      {R"({"version":1,"status":"registered","target_id":"t","extra":[1]})", true},
      {R"({"status":"registered"})", false},
      {R"({"version":1})", false},
      {R"({"version":-1,"status":"registered"})", false},
      {R"({"version":1,"status":"registered","status":"registered"})", false},
      {R"({"version":1,"status":"registered","x":1,"x":2})", false},
      {R"({"version":1,"status":5})", false},
      {R"([1])", false},
      {R"({"version":1,"status":"registered"} x)", false},
  };
  for (const Case& c : cases) {
    test::write_file(f, c.text);
    EXPECT_EQ(read_target_ack(f).has_value(), c.answer) << c.text;
  }
  EXPECT_FALSE(read_target_ack(d / "missing"));
}

// The real deadlines: 35 s for a register, 10 s for an unregister (run side by side).
TEST(TralvexTargets, SlowRealDeadlines) {
  // No rule is added, so neither request gets an answer and both run to their limits.
  test::FakeTralvex fake;
  auto config = fake.config();
  config.target_timeout = std::chrono::seconds(35);
  config.release_timeout = std::chrono::seconds(10);
  config.poll_interval = std::chrono::milliseconds(200);
  test::TempDir d;
  // The async policy is needed: with the default one the call could be put off until get(), and
  // the waits would add up to 45 s instead of overlapping within 35 s. Both threads only read
  // `config`, and each exchange collects its own lines.
  auto reg = std::async(std::launch::async, [&] { return exchange(config, register_root(d / "wf")); });
  const Exchange un = exchange(config, unregister(d / "wf/api"));
  const Exchange r = reg.get();
  // The first line names the limit in use, which shows that each kind picked its own.
  EXPECT_EQ(un.lines.front(), "solicitud de baja de target enviada a Tralvex; esperando la confirmacion (hasta 10s)");
  EXPECT_EQ(un.lines.back(), "Tralvex no respondio en 10s; continuando");
  EXPECT_EQ(r.lines.front(), "solicitud de registro de target enviada a Tralvex; esperando la confirmacion (hasta 35s)");
  EXPECT_EQ(r.lines.back(), "Tralvex no respondio en 35s; continuando");
}

}  // namespace
