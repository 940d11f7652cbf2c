/*
 * One background thread passes over both request folders about every 5 ms, records each new
 * request and writes the answer file beside it. Target answers go through a queue of due times so
 * that a rule can delay them, while release answers are written at once. The test's thread adds
 * rules and reads what was seen while the fake runs, so those lists are guarded by mu_. The
 * folder, release rule and observer are set before the thread starts and not changed after, so
 * they are read without the lock.
 */
#include "tests/support/fake_tralvex.h"

#include <algorithm>
#include <chrono>

#include "core/files/whole_file.h"

namespace test {

namespace fs = std::filesystem;

// own_dir_ is declared before dir_, so the temporary folder exists when its path is copied. The
// thread starts in the body, once all members are ready for it.
FakeTralvex::FakeTralvex(Rule rule) : own_dir_(std::in_place), dir_(own_dir_->path()), rule_(rule) {
  thread_ = std::thread([this] { run(); });
}

// own_dir_ stays empty here, so nothing of the fake owns the folder.
FakeTralvex::FakeTralvex(fs::path dir, Rule rule, Observer observer)
    : dir_(std::move(dir)), rule_(rule), observer_(std::move(observer)) {
  thread_ = std::thread([this] { run(); });
}

// The join must end before the members go, since the thread uses them. It waits for the current
// pass and its sleep; answers not yet due are dropped.
FakeTralvex::~FakeTralvex() {
  stop_ = true;
  thread_.join();
}

tralvex_release::TralvexConfig FakeTralvex::config() const {
  tralvex_release::TralvexConfig c;
  c.config_dir = dir_;
  c.release_timeout = std::chrono::milliseconds(400);
  c.target_timeout = std::chrono::milliseconds(600);
  c.poll_interval = std::chrono::milliseconds(20);
  return c;
}

// The list also holds entries a reader has to pass over: a number, an object without a path, and a
// second context that is no list. They are there even when paths is empty.
void FakeTralvex::list_targets(const std::vector<std::string>& paths) const {
  nlohmann::json list = nlohmann::json::array({1, {{"label", "no path"}}});
  for (const auto& p : paths) list.push_back({{"path", p}, {"id", "t"}});
  write_file(dir_ / "sync-targets.json",
             nlohmann::json{{"targets", {{"by_context", {{"other", "not a list"}, {"auto", list}}}}}}.dump());
}

// Returns a copy, as the fake's thread may append as soon as the lock is released.
std::vector<nlohmann::json> FakeTralvex::requests() const {
  std::lock_guard lk(mu_);
  return seen_;
}

// Earlier rules win, so a specific rule has to be added before a general one. Requests already
// taken are not matched again.
void FakeTralvex::add_target_rule(TargetRule rule) {
  std::lock_guard lk(mu_);
  target_rules_.push_back(std::move(rule));
}

std::vector<FakeTralvex::SeenTarget> FakeTralvex::target_requests() const {
  std::lock_guard lk(mu_);
  return seen_targets_;
}

// The wait gives up mu_ while it sleeps, so the fake can record requests meanwhile. The result may
// hold more than n, or fewer after the limit, so callers should check its size.
std::vector<FakeTralvex::SeenTarget> FakeTralvex::target_requests_once(std::size_t n,
                                                                       std::chrono::milliseconds limit) const {
  std::unique_lock lk(mu_);
  seen_more_.wait_for(lk, limit, [&] { return seen_targets_.size() >= n; });
  return seen_targets_;
}

void FakeTralvex::write_workflow_types(const std::string& text) const { write_file(dir_ / "workflow-types.json", text); }

void FakeTralvex::run() {
  while (!stop_) {
    answer_releases();
    answer_targets();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

namespace {

// Answers appear whole, by a rename, as Tralvex writes them.
void publish(const fs::path& dir, const std::string& id, const std::string& text) {
  // A reader polling for the .done.json name cannot see a half-written answer. The .tmp name also
  // keeps the file out of take_new_requests. A failed rename is ignored and leaves the request
  // unanswered.
  std::error_code ec;
  write_file(dir / (id + ".answer.tmp"), text);
  fs::rename(dir / (id + ".answer.tmp"), dir / (id + ".done.json"), ec);
}

std::string target_answer(const FakeTralvex::TargetRule& rule, const std::string& id) {
  using Answer = FakeTralvex::TargetRule::Answer;
  nlohmann::ordered_json ack = {{"version", 1}, {"id", id}};
  if (rule.answer != Answer::NoStatus) ack["status"] = rule.status;
  if (rule.target_id) ack["target_id"] = *rule.target_id;
  if (rule.message) ack["message"] = *rule.message;
  std::string text = ack.dump();
  // A JSON object cannot hold a member twice, so the text is edited: the second status goes in
  // before the closing brace, as in {"status":"failed","status":"registered"}.
  if (rule.answer == Answer::RepeatedMember) text.insert(text.size() - 1, ",\"status\":\"registered\"");
  return text;
}

}  // namespace

// The lock is taken only around answered_, because take locks mu_ itself and would deadlock
// otherwise. The tag keeps equal ids of the two folders apart, as "release:a1" and "target:a1". A
// folder that does not exist yet sets ec and the pass ends quietly.
void FakeTralvex::take_new_requests(const fs::path& dir, const std::string& tag,
                                    const std::function<void(const std::string& id, const std::string& name,
                                                             std::string bytes)>& take) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Answers lie in the same folder and end in .json too, so they are excluded by their longer
    // ending.
    if (!name.ends_with(".json") || name.ends_with(".done.json")) continue;
    const std::string id = name.substr(0, name.size() - 5);
    {
      std::lock_guard lk(mu_);
      if (std::find(answered_.begin(), answered_.end(), tag + id) != answered_.end()) continue;
    }
    auto read = files::read_whole(it->path());  // the exchange may have withdrawn it meanwhile
    // The id is not recorded yet, so a file that could not be read is tried again on the next
    // pass.
    if (!read) continue;
    {
      std::lock_guard lk(mu_);
      answered_.push_back(tag + id);
    }
    if (observer_) observer_((dir.filename() / name).string(), *read);
    take(id, name, std::move(*read));
  }
}

void FakeTralvex::answer_targets() {
  const fs::path dir = target_requests_dir();
  take_new_requests(dir, "target:", [&](const std::string& id, const std::string& name, std::string bytes) {
    std::lock_guard lk(mu_);
    // Parsed before the bytes are moved away. Invalid text gives a discarded value instead of an
    // exception, so the request is recorded as seen but gets no answer.
    const nlohmann::json request = nlohmann::json::parse(bytes, nullptr, false);
    seen_targets_.push_back({name, std::move(bytes)});
    seen_more_.notify_all();
    if (!request.is_object()) return;
    const std::string kind = request.value("kind", "");
    const std::string key = tralvex_release::normalize_target_path(request.value("path", ""));
    const std::string context = request.value("context", "");
    for (const TargetRule& rule : target_rules_) {
      if ((rule.kind && *rule.kind != kind) || (rule.path_key && *rule.path_key != key) ||
          (rule.context && *rule.context != context))
        continue;
      // A matching Silent rule queues nothing but still ends the search, so a later rule cannot
      // answer in its place.
      if (rule.answer != TargetRule::Answer::Silent)
        due_.push_back({std::chrono::steady_clock::now() + rule.delay, id, target_answer(rule, id)});
      break;
    }
  });
  std::lock_guard lk(mu_);
  // Read after the new requests were queued, so an answer without delay goes out in this same
  // pass.
  const auto now = std::chrono::steady_clock::now();
  for (auto d = due_.begin(); d != due_.end();) {
    if (d->at > now) {
      ++d;
      continue;
    }
    publish(dir, d->id, d->text);
    d = due_.erase(d);
  }
}

// Each request is recorded before the rule applies, so even Silent leaves it in requests(). The
// inner scope frees the lock before the answer is written. Malformed still publishes an answer,
// only without a status.
void FakeTralvex::answer_releases() {
  const fs::path dir = requests_dir();
  take_new_requests(dir, "release:", [&](const std::string& id, const std::string&, std::string bytes) {
    {
      std::lock_guard lk(mu_);
      seen_.push_back(nlohmann::json::parse(bytes, nullptr, false));
    }
    nlohmann::json ack = {{"version", 1}, {"id", id}};
    switch (rule_) {
      case Rule::Release: ack["status"] = "released"; break;
      case Rule::NotATarget: ack["status"] = "not_a_target"; break;
      case Rule::Refuse: ack["status"] = "failed"; ack["message"] = "watch handle busy"; break;
      case Rule::RefuseWithoutMessage: ack["status"] = "failed"; break;
      case Rule::Malformed: break;  // no status
      case Rule::Silent: return;
    }
    publish(dir, id, ack.dump());
  });
}

}  // namespace test
