// A stand-in for the sibling application Tralvex: a thread that watches the release-requests folder
// of a configuration folder and answers each new request by a rule, and a writer of its target list.
#pragma once

#include <atomic>
#include <filesystem>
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

  // Answers with `rule` from the start; the configuration folder is a fresh temporary folder.
  explicit FakeTralvex(Rule rule);
  ~FakeTralvex();
  FakeTralvex(const FakeTralvex&) = delete;
  FakeTralvex& operator=(const FakeTralvex&) = delete;

  // A link with short time limits (release 400 ms, poll 20 ms).
  tralvex_release::TralvexConfig config() const;
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path requests_dir() const { return dir_ / "release-requests"; }
  // Writes sync-targets.json listing these paths under one context.
  void list_targets(const std::vector<std::string>& paths) const;
  // The requests seen so far, in arrival order.
  std::vector<nlohmann::json> requests() const;

 private:
  void run();

  TempDir dir_;
  Rule rule_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<nlohmann::json> seen_;
  std::vector<std::string> answered_;
  std::thread thread_;
};

}  // namespace test
