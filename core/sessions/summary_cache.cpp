/*
 * Keeps transcript summaries in memory and in one JSON file. Reading tries AsWritten first, which
 * accepts only the exact layout that serialize_file produces, and falls back to the strict parser
 * for other text. Changes go through SummaryCache::write, and save then copies the entries and
 * writes them out. The process-wide cache sits in an atomic slot that load and install fill at
 * most once, while separate mutexes guard the entries, the time of the last save and the save as a
 * whole.
 */
#include "core/sessions/summary_cache.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "core/errors.h"
#include "core/files/whole_file.h"
#include "core/json/fields.h"
#include "core/json/write.h"
#include "core/logging.h"
#include "core/state/storage.h"
#include "core/text/utf8.h"

namespace sessions::summary_cache {

namespace fs = std::filesystem;
using json_strict::Decoded;
using json_strict::Node;

namespace {

constexpr std::string_view kTarget = "korvane_core::sessions::summary_cache";
// Shared by serialize_file and AsWritten. The number in it must change together with kVersion,
// because the fast path checks the version only through this text.
constexpr std::string_view kFileHead = R"({"version":2,"entries":{)";  // of a file of kVersion

Decoded<std::optional<std::string>> optional_text(const Node& n) {
  return json_strict::read_optional<std::string>(n, json_strict::read_string);
}
Decoded<std::optional<std::int64_t>> optional_i64(const Node& n) {
  return json_strict::read_optional<std::int64_t>(n, json_strict::read_i64);
}

Decoded<claude::ScanState> read_state(const Node& node) {
  claude::ScanState s;
  const json_strict::Field fields[] = {
      json_strict::field("cwd", false, s.cwd, optional_text),
      json_strict::field("branch", false, s.branch, optional_text),
      json_strict::field("created", false, s.created, optional_i64),
      json_strict::field("last_activity", false, s.last_activity, optional_i64),
      json_strict::field("latest_custom", false, s.latest_custom, optional_text),
      json_strict::field("first_agent", false, s.first_agent, optional_text),
      json_strict::field("first_prompt", false, s.first_prompt, optional_text),
      json_strict::field("last_prompt", false, s.last_prompt, optional_text),
  };
  if (auto r = json_strict::read_record(node, "struct ScanState", fields); !r) return std::unexpected(r.error());
  return s;
}

Decoded<CacheEntry> read_entry(const Node& node) {
  CacheEntry e;
  const json_strict::Field fields[] = {
      json_strict::field("len", true, e.len, json_strict::read_u64),
      json_strict::field("mtime_ns", true, e.mtime_ns, json_strict::read_u64),
      json_strict::field("offset", true, e.offset, json_strict::read_u64),
      json_strict::field("head", true, e.head, json_strict::read_u64),
      json_strict::field("last_seen", true, e.last_seen, json_strict::read_i64),
      json_strict::field("state", true, e.state, read_state),
  };
  if (auto r = json_strict::read_record(node, "struct CacheEntry", fields); !r) return std::unexpected(r.error());
  return e;
}

Decoded<Entries> read_entries(const Node& node) {
  if (!node.is_object()) return std::unexpected(json_strict::invalid_type(node, "a map"));
  Entries out;
  out.reserve(node.members.size());
  for (const auto& [key, value] : node.members) {
    auto e = read_entry(value);
    // One unreadable entry refuses the whole file; no partial set of entries is returned.
    if (!e) return std::unexpected(std::move(e.error()));
    if (!out.emplace(key, std::move(*e)).second) return std::unexpected(json_strict::duplicate_field(value, key));
  }
  return out;
}

void append_opt_text(std::string& out, const std::optional<std::string>& v) {
  if (v) json_write::append_string_lossy(out, *v);
  else out += "null";
}
void append_opt_i64(std::string& out, const std::optional<std::int64_t>& v) {
  if (v) json_write::append_i64(out, *v);
  else out += "null";
}

// Reads the file as serialize_file writes it, without building a document: the entries, or none
// for any other text, which parse_file then reads the strict way.
class AsWritten {
 public:
  explicit AsWritten(std::string_view text) : s_(text) {}

