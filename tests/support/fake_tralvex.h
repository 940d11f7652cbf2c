// A stand-in for the sibling application Tralvex: a thread that watches the release-requests and
// target-requests folders of a configuration folder and answers each new request by a rule, and a
// writer of its target list and workflow types.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/tralvex/release.h"
#include "tests/support/test_env.h"

namespace test {

class FakeTralvex {
 public:
  enum class Rule { Release, NotATarget, Refuse, RefuseWithoutMessage, Silent, Malformed };

  // How a target request is answered. The first rule whose kind, path key and context all match
  // (an unset one matches anything) decides; a request no rule matches gets no answer.
  struct TargetRule {
    std::optional<std::string> kind;      // "register_target" or "unregister_target"
    std::optional<std::string> path_key;  // tralvex_release::normalize_target_path of the path
    std::optional<std::string> context;
    enum class Answer { Status, Silent, NoStatus, RepeatedMember } answer = Answer::Status;
    std::string status = "registered";
    std::optional<std::string> target_id;
    std::optional<std::string> message;
    std::chrono::milliseconds delay{0};  // a late answer
  };

  // Answers release requests with `rule` from the start; the configuration folder is a fresh
  // temporary folder.
  explicit FakeTralvex(Rule rule = Rule::Silent);
  // Called on the fake's thread with each request file it takes ("release-requests/<id>.json" or
  // "target-requests/<id>.json") and the request's text.
  using Observer = std::function<void(const std::string& file, const std::string& bytes)>;
  // The same over an existing configuration folder, which stays when the fake goes.
  FakeTralvex(std::filesystem::path dir, Rule rule, Observer observer = {});
  ~FakeTralvex();
  FakeTralvex(const FakeTralvex&) = delete;
  FakeTralvex& operator=(const FakeTralvex&) = delete;

  // A link with short time limits (release 400 ms, target 600 ms, poll 20 ms).
  tralvex_release::TralvexConfig config() const;
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path requests_dir() const { return dir_ / "release-requests"; }
  // Writes sync-targets.json listing these paths under one context.
  void list_targets(const std::vector<std::string>& paths) const;
  // The requests seen so far, in arrival order.
  std::vector<nlohmann::json> requests() const;

  std::filesystem::path target_requests_dir() const { return dir_ / "target-requests"; }
  void add_target_rule(TargetRule rule);
  struct SeenTarget {
    std::string file_name;  // "<id>.json"
    std::string bytes;      // exactly as written
  };
  // The target requests seen so far, in arrival order.
  std::vector<SeenTarget> target_requests() const;
  // The target requests once at least `n` are seen, or those seen when `limit` has passed. The fake
  // looks every few milliseconds, so a request its sender left unanswered may not be seen yet when the
  // sender returns.
  std::vector<SeenTarget> target_requests_once(std::size_t n,
                                               std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Writes workflow-types.json with this text.
  void write_workflow_types(const std::string& text) const;

 private:
  void run();
  void answer_releases();
  void answer_targets();
  // Hands each request file of `dir` not seen before (by id, under `tag`) to `take`, once.
  void take_new_requests(const std::filesystem::path& dir, const std::string& tag,
                         const std::function<void(const std::string& id, const std::string& name,
                                                  std::string bytes)>& take);

  struct Due {
    std::chrono::steady_clock::time_point at;
    std::string id;
    std::string text;
  };

  std::optional<TempDir> own_dir_;
  std::filesystem::path dir_;
  Rule rule_;
  Observer observer_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  mutable std::condition_variable seen_more_;
  std::vector<nlohmann::json> seen_;
  std::vector<std::string> answered_;
  std::vector<TargetRule> target_rules_;
  std::vector<SeenTarget> seen_targets_;
  std::vector<Due> due_;
  std::thread thread_;
};

}  // namespace test
