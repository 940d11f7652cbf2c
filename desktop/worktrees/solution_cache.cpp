/*
 * Keeps the solution lists of scanned worktrees in one JSON file, with nothing held in memory
 * between calls. Lookup, store, pruning and invalidation by list take the shared mutex, load the
 * whole file, work on that copy and may write it back; invalidation without a list just deletes
 * the file. Loading runs through nested record readers, where one failure anywhere turns the
 * result into an empty cache. Loading and saving take no lock themselves, so code that pairs them
 * must hold the mutex across both.
 */
#include "desktop/worktrees/solution_cache.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/files/whole_file.h"
#include "core/json/strict.h"
#include "core/json/write.h"
#include "core/logging.h"
#include "core/paths/lexical.h"
#include "core/sessions/paths.h"
#include "desktop/host/locks.h"
#include "desktop/host/logging.h"
#include "desktop/workspace/work_root.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using json_strict::Decoded;
using json_strict::Node;

// The returned reader keeps a reference to `out`, so the field table must not outlive the variable
// it fills. When the read fails, `out` keeps its earlier value.
template <class T>
json_strict::Field field(std::string_view key, bool required, T& out, Decoded<T> (*read)(const Node&)) {
  return {key, required, [&out, read](const Node& n) -> Decoded<void> {
            auto v = read(n);
            if (!v) return std::unexpected(std::move(v.error()));
            out = std::move(*v);
            return {};
          }};
}

// Lets a record also come as a plain array whose values are matched by position. The order of the
// lines in the field tables below is therefore part of the file format.
json_strict::RecordOptions array_form() {
  json_strict::RecordOptions o;
  o.allow_array_form = true;
  return o;
}

Decoded<SolutionEntry> read_solution(const Node& n) {
  SolutionEntry e;
  // `preloaded` is the one optional key here; when it is absent the member keeps its default of
  // false.
  const json_strict::Field f[] = {field("abs_path", true, e.abs_path, json_strict::read_string),
                                  field("rel_path", true, e.rel_path, json_strict::read_string),
                                  field("name", true, e.name, json_strict::read_string),
                                  field("preloaded", false, e.preloaded, json_strict::read_bool)};
  if (auto r = json_strict::read_record(n, "struct SolutionEntry", f, array_form()); !r)
    return std::unexpected(std::move(r.error()));
  return e;
}

Decoded<SolutionCacheEntry> read_entry(const Node& n) {
  SolutionCacheEntry e;
  const json_strict::Field f[] = {
      field("scanned_at", true, e.scanned_at, json_strict::read_i64),
      {"solutions", true,
       [&](const Node& v) -> Decoded<void> {
         // One bad solution fails its list, and through it the entry and the file.
         auto list = json_strict::read_array<SolutionEntry>(v, read_solution);
         if (!list) return std::unexpected(std::move(list.error()));
         e.solutions = std::move(*list);
         return {};
       }},
  };
  if (auto r = json_strict::read_record(n, "struct SolutionCacheEntry", f, array_form()); !r)
    return std::unexpected(std::move(r.error()));
  return e;
}

Decoded<SolutionCacheFile> read_file_node(const Node& n) {
  SolutionCacheFile file;
  // Both keys are optional, so "{}" reads as an empty cache with version 0. The version is read
  // but decides nothing about how the entries are read.
  const json_strict::Field f[] = {
      field("version", false, file.version, json_strict::read_u32),
      {"entries", false,
       [&](const Node& v) -> Decoded<void> {
         // The keys here are worktree paths, not fixed names, so the members are walked by hand
         // and the type has to be checked first.
         if (!v.is_object()) return std::unexpected(json_strict::invalid_type(v, "a map"));
         for (const auto& [key, value] : v.members) {
           auto e = read_entry(value);
           if (!e) return std::unexpected(std::move(e.error()));
           file.entries[key] = std::move(*e);  // a repeated key keeps the later entry
         }
         return {};
       }},
  };
  if (auto r = json_strict::read_record(n, "struct SolutionCacheFile", f, array_form()); !r)
    return std::unexpected(std::move(r.error()));
  return file;
}

// The entries come out in the map's key order, so equal caches give identical text. An empty one
// gives {"version":0,"entries":{}}.
std::string serialize(const SolutionCacheFile& cache) {
  std::string out = "{\"version\":";
  json_write::append_u64(out, cache.version);
  out += ",\"entries\":{";
  bool first = true;
  for (const auto& [key, entry] : cache.entries) {
    if (!first) out += ',';
    first = false;
    json_write::append_string_lossy(out, key);
    out += ":{\"scanned_at\":";
    json_write::append_i64(out, entry.scanned_at);
    out += ",\"solutions\":";
    write_solution_entries(out, entry.solutions);
    out += '}';
  }
  out += "}}";
  return out;
}

void warn(std::string_view prefix, const errors::CoreError& e) {
  logging::warn(kLogTarget, std::string(prefix) + errors::fmt_core_error(e));
}

}  // namespace

std::optional<fs::path> solution_cache_path() {
  auto data = data_dir();
  if (!data) return std::nullopt;
  return *data / "solution-cache.json";
}

SolutionCacheFile load_solution_cache(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return {};
  auto node = json_strict::parse(ss.str());
  if (!node) return {};
  // Nothing is salvaged from a partly valid file: an entry without `name` empties the whole cache,
  // and the next store then writes a file holding just its own entry.
  auto cache = read_file_node(*node);
  return cache ? std::move(*cache) : SolutionCacheFile{};
}