  std::optional<Entries> entries() {
    Entries out;
    if (!literal(kFileHead)) return std::nullopt;
    // With no entries the closing braces follow the head directly. Otherwise at least one entry
    // must come, so a comma is accepted only between entries.
    if (!literal("}}")) {
      do {
        std::string key;
        CacheEntry e;
        // Each reader moves at_ past what it took, so the order of these tests is the order of the
        // file. A failure midway needs no rewind, since the whole attempt is given up.
        if (!str(key) || !literal(R"(:{"len":)") || !number(e.len) || !literal(R"(,"mtime_ns":)") ||
            !number(e.mtime_ns) || !literal(R"(,"offset":)") || !number(e.offset) || !literal(R"(,"head":)") ||
            !number(e.head) || !literal(R"(,"last_seen":)") || !number(e.last_seen) || !state(e.state) ||
            !literal("}"))
          return std::nullopt;
        // A repeated key is left to the strict parser, whose read_entries reports it as an error.
        if (!out.emplace(std::move(key), std::move(e)).second) return std::nullopt;
      } while (literal(","));
      if (!literal("}}")) return std::nullopt;
    }
    // Anything after the last brace, even a newline, sends the text to the strict parser.
    if (at_ != s_.size()) return std::nullopt;
    return out;
  }

 private:
  bool literal(std::string_view t) {
    // Nothing is consumed on a mismatch, so callers can use this to probe for "null", a comma or
    // the end. at_ never passes the end of the text, which keeps substr from throwing.
    if (s_.substr(at_, t.size()) != t) return false;
    at_ += t.size();
    return true;
  }

  // A string without escapes is taken as it stands; one with escapes is decoded by the strict parser.
  bool str(std::string& out) {
    if (at_ >= s_.size() || s_[at_] != '"') return false;
    bool escaped = false;
    std::size_t i = at_ + 1;
    for (; i < s_.size() && s_[i] != '"'; ++i) {
      if (static_cast<unsigned char>(s_[i]) < 0x20) return false;
      if (s_[i] == '\\') {
        escaped = true;
        // Skips the escaped character so that an escaped quote does not end the string: in "a\"b"
        // the scan stops at the third quote.
        ++i;
      }
    }
    // Covers a missing closing quote, and also a backslash as the last byte, after which i is one
    // past the end.
    if (i >= s_.size()) return false;
    const std::string_view token = s_.substr(at_, i + 1 - at_);
    at_ = i + 1;
    if (!escaped) {
      out.assign(token.substr(1, token.size() - 2));
      return text::valid_utf8(out);
    }
    auto node = json_strict::parse(token);
    if (!node || !node->is_string()) return false;
    out = std::move(node->string);
    return true;
  }

  // Digits, with a sign for a signed field; no leading zero, no fraction or exponent.
  template <class T>
  bool number(T& out) {
    std::size_t i = at_;
    if (std::is_signed_v<T> && i < s_.size() && s_[i] == '-') ++i;
    const std::size_t digits = i;
    while (i < s_.size() && s_[i] >= '0' && s_[i] <= '9') ++i;
    // Refuses an empty number, leading zeros such as 007 and the form -0. For -0, digits is one
    // past at_ and the digit is 0, so the last test applies; a plain 0 passes.
    if (i == digits || (s_[digits] == '0' && (i - digits > 1 || digits > at_))) return false;
    const auto [end, ec] = std::from_chars(s_.data() + at_, s_.data() + i, out);
    // A value too large for T, such as 18446744073709551616 for an unsigned 64-bit field, ends the
    // fast path here.
    if (ec != std::errc() || end != s_.data() + i) return false;
    at_ = i;
    return true;
  }

  template <class T, class Read>
  bool optional(std::optional<T>& out, Read read) {
    // Leaves out untouched, which means empty only because entries() starts each entry with a
    // fresh CacheEntry.
    if (literal("null")) return true;
    T value{};
    if (!(this->*read)(value)) return false;
    out = std::move(value);
    return true;
  }

