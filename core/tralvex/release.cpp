/*
 * Asks Tralvex, through files in a shared folder, to let go of worktree folders, and waits for its
 * answers. A folder is first looked up in the sync target list; a request then goes out as
 * "<id>.json" and the answer is awaited as "<id>.done.json", polled until a deadline. Answers are
 * deleted once read, and requests without one are removed at the deadline. One entry point sends
 * many folders under a shared deadline, another sends a single folder, and a third wraps the
 * single one so that a run stops waiting after the first silence. Progress and failures go to the
 * caller's sink as text.
 */
#include "core/tralvex/release.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/files/whole_file.h"
#include "core/json/strict.h"
#include "core/json/write.h"
#include "core/paths/lexical.h"
#include "core/platform/dirs.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace tralvex_release {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kRequestedBy = "korvane-manager";
constexpr std::string_view kRequestsFolder = "release-requests";
constexpr auto kListRetryPause = std::chrono::milliseconds(100);
// Three reads with a pause between them, so an unreadable list costs at most two pauses, 200 ms,
// besides the reads.
constexpr int kListAttempts = 3;

// Keeps ids apart when one process makes several within the same millisecond.
std::atomic<std::uint64_t> g_request_counter{0};

std::string path_text(const fs::path& p) { return text::utf8_lossy(p.native()); }

std::string os_text(const std::error_code& ec) { return errors::os_error_text(ec.value()); }

// canonical needs the path to exist, so a deleted folder gives none.
std::optional<std::string> canonical_text(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return path_text(c);
}

// Compares resolved paths when both exist, which sees through links, and the plain texts
// otherwise. The normalized keys are the last resort in both cases, and cover slash, case and
// "\\?\" differences.
bool path_matches(const fs::path& asked, const std::string& listed) {
  const std::string asked_text = path_text(asked);
  auto ca = canonical_text(asked);
  auto cl = canonical_text(fs::path(listed));
  if (ca && cl) {
    if (paths::loose_equal(*ca, *cl)) return true;
  } else if (paths::loose_equal(asked_text, listed)) {
    return true;
  }
  return normalize_target_path(asked_text) == normalize_target_path(listed);
}

