#include "tests/support/fake_tralvex.h"

#include <algorithm>
#include <chrono>

namespace test {

namespace fs = std::filesystem;

FakeTralvex::FakeTralvex(Rule rule) : rule_(rule) { thread_ = std::thread([this] { run(); }); }

FakeTralvex::~FakeTralvex() {
  stop_ = true;
  thread_.join();
}

tralvex_release::TralvexConfig FakeTralvex::config() const {
  tralvex_release::TralvexConfig c;
  c.config_dir = dir_.path();
  c.release_timeout = std::chrono::milliseconds(400);
  c.poll_interval = std::chrono::milliseconds(20);
  return c;
}

void FakeTralvex::list_targets(const std::vector<std::string>& paths) const {
  nlohmann::json list = nlohmann::json::array({1, {{"label", "no path"}}});
  for (const auto& p : paths) list.push_back({{"path", p}, {"id", "t"}});
  write_file(dir_ / "sync-targets.json",
             nlohmann::json{{"targets", {{"by_context", {{"other", "not a list"}, {"auto", list}}}}}}.dump());
}

std::vector<nlohmann::json> FakeTralvex::requests() const {
  std::lock_guard lk(mu_);
  return seen_;
}

void FakeTralvex::run() {
  const fs::path dir = requests_dir();
  while (!stop_) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (!name.ends_with(".json") || name.ends_with(".done.json")) continue;
      const std::string id = name.substr(0, name.size() - 5);
      {
        std::lock_guard lk(mu_);
        if (std::find(answered_.begin(), answered_.end(), id) != answered_.end()) continue;
        answered_.push_back(id);
        seen_.push_back(nlohmann::json::parse(read_file(it->path()), nullptr, false));
      }
      nlohmann::json ack = {{"version", 1}, {"id", id}};
      switch (rule_) {
        case Rule::Release: ack["status"] = "released"; break;
        case Rule::NotATarget: ack["status"] = "not_a_target"; break;
        case Rule::Refuse: ack["status"] = "failed"; ack["message"] = "watch handle busy"; break;
        case Rule::RefuseWithoutMessage: ack["status"] = "failed"; break;
        case Rule::Malformed: break;  // no status
        case Rule::Silent: continue;
      }
      write_file(dir / (id + ".answer.tmp"), ack.dump());
      fs::rename(dir / (id + ".answer.tmp"), dir / (id + ".done.json"), ec);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace test