  bool state(claude::ScanState& st) {
    // The keys and their order mirror serialize_file. If only one of the two changes, files are
    // still written but no longer match here, and each load takes the slower strict path or fails
    // there.
    return literal(R"(,"state":{"cwd":)") && optional(st.cwd, &AsWritten::str) && literal(R"(,"branch":)") &&
           optional(st.branch, &AsWritten::str) && literal(R"(,"created":)") &&
           optional(st.created, &AsWritten::number<std::int64_t>) && literal(R"(,"last_activity":)") &&
           optional(st.last_activity, &AsWritten::number<std::int64_t>) && literal(R"(,"latest_custom":)") &&
           optional(st.latest_custom, &AsWritten::str) && literal(R"(,"first_agent":)") &&
           optional(st.first_agent, &AsWritten::str) && literal(R"(,"first_prompt":)") &&
           optional(st.first_prompt, &AsWritten::str) && literal(R"(,"last_prompt":)") &&
           optional(st.last_prompt, &AsWritten::str) && literal("}");
  }

  std::string_view s_;
  std::size_t at_ = 0;
};

// The static inside the function is created on first use and starts out null, which install relies
// on.
std::atomic<std::shared_ptr<SummaryCache>>& slot() {
  static std::atomic<std::shared_ptr<SummaryCache>> installed_cache;
  return installed_cache;
}

}  // namespace

std::int64_t now_secs() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

std::string cache_key(const fs::path& path) {
  std::string key = json_write::path_lossy(path);
  // Both slash styles give one key: "C:/a/b" and "C:\a\b" share an entry. Code that looks up,
  // lists or removes entries has to use keys in this form.
  std::replace(key.begin(), key.end(), '/', '\\');
  return key;
}

Decoded<Entries> parse_file(std::string_view text) {
  if (auto written = AsWritten(text).entries()) return std::move(*written);
  auto node = json_strict::parse(text);
  if (!node) return std::unexpected(std::move(node.error()));
  // Starts at a value other than kVersion, so the check below passes only when the file itself
  // states the version.
  std::uint64_t version = 0;
  Entries entries;
  const json_strict::Field fields[] = {
      json_strict::field("version", false, version, json_strict::read_u64),
      json_strict::field("entries", false, entries, read_entries),
  };
  if (auto r = json_strict::read_record(*node, "struct CacheFile", fields); !r) return std::unexpected(r.error());
  if (version != kVersion) return std::unexpected(json_strict::Error{.message = "unsupported cache version"});
  return entries;
}

std::string serialize_file(const Entries& entries) {
  std::string out(kFileHead);
  bool first = true;
  // The map has no fixed order, so equal entries can produce different texts; compare entries, not
  // bytes.
  for (const auto& [key, e] : entries) {
    if (!first) out += ',';
    first = false;
    json_write::append_string_lossy(out, key);
    out += R"(:{"len":)";
    json_write::append_u64(out, e.len);
    out += R"(,"mtime_ns":)";
    json_write::append_u64(out, e.mtime_ns);
    out += R"(,"offset":)";
    json_write::append_u64(out, e.offset);
    out += R"(,"head":)";
    json_write::append_u64(out, e.head);
    out += R"(,"last_seen":)";
    json_write::append_i64(out, e.last_seen);
    const claude::ScanState& s = e.state;
    out += R"(,"state":{"cwd":)";
    append_opt_text(out, s.cwd);
    out += R"(,"branch":)";
    append_opt_text(out, s.branch);
    out += R"(,"created":)";
    append_opt_i64(out, s.created);
    out += R"(,"last_activity":)";
    append_opt_i64(out, s.last_activity);
    out += R"(,"latest_custom":)";
    append_opt_text(out, s.latest_custom);
    out += R"(,"first_agent":)";
    append_opt_text(out, s.first_agent);
    out += R"(,"first_prompt":)";
    append_opt_text(out, s.first_prompt);
    out += R"(,"last_prompt":)";
    append_opt_text(out, s.last_prompt);
    // Closes the state and its entry; the pair after the loop closes the entries and the file.
    out += "}}";
  }
  out += "}}";
  return out;
}

bool save(SummaryCache& cache, std::int64_t now, bool force) {
  // Held from the copy to the end of the write, so a save with an older copy cannot finish after,
  // and overwrite, one with a newer copy. It also keeps two saves off the fixed temporary name.
  std::lock_guard one_at_a_time(cache.save_mutex_);
  {
    std::shared_lock lock(cache.last_save_mutex_);
    // With a last save at 100, a call at 104 is skipped and one at 105 writes.
    if (!force && now - cache.last_save_ < kSaveInterval) return false;
  }
  // The copy is made under the read lock, and the slower formatting and disk write run without it,
  // so other threads can keep using the entries.
  const Entries copy = cache.read([](const Entries& entries) { return entries; });
  const std::string bytes = serialize_file(copy);
  files::AtomicWriteOptions options;
  options.temp = files::TempName::Fixed;
  options.sync_file = false;
  options.sync_folder = false;
  if (auto written = files::write_atomic(cache.path(), bytes, options); !written) {
    logging::debug(kTarget, "no se pudo escribir el cache de sesiones: " + errors::fmt_core_error(written.error().to_error()));
    return false;
  }
  std::unique_lock lock(cache.last_save_mutex_);
  // Set only after a successful write, so a failed save does not hold back the next attempt.
  cache.last_save_ = now;
  return true;
}

bool prune(SummaryCache& cache, const std::vector<std::string>& listed_keys, std::int64_t now, bool listing_changed) {
  const std::unordered_set<std::string> listed(listed_keys.begin(), listed_keys.end());
  const bool dropped = cache.write([&](Entries& entries) {
    // The age limit is one second short of 60 days: an entry last seen 5,183,999 seconds ago
    // stays, and one at 5,184,000 goes.
    const auto gone =
        std::erase_if(entries, [&](const auto& kv) { return !listed.contains(kv.first) || now - kv.second.last_seen > kMaxAge; });
    if (entries.size() <= kMaxEntries) return gone > 0;
    std::vector<Entries::const_iterator> order;
    order.reserve(entries.size());
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) order.push_back(it);
    // Sorts iterators, newest last_seen first, and leaves the entries where they are. Those from
    // position kMaxEntries on are dropped, so 20,003 entries lose the last three; among equal
    // times the map's own order decides.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a->second.last_seen > b->second.last_seen; });
    std::vector<std::string> drop;
    for (std::size_t i = kMaxEntries; i < order.size(); ++i) drop.push_back(order[i]->first);
    for (const std::string& key : drop) entries.erase(key);
    return true;
  });
  // The write lock is released by now. Saving inside the callback would block forever, because
  // save takes the read lock on the same mutex, which is not recursive.
  return (dropped || listing_changed) && save(cache, now, true);
}