// None stands for unreadable, invalid UTF-8, blank or unparsable content, such as a list caught in
// the middle of a rewrite; the caller tries again.
std::optional<nlohmann::json> read_target_list(const fs::path& file) {
  auto bytes = files::read_whole(file);
  if (!bytes || !text::valid_utf8(*bytes) || text::trim_white_space(*bytes).empty()) return std::nullopt;
  nlohmann::json doc = nlohmann::json::parse(*bytes, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

// Valid JSON of another shape counts as not listed rather than as a failed read, and odd elements
// are skipped so that the others still count.
bool listed(const nlohmann::json& doc, const fs::path& path) {
  if (!doc.is_object()) return false;
  auto targets = doc.find("targets");
  if (targets == doc.end() || !targets->is_object()) return false;
  auto by_context = targets->find("by_context");
  if (by_context == targets->end() || !by_context->is_object()) return false;
  for (const auto& [context, list] : by_context->items()) {
    if (!list.is_array()) continue;
    for (const auto& element : list) {
      if (!element.is_object()) continue;
      auto p = element.find("path");
      if (p == element.end() || !p->is_string()) continue;
      if (path_matches(path, p->get<std::string>())) return true;
    }
  }
  return false;
}

// Turns days since 1970-01-01 into a date, returning the year. Day 0 gives era 4, day of era
// 135080, year of era 369, day of year 306 and month index 10, which is 1 January 1970.
std::int64_t days_from_epoch_to_civil(std::int64_t z, int& month, int& day) {
  // Moves the origin to 1 March of year 0, so that a leap day falls at the end of a counted year.
  z += 719468;
  // An era is 400 years, 146097 days. The adjustment for negative numbers makes the division round
  // down instead of towards zero.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365: one per 1460 days, less the skipped centuries,
  // with the last day of the era corrected.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0; five of them span 153 days, which the formula spreads as 31 and
  // 30.
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the counted year but belong to the next calendar year.
  return yoe + era * 400 + (month <= 2 ? 1 : 0);
}

struct Pending {
  fs::path folder;
  std::string id;
};

fs::path answer_file(const fs::path& dir, const std::string& id) { return dir / (id + ".done.json"); }
fs::path request_file(const fs::path& dir, const std::string& id) { return dir / (id + ".json"); }

// Reads and deletes the answer of a request; none while there is none.
std::optional<ReleaseAck> take_answer(const fs::path& dir, const std::string& id) {
  const fs::path file = answer_file(dir, id);
  auto ack = read_release_ack(file);
  // Deleted only once it parses, so an answer that is still incomplete stays for the next poll.
  if (ack) {
    std::error_code ignored;
    fs::remove(file, ignored);
  }
  return ack;
}

std::string failure_message(const ReleaseAck& ack) { return ack.message.value_or("error desconocido"); }

}  // namespace

std::optional<TralvexConfig> load_tralvex_config() {
  TralvexConfig config;
  // The variable takes precedence over the roaming folder and is used as it stands, without
  // "com.tralvex.app" appended.
  if (const char* dir = std::getenv("KORVANE_TRALVEX_CONFIG_DIR")) {
    config.config_dir = dir;
    return config;
  }
  auto roaming = platform::dirs::roaming_app_data();
  if (!roaming) return std::nullopt;
  config.config_dir = *roaming / "com.tralvex.app";
  return config;
}

SyncTargetCheck is_sync_target(const fs::path& config_dir, const fs::path& path) {
  const fs::path file = config_dir / "sync-targets.json";
  struct stat st{};
  // No list means no targets, answered at once without the retries.
  if (::stat(file.c_str(), &st) != 0) return SyncTargetCheck::NotATarget;
  for (int attempt = 1; attempt <= kListAttempts; ++attempt) {
    // The first list that parses decides; retries are for failed reads, and Unknown is left for
    // when none succeeds.
    if (auto doc = read_target_list(file))
      return listed(*doc, path) ? SyncTargetCheck::Target : SyncTargetCheck::NotATarget;
    if (attempt < kListAttempts) std::this_thread::sleep_for(kListRetryPause);
  }
  return SyncTargetCheck::Unknown;
}

// Makes a comparison key, not a path to open: "//?/C:/W/" becomes "\\?\C:\W\", then "C:\W\",
// "C:\W" and "c:\w".
std::string normalize_target_path(std::string_view path) {
  std::string s(path);
  // Slashes go first so that the prefix and the trailing separators need testing in one form only.
  for (char& c : s)
    if (c == '/') c = '\\';
  if (s.starts_with("\\\\?\\")) s.erase(0, 4);
  while (!s.empty() && s.back() == '\\') s.pop_back();
  return text::to_lower(text::utf8_lossy(s));
}

// Joins milliseconds, process id and counter, such as "1700000000000-4242-0". The id is also the
// file name, so two requests with one id would overwrite each other.
std::string new_request_id() {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const std::uint64_t ms = since_epoch > 0 ? static_cast<std::uint64_t>(since_epoch) : 0;
  const std::uint64_t n = g_request_counter.fetch_add(1);
  return std::to_string(ms) + "-" + std::to_string(::getpid()) + "-" + std::to_string(n);
}

std::string format_rfc3339_utc(std::int64_t seconds) {
  // Times before 1970 are clamped, which also keeps the remainder below from being negative.
  if (seconds < 0) seconds = 0;
  const std::int64_t days = seconds / 86400;
  const std::int64_t rest = seconds % 86400;
  int month = 0, day = 0;
  const std::int64_t year = days_from_epoch_to_civil(days, month, day);
  char buf[32];
  // 86399 gives "1970-01-01T23:59:59Z": 86399 / 3600 is 23, and 1439 minutes modulo 60 is 59.
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(year), month, day,
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return buf;
}

std::string now_rfc3339() {
  using namespace std::chrono;
  return format_rfc3339_utc(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

ReleaseRequest new_release_request(const fs::path& folder) {
  return {.id = new_request_id(), .worktree_path = path_text(folder), .requested_at = now_rfc3339()};
}

std::string release_request_json(const ReleaseRequest& request) {
  std::string out = "{\"version\":1,\"id\":";
  json_write::append_string_lossy(out, request.id);
  out += ",\"worktree_path\":";
  json_write::append_string_lossy(out, request.worktree_path);
  out += ",\"requested_by\":";
  json_write::append_string_lossy(out, kRequestedBy);
  out += ",\"requested_at\":";
  json_write::append_string_lossy(out, request.requested_at);
  out += '}';
  return out;
}

// The caller creates the folder first, since this write will not. Atomic writing keeps a reader
// from seeing half a request.
std::error_code write_release_request(const fs::path& dir, const ReleaseRequest& request) {
  // The folder exists already and is Tralvex's to sync.
  auto written = files::write_atomic(request_file(dir, request.id), release_request_json(request),
                                     {.create_folder = false, .sync_folder = false, .keep_mode = false});
  return written ? std::error_code() : written.error().cause;
}

// Needs an unsigned "version" and a string "status", each once. Unknown members are ignored, while
// a known one that is repeated or of the wrong type voids the answer. The version's number is
// stored, not checked.
std::optional<ReleaseAck> read_release_ack(const fs::path& file) {
  auto bytes = files::read_whole(file);
  if (!bytes) return std::nullopt;
  auto node = json_strict::parse(*bytes);
  if (!node || !node->is_object()) return std::nullopt;
  ReleaseAck ack;
  bool has_version = false, has_status = false, has_message = false;
  for (const auto& [key, value] : node->members) {
    if (key == "version") {
      if (has_version || value.type != json_strict::Node::Type::UInt) return std::nullopt;
      ack.version = value.uint_value;
      has_version = true;
    } else if (key == "status") {
      if (has_status || !value.is_string()) return std::nullopt;
      ack.status = value.string;
      has_status = true;
    } else if (key == "message") {
      if (has_message || !(value.is_string() || value.is_null())) return std::nullopt;
      // A null message stays unset, so failure_message uses its default text for it.
      if (value.is_string()) ack.message = value.string;
      has_message = true;
    }
  }
  if (!has_version || !has_status) return std::nullopt;
  return ack;
}

// Answers whether some folder was certainly a target, whatever became of its request. Timeouts and
// write failures show only in the sink.
bool request_tralvex_release(const TralvexConfig& config, const std::vector<fs::path>& folders, const LineSink& sink) {
  bool any_target = false;
  std::vector<fs::path> kept;
  for (const fs::path& folder : folders) {
    SyncTargetCheck check = is_sync_target(config.config_dir, folder);
    if (check == SyncTargetCheck::NotATarget) continue;
    // An Unknown folder is still sent, as it may be a target, but does not count towards the
    // return value.
    any_target = any_target || check == SyncTargetCheck::Target;
    kept.push_back(folder);
  }
  if (kept.empty()) return any_target;

  const fs::path dir = config.config_dir / kRequestsFolder;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    sink("no se pudo crear el directorio de solicitudes de Tralvex: " + os_text(ec));
    return any_target;
  }
  std::vector<Pending> pending;
  for (const fs::path& folder : kept) {
    ReleaseRequest request = new_release_request(folder);
    if (std::error_code failed = write_release_request(dir, request)) {
      sink("no se pudo escribir la solicitud de liberacion de " + path_text(folder) + ": " + os_text(failed));
      // One failed write drops that folder only; the others are still sent and awaited.
      continue;
    }
    pending.push_back({folder, request.id});
  }
  if (pending.empty()) return any_target;
  sink(std::to_string(pending.size()) + " solicitud(es) de liberacion enviadas a Tralvex");

  // One deadline covers all the folders together. The steady clock keeps a change of the system
  // time from stretching or cutting the wait.
  const auto deadline = Clock::now() + config.release_timeout;
  for (;;) {
    for (auto it = pending.begin(); it != pending.end();) {
      auto ack = take_answer(dir, it->id);
      if (!ack) {
        ++it;
        continue;
      }
      const std::string folder = path_text(it->folder);
      if (ack->status == "released") sink("Tralvex libero el target " + folder);
      else if (ack->status == "not_a_target") sink(folder + " no era target de Tralvex");
      else sink("Tralvex no pudo liberar " + folder + ": " + failure_message(*ack));
      // erase returns the next element, so the loop advances here or by ++it, never by both.
      it = pending.erase(it);
    }
    if (pending.empty()) return any_target;
    // Checked after a full pass, so even a zero timeout looks once, and the last sleep is followed
    // by one more look.
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(config.poll_interval);
  }
  for (const Pending& p : pending) {
    std::error_code ignored;
    // Takes back the unanswered requests; a file that is already gone is no error.
    fs::remove(request_file(dir, p.id), ignored);
  }
  // Whole seconds only: a timeout of 1500 ms is reported as 1s.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(config.release_timeout).count();
  sink("Tralvex no respondio en " + std::to_string(secs) + "s a " + std::to_string(pending.size()) +
       " solicitud(es); continuando");
  return any_target;
}

// Sends without looking at the target list, so a caller that cares checks first. Any readable
// answer, even a refusal, is Answered; only silence is TimedOut.
SingleRelease release_one(const TralvexConfig& config, const fs::path& folder, const LineSink& sink) {
  const fs::path dir = config.config_dir / kRequestsFolder;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    sink("no se pudo crear el directorio de solicitudes de Tralvex: " + os_text(ec));
    return SingleRelease::NotSent;
  }
  const ReleaseRequest request = new_release_request(folder);
  if (std::error_code failed = write_release_request(dir, request)) {
    sink("no se pudo escribir la solicitud de liberacion: " + os_text(failed));
    return SingleRelease::NotSent;
  }
  sink("solicitud de liberacion enviada a Tralvex");
  const auto deadline = Clock::now() + config.release_timeout;
  for (;;) {
    if (auto ack = take_answer(dir, request.id)) {
      if (ack->status == "not_a_target") sink("el worktree no era target de Tralvex");
      else if (ack->status == "released") sink("Tralvex libero el target");
      else sink("Tralvex no pudo liberar el target: " + failure_message(*ack));
      return SingleRelease::Answered;
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(config.poll_interval);
  }
  std::error_code ignored;
  fs::remove(request_file(dir, request.id), ignored);
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(config.release_timeout).count();
  sink("Tralvex no respondio en " + std::to_string(secs) + "s; continuando");
  return SingleRelease::TimedOut;
}

// The caller keeps one flag for the whole run, false at its start, and passes it with each folder.
// With ten silent folders, the first waits out the timeout and the other nine are skipped.
RunRelease release_in_run(const TralvexConfig& config, const fs::path& folder, bool& unresponsive,
                          const LineSink& sink) {
  if (unresponsive) return RunRelease::Skipped;
  // Only a certain no skips the request. It leaves the flag alone, because nothing was asked.
  if (is_sync_target(config.config_dir, folder) == SyncTargetCheck::NotATarget) return RunRelease::NotATarget;
  if (release_one(config, folder, sink) == SingleRelease::Answered) return RunRelease::Answered;
  // Set for a request that could not be written as well as for a timeout.
  unresponsive = true;
  return RunRelease::Unanswered;
}

}  // namespace tralvex_release