errors::Result<void> save_solution_cache(const fs::path& file, const SolutionCacheFile& cache) {
  // 0644 less the umask, no folder sync, a failed close does not count.
  auto written = files::write_atomic(file, serialize(cache),
                                     {.sync_folder = false,
                                      .new_file_mode = 0644,
                                      .exact_mode = false,
                                      .keep_mode = false,
                                      .close_failure = std::nullopt});
  if (written) return {};
  const files::WriteFailure& f = written.error();
  const std::string tmp = f.temp.native();
  std::string context;
  // The step that failed picks the wording of the error. Steps without a case of their own are
  // reported as the rename.
  switch (f.step) {
    case files::WriteStep::CreateDir: context = "create folder " + file.parent_path().native(); break;
    case files::WriteStep::CreateTmp: context = "create tmp " + tmp; break;
    case files::WriteStep::WriteTmp: context = "write tmp " + tmp; break;
    case files::WriteStep::FsyncTmp: context = "fsync tmp " + tmp; break;
    default: context = "rename " + tmp + " -> " + file.native(); break;
  }
  return errors::fail(errors::io_error(context, f.cause));
}

// Turning the separators lets "C:/w" and "C:\w" reach the same entry. Letter case is kept, so
// "c:\w" is another key.
std::string to_backslashes(const fs::path& worktree) {
  std::string s = json_write::path_lossy(worktree);
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

std::int64_t now_secs() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s > 0 ? static_cast<std::int64_t>(s) : 0;
}

// The limit itself is already stale: an age of 604799 seconds passes and 604800 does not. A
// `scanned_at` in the future gives a negative age and counts as fresh.
bool is_fresh(const SolutionCacheEntry& entry, std::int64_t now) { return now - entry.scanned_at < kSolutionCacheMaxAgeSecs; }

// Appends to whatever `out` already holds, which lets serialize() place the array in the middle of
// its own text.
void write_solution_entries(std::string& out, const std::vector<SolutionEntry>& entries) {
  out += '[';
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const SolutionEntry& e = entries[i];
    if (i) out += ',';
    out += "{\"abs_path\":";
    json_write::append_string_lossy(out, e.abs_path);
    out += ",\"rel_path\":";
    json_write::append_string_lossy(out, e.rel_path);
    out += ",\"name\":";
    json_write::append_string_lossy(out, e.name);
    out += ",\"preloaded\":";
    json_write::append_bool(out, e.preloaded);
    out += '}';
  }
  out += ']';
}

std::optional<std::vector<SolutionEntry>> lookup_solutions(SolutionCacheLock& lock, const fs::path& worktree,
                                                           std::int64_t now) {
  auto file = solution_cache_path();
  if (!file) return std::nullopt;
  const std::string key = to_backslashes(worktree);
  std::lock_guard lk(lock.mutex);
  SolutionCacheFile cache = load_solution_cache(*file);
  auto it = cache.entries.find(key);
  // A stale entry is only treated as a miss here; it stays in the file until the next store drops
  // it. A fresh entry with no solutions is a hit and returns an empty list, not none.
  if (it == cache.entries.end() || !is_fresh(it->second, now)) return std::nullopt;
  return std::move(it->second.solutions);
}

void store_solutions(SolutionCacheLock& lock, const fs::path& worktree, std::int64_t now,
                     const std::vector<SolutionEntry>& solutions) {
  auto file = solution_cache_path();
  if (!file) return;
  // The lock spans load to save. Otherwise two stores could start from the same file and the later
  // save would lose the entry of the earlier one.
  std::lock_guard lk(lock.mutex);
  SolutionCacheFile cache = load_solution_cache(*file);
  std::erase_if(cache.entries, [&](const auto& kv) { return !is_fresh(kv.second, now); });
  cache.entries[to_backslashes(worktree)] = SolutionCacheEntry{now, solutions};
  // Set by a store alone. The other writers keep the version they loaded, which is 0 when there
  // was no readable file.
  cache.version = 1;
  if (auto r = save_solution_cache(*file, cache); !r) warn("could not write solution-cache: ", r.error());
}

errors::Result<void> invalidate_solutions(SolutionCacheLock& lock, const std::vector<fs::path>* worktrees) {
  auto file = solution_cache_path();
  if (!file) return {};
  std::lock_guard lk(lock.mutex);
  // A null list and an empty one differ: null deletes the file, while an empty list removes
  // nothing but still writes the file, creating it if needed.
  if (!worktrees) {
    // A file that is already gone counts as deleted.
    if (::unlink(file->c_str()) != 0 && errno != ENOENT)
      return errors::fail(errors::io_error_errno("delete " + file->native(), errno));
    return {};
  }
  SolutionCacheFile cache = load_solution_cache(*file);
  for (const fs::path& w : *worktrees) cache.entries.erase(to_backslashes(w));
  return save_solution_cache(*file, cache);
}

void prune_solutions_below(SolutionCacheLock& lock, const std::vector<fs::path>& folders) {
  auto file = solution_cache_path();
  if (!file) return;
  std::lock_guard lk(lock.mutex);
  SolutionCacheFile cache = load_solution_cache(*file);
  // Keys hold "\" while a folder may come with "/", and the comparison goes by whole components:
  // "C:/work/repo" covers "C:\work\repo\wt1" but not "C:\work\repository".
  auto removed = std::erase_if(cache.entries, [&](const auto& kv) {
    for (const fs::path& f : folders)
      if (sessions::path_is_within(f, fs::path(kv.first))) return true;
    return false;
  });
  // Leaving without a write also keeps a damaged file as it is, since that loads as an empty cache
  // with nothing to remove.
  if (removed == 0) return;
  if (auto r = save_solution_cache(*file, cache); !r) warn("could not prune solution-cache after the rename: ", r.error());
}

}  // namespace app