void remove_entry(SummaryCache& cache, const std::string& key, std::int64_t now) {
  cache.write([&](Entries& entries) { entries.erase(key); });
  // Saves even when the key was not present, and the result of the write is not passed on.
  save(cache, now, true);
}

std::shared_ptr<SummaryCache> open(const fs::path& file) {
  Entries entries;
  if (auto bytes = files::read_whole(file)) {
    if (auto parsed = parse_file(*bytes)) entries = std::move(*parsed);
  }
  return std::make_shared<SummaryCache>(file, std::move(entries));
}

std::optional<fs::path> cache_file() {
  const char* flag = std::getenv("KORVANE_SESSION_CACHE");
  if (flag && std::string_view(flag) == "0") return std::nullopt;
  auto data = state::data_dir();
  if (!data) return std::nullopt;
  return *data / "session-summary-cache.json";
}

void load() {
  // Only spares reading the file again. If two threads get past this test, install decides which
  // cache stays.
  if (installed()) return;
  if (auto file = cache_file()) install(open(*file));
}

void install(std::shared_ptr<SummaryCache> cache) {
  std::shared_ptr<SummaryCache> none;
  // Stores the cache only while the slot is still null. A later cache is simply released, so
  // holders of the installed one keep sharing the same object.
  slot().compare_exchange_strong(none, std::move(cache));
}

std::shared_ptr<SummaryCache> installed() { return slot().load(); }

void replace_installed_for_tests(std::shared_ptr<SummaryCache> cache) { slot().store(std::move(cache)); }

}  // namespace sessions::summary_cache
