/*
 * Builds session summaries from transcript files, reading as little of each as it can. A light
 * scanner cuts every line into raw top-level values, and the full JSON parser is needed only for a
 * message that may hold a prompt or a string with escapes. What the lines yield collects in a
 * state that can be stored with a byte offset, so a later listing may reuse it or continue from
 * there. Listings plan against the cache, scan files in parallel, store the new entries together
 * and then sort the rows. Renaming appends a title record that the same scanner later picks up,
 * and deleting also drops the file's cache entry.
 */
#include "core/sessions/claude/scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <limits>
#include <unordered_map>

#include <tbb/parallel_for.h>

#include "core/files/fd.h"
#include "core/files/whole_file.h"
#include "core/json/write.h"
#include "core/logging.h"
#include "core/paths/lexical.h"
#include "core/platform/remove_file.h"
#include "core/sessions/claude/records.h"
#include "core/sessions/codex/line_reader.h"
#include "core/sessions/codex/records.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace sessions::claude {

namespace fs = std::filesystem;
using summary_cache::CacheEntry;
using summary_cache::SummaryCache;

namespace {

constexpr std::string_view kTarget = "korvane_core::sessions::claude";
// Counts containers open at once, the record's own object included. A message sits one level down,
// which is why it is later parsed with one less.
constexpr std::size_t kDepthLimit = 128;

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skip_space(std::string_view s, std::size_t& i) {
  while (i < s.size() && json_space(s[i])) ++i;
}

// s[i] is '"': moves past the closing quote, the first quote after an even run of backslashes.
bool skip_string(std::string_view s, std::size_t& i) {
  const std::size_t open = i;
  // In `"a\"b"` the quote at index 3 follows one backslash and is passed over; the one at 5
  // follows none, so `i` becomes 6.
  for (std::size_t from = i + 1; from < s.size();) {
    const void* hit = std::memchr(s.data() + from, '"', s.size() - from);
    if (!hit) return false;
    const std::size_t q = static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
    // The count stops at the opening quote, so backslashes before the string are not taken for
    // part of it.
    std::size_t slashes = 0;
    while (q - slashes - 1 > open && s[q - slashes - 1] == '\\') ++slashes;
    if (slashes % 2 == 0) {
      i = q + 1;
      return true;
    }
    from = q + 1;
  }
  return false;
}

// Moves past one value; containers are walked with a stack of their closing brackets, strings
// skipped as spans. `depth` containers are open around the value.
bool skip_value(std::string_view s, std::size_t& i, std::size_t depth) {
  if (i >= s.size()) return false;
  const char c = s[i];
  if (c == '"') return skip_string(s, i);
  // Any other value is a span up to a space, comma or closing bracket. Its spelling is not
  // checked, but it must have at least one byte, so each value handed on is non-empty.
  if (c != '{' && c != '[') {
    const std::size_t from = i;
    while (i < s.size() && !json_space(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
    return i > from;
  }
  // Inside a container only strings and the pairing of brackets are checked, not commas or colons.
  // Whoever needs the contents walks or parses the span again.
  std::array<char, kDepthLimit> closers{};
  std::size_t open = 0;
  while (i < s.size()) {
    const char d = s[i];
    if (d == '"') {
      if (!skip_string(s, i)) return false;
      continue;
    }
    if (d == '{' || d == '[') {
      // This also bounds the array: with `depth` 1 at most 127 containers open here, filling
      // indexes 0 to 126.
      if (depth + open + 1 > kDepthLimit) return false;
      closers[open++] = d == '{' ? '}' : ']';
    } else if (d == '}' || d == ']') {
      if (open == 0 || closers[open - 1] != d) return false;
      if (--open == 0) {
        ++i;
        return true;
      }
    }
    ++i;
  }
  return false;
}

// The raw top-level values a summary needs; empty when absent.
struct RawRecord {
  // Views into the scanned line, valid only while its buffer is unchanged. Strings keep their
  // quotes and escapes, so a type compares as `"user"` with the quotes.
  std::string_view type, timestamp, cwd, git_branch, is_meta, is_sidechain, is_compact_summary, message, agent_name,
      custom_title;
};

// Walks the members of the object `s` (whole, `depth` containers around it), calling on(key, raw
// value) for each; false when `s` is no well-formed object or `on` answers false.
template <class On>
bool for_each_member(std::string_view s, std::size_t depth, On&& on) {
  // `on` runs as the members are met, before the end of the object has been checked. What it
  // collected counts only if the whole walk answers true.
  std::size_t i = 0;
  if (s.empty() || s[0] != '{') return false;
  ++i;
  skip_space(s, i);
  // The closing brace must be the last byte, so text after the object makes it fail.
  if (i < s.size() && s[i] == '}') return i + 1 == s.size();
  while (true) {
    if (i >= s.size() || s[i] != '"') return false;
    const std::size_t key_from = i + 1;
    if (!skip_string(s, i)) return false;
    // The key is the text between the quotes with its escapes undecoded, and callers compare it in
    // that form.
    const std::string_view key = s.substr(key_from, i - 1 - key_from);
    skip_space(s, i);
    if (i >= s.size() || s[i] != ':') return false;
    ++i;
    skip_space(s, i);
    const std::size_t value_from = i;
    // One more container is open around the value: this object itself.
    if (!skip_value(s, i, depth + 1)) return false;
    if (!on(key, s.substr(value_from, i - value_from))) return false;
    skip_space(s, i);
    if (i >= s.size()) return false;
    if (s[i] == '}') return i + 1 == s.size();
    if (s[i] != ',') return false;
    ++i;
    skip_space(s, i);
  }
}

// The same over the items of the array `s`.
template <class On>
bool for_each_item(std::string_view s, std::size_t depth, On&& on) {
  std::size_t i = 0;
  if (s.empty() || s[0] != '[') return false;
  ++i;
  skip_space(s, i);
  if (i < s.size() && s[i] == ']') return i + 1 == s.size();
  while (true) {
    const std::size_t from = i;
    // This also rejects `[1,]`: after the comma the value would start at the closing bracket and
    // have no bytes.
    if (!skip_value(s, i, depth + 1)) return false;
    if (!on(s.substr(from, i - from))) return false;
    skip_space(s, i);
    if (i >= s.size()) return false;
    if (s[i] == ']') return i + 1 == s.size();
    if (s[i] != ',') return false;
    ++i;
    skip_space(s, i);
  }
}

bool scan_top_level(std::string_view s, RawRecord& out) {
  return for_each_member(s, 0, [&](std::string_view key, std::string_view value) {
    // Since no value is empty, an empty slot means the key has not been seen. A repeated key stops
    // the walk, and the caller then drops the whole record.
    std::string_view* slot = nullptr;
    if (key == "type") slot = &out.type;
    else if (key == "timestamp") slot = &out.timestamp;
    else if (key == "cwd") slot = &out.cwd;
    else if (key == "gitBranch") slot = &out.git_branch;
    else if (key == "isMeta") slot = &out.is_meta;
    else if (key == "isSidechain") slot = &out.is_sidechain;
    else if (key == "isCompactSummary") slot = &out.is_compact_summary;
    else if (key == "message") slot = &out.message;
    else if (key == "agentName") slot = &out.agent_name;
    else if (key == "customTitle") slot = &out.custom_title;
    if (!slot) return true;
    if (!slot->empty()) return false;  // a key given twice
    *slot = value;
    return true;
  });
}

std::optional<std::string> decode_string(std::string_view raw) {
  if (raw.size() < 2 || raw.front() != '"') return std::nullopt;
  // Without a backslash the text between the quotes is already the value and no parser is needed.
  // An absent field or a `null` has been turned away above.
  const std::string_view inner = raw.substr(1, raw.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return std::string(inner);
  auto node = json_strict::parse(raw);
  if (!node || !node->is_string()) return std::nullopt;
  return std::move(node->string);
}

std::optional<std::string> trimmed_nonblank(std::string_view raw) {
  auto s = decode_string(raw);
  if (!s) return std::nullopt;
  const std::string_view t = text::trim_white_space(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}


// Whether the raw message may hold a prompt: its own content a string, or an array with a block
// whose own type is "text". Nested contents (a tool result's) do not count.
bool may_hold_prompt(std::string_view message) {
  // The answer is in `found`, not in what the walks return: the callbacks answer false to stop
  // early once it is set, which looks like a malformed object. An absent message is empty and
  // leaves it false. Records holding only tool results are thus spared a full parse.
  bool found = false;
  for_each_member(message, 1, [&](std::string_view key, std::string_view value) {
    if (key != "content") return true;
    if (value.front() == '"') found = true;
    else if (value.front() == '[')
      for_each_item(value, 2, [&](std::string_view item) {
        if (item.front() == '{')
          for_each_member(item, 3, [&](std::string_view k, std::string_view v) {
            if (k == "type" && v == "\"text\"") found = true;
            return !found;
          });
        return !found;
      });
    return !found;
  });
  return found;
}

void note_time(ScanState& s, std::int64_t t) {
  s.created = std::min(s.created.value_or(t), t);
  s.last_activity = std::max(s.last_activity.value_or(t), t);
}

// Complete lines go into `committed` and move the offset; a last line without a newline goes only
// into a copy, `tail`. With 100 bytes of complete lines and 30 of an unfinished one, the offset
// stays at 100 and `tail` includes the 30. A resume then reads that line again once it is
// complete, without having counted it twice.
std::expected<LineScan, int> scan_fd(int fd, const ScanState& start, std::uint64_t offset) {
  if (offset > 0 && ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(errno);
  LineScan out{.committed = start, .offset = offset};
  // The reader is given the offset so that its line ends count from the start of the file; they
  // are stored and used for seeking later.
  codex::LineReader reader(fd, offset);
  std::string line;
  while (true) {
    const auto r = reader.read_line_limited(std::numeric_limits<std::uint64_t>::max(),
                                            std::numeric_limits<std::size_t>::max(), line);
    if (r.outcome == codex::LineReader::Outcome::Error) return std::unexpected(r.error);
    if (r.outcome == codex::LineReader::Outcome::Eof) break;
    if (!r.line.newline) {
      if (text::valid_utf8(line)) {
        out.tail = out.committed;
        apply_record(*out.tail, line);
      }
      break;
    }
    if (line.ends_with('\r')) line.pop_back();
    if (text::valid_utf8(line)) apply_record(out.committed, line);
    // The offset moves past lines that were skipped too, so a resume does not look at them again.
    out.offset = r.line.end_offset;
  }
  return out;
}

struct FileMeta {
  std::uint64_t len = 0;
  std::uint64_t mtime_ns = 0;
};

// Whether this process may read the file: its own file with the owner's read bit, or any file for
// root, is known from its metadata; any other is opened to find out.
bool readable(const fs::path& path, const struct stat& st) {
  // The effective user is asked for once and kept for the life of the process.
  static const uid_t self = ::geteuid();
  if (self == 0 || (st.st_uid == self && (st.st_mode & S_IRUSR))) return true;
  return static_cast<bool>(files::Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)));
}

// The metadata of a file that can be read.
std::optional<FileMeta> file_meta(const fs::path& path) {
  struct stat st{};
  // A time before 1970 is refused because it would wrap when turned into an unsigned number. A
  // file without metadata gets no row and its cache entry is left alone.
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0 || !readable(path, st)) return std::nullopt;
  return FileMeta{.len = static_cast<std::uint64_t>(st.st_size),
                  .mtime_ns = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000u +
                              static_cast<std::uint64_t>(st.st_mtim.tv_nsec)};
}

// Reuse takes the stored state without scanning, Resume continues from the stored offset, and Full
// starts again from nothing.
enum class Decision : std::uint8_t { Reuse, Resume, Full };

struct Planned {
  // Empty when the file cannot be read; `key` is then empty too and the later steps pass over this
  // plan.
  std::optional<FileMeta> meta;
  std::string key;
  Decision decision = Decision::Full;
  ScanState state;
  std::uint64_t offset = 0;
};

// Needs `p.meta` to be set. Each early return leaves the plan at Full with an empty state.
void decide(Planned& p, const summary_cache::Entries& entries) {
  auto it = entries.find(p.key);
  if (it == entries.end()) return;
  const CacheEntry& e = it->second;
  // A state saved before interruption markers stopped counting as prompts is read again.
  if ((e.state.first_prompt && !is_prompt(*e.state.first_prompt)) || (e.state.last_prompt && !is_prompt(*e.state.last_prompt)))
    return;
  const FileMeta& m = *p.meta;
  // An offset past the file's end describes no state of it: the file is read again from the start.
  if (e.offset > m.len) return;
  // An unchanged file is reused only if the offset reached its end. With length 130 and offset 100
  // it had an unfinished last line, which the stored state leaves out, so those 30 bytes are read
  // again. A file that grew, or kept its length under a new time, is resumed subject to the head
  // check; one that shrank is read in full.
  if (m.len == e.len && m.mtime_ns == e.mtime_ns) {
    p.decision = e.offset == m.len ? Decision::Reuse : Decision::Resume;
  } else if (m.len >= e.len) {
    p.decision = Decision::Resume;
  } else {
    return;
  }
  p.state = e.state;
  p.offset = e.offset;
}

struct FileScan {
  LineScan scan;
  CacheEntry entry;
};

// One file with the cache: the head decides whether a resume stands.
std::optional<FileScan> scan_file(const SummaryCache& cache, const fs::path& path, const Planned& plan, std::int64_t now) {
  files::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  char head_bytes[kHeadBytes];
  const long long n = codex::read_at(fd.get(), head_bytes, sizeof head_bytes, 0);
  if (n < 0) return std::nullopt;
  // The hash of the first bytes tells an appended file from a rewritten one. While a file is
  // shorter than kHeadBytes, appending changes this hash as well, so it is scanned from the start.
  const std::uint64_t head = fnv1a(std::string_view(head_bytes, static_cast<std::size_t>(n)));
  bool resume = plan.decision == Decision::Resume;
  if (resume)
    resume = cache.read([&](const summary_cache::Entries& entries) {
      auto it = entries.find(plan.key);
      return it != entries.end() && it->second.head == head;
    });
  auto scanned = resume ? scan_fd(fd.get(), plan.state, plan.offset) : scan_fd(fd.get(), ScanState{}, 0);
  if (!scanned) return std::nullopt;
  // Length and time are those taken before the read. If the file grows during the scan, the next
  // listing sees a different length and does not reuse this entry as it stands.
  CacheEntry entry{.len = plan.meta->len, .mtime_ns = plan.meta->mtime_ns, .offset = scanned->offset, .head = head,
                   .last_seen = now, .state = scanned->committed};
  return FileScan{.scan = std::move(*scanned), .entry = std::move(entry)};
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

template <class Row>
void newest_first(std::vector<Row>& rows, std::int64_t (*activity)(const Row&)) {
  // Rows of equal activity keep their earlier order. Callers name the row type because a lambda
  // turns into this function pointer only when the type need not be deduced.
  std::stable_sort(rows.begin(), rows.end(), [activity](const Row& a, const Row& b) { return activity(a) > activity(b); });
}

std::vector<SessionSummary> compact(std::vector<std::optional<SessionSummary>>& rows) {
  std::vector<SessionSummary> out;
  out.reserve(rows.size());
  // Keeps the order of the files; `rows` is left holding moved-from values.
  for (auto& r : rows)
    if (r) out.push_back(std::move(*r));
  return out;
}

}  // namespace

std::uint64_t fnv1a(std::string_view bytes) {
  // Entries store this hash, so another starting value or multiplier would make each stored head
  // differ and turn resumes into full scans.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : bytes) {
    // Plain char may be signed, and a byte such as 0xE2 would then spread ones over the upper
    // bits.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

void apply_record(ScanState& s, std::string_view line) {
  line = text::trim_white_space(line);
  RawRecord r;
  // A malformed line leaves the state untouched, even if some fields had already been collected.
  if (!scan_top_level(line, r)) return;
  if (r.is_sidechain == "true") return;
  if (r.timestamp.size() >= 2 && r.timestamp.front() == '"' &&
      r.timestamp.find('\\') == std::string_view::npos)
    if (auto t = codex::parse_timestamp(r.timestamp.substr(1, r.timestamp.size() - 2))) note_time(s, *t);
  if (r.type == "\"custom-title\"") {
    // The last title that is not blank wins, whereas the agent name below keeps the first. The
    // transcript reader follows the same rules, so list and transcript agree on them.
    if (auto t = trimmed_nonblank(r.custom_title)) s.latest_custom = std::move(t);
  } else if (r.type == "\"agent-name\"") {
    if (!s.first_agent) s.first_agent = trimmed_nonblank(r.agent_name);
  } else if (r.type == "\"user\"") {
    // Taken before meta records are turned away, so those can supply the cwd and branch too.
    if (!s.cwd) s.cwd = decode_string(r.cwd);
    if (!s.branch)
      if (auto b = decode_string(r.git_branch); b && !b->empty()) s.branch = std::move(b);
    // A meta record and the summary written after a compaction are the agent's, not prompts.
    if (r.is_meta == "true" || r.is_compact_summary == "true" || !may_hold_prompt(r.message)) return;
    auto node = json_strict::parse(r.message, kDepthLimit - 1);
    if (!node) return;
    auto message = read_message(*node);
    if (!message) return;
    auto prompt = prompt_text(message->content);
    if (!prompt) return;
    // The prompt is shortened before it enters the state, which is copied and stored with each
    // entry.
    std::string cut = cut_text(*prompt, kPromptChars);
    // The copy for the first prompt has to come before the move below, which empties `cut`.
    if (!s.first_prompt) s.first_prompt = cut;
    s.last_prompt = std::move(cut);
  }
}

std::expected<LineScan, int> scan_lines(const fs::path& path, const ScanState& start, std::uint64_t offset) {
  files::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  return scan_fd(fd.get(), start, offset);
}

std::optional<SessionSummary> summary_from_state(const ScanState& state, const fs::path& path,
                                                 const std::optional<fs::path>& folder,
                                                 const std::vector<PathRemap>& remaps) {
  // Only user records set the cwd, so a file without one gives no row.
  if (!state.cwd) return std::nullopt;
  // The remapped cwd is what gets compared with the folder and shown, so a session recorded under
  // a former path is found under the new one.
  std::string cwd = remap_path(remaps, fs::path(*state.cwd));
  std::optional<std::string> subpath;
  if (folder) {
    paths::Subpath where = paths::loose_subpath(fs::path(cwd), *folder);
    if (where.kind == paths::Subpath::Kind::Outside) return std::nullopt;
    // A cwd that is the folder itself leaves the subpath empty.
    if (where.kind == paths::Subpath::Kind::Below) subpath = std::move(where.text);
  }
  const fs::path stem = path.stem();
  if (stem.empty()) return std::nullopt;
  Title title = choose_title(state.latest_custom, state.first_agent, state.first_prompt);
  return SessionSummary{.id = json_write::path_lossy(stem),
                        .tool = "claude",
                        .title = std::move(title.title),
                        .title_source = std::move(title.source),
                        .first_prompt = state.first_prompt,
                        .last_prompt = state.last_prompt,
                        .branch = state.branch,
                        .cwd = std::move(cwd),
                        .subpath = std::move(subpath),
                        .created = state.created.value_or(0),
                        .last_activity = state.last_activity.value_or(0),
                        .path = path.native()};
}

namespace {

// The rows of the files, and whether the listing changed the cache's entries: a file scanned
// again, or one seen again a day or more after its entry last said so.
struct Scanned {
  std::vector<SessionSummary> rows;
  bool changed = false;
};

Scanned scan_with_cache(const Provider& provider, const std::vector<fs::path>& paths,
                        const std::optional<fs::path>& folder, const std::vector<PathRemap>& remaps) {
  // `rows`, and `plans` and `fresh` below, share their indexes with `paths`. Each parallel task
  // writes only its own slot, so the tasks need no lock for them and the order of the files is
  // kept.
  std::vector<std::optional<SessionSummary>> rows(paths.size());
  SummaryCache* cache = provider.cache();
  if (!cache) {
    tbb::parallel_for(std::size_t{0}, paths.size(), [&](std::size_t i) {
      auto scanned = scan_lines(paths[i], ScanState{}, 0);
      // The row shows `tail` when there is one, so a session whose last line is still unfinished
      // appears with it.
      if (scanned) rows[i] = summary_from_state(scanned->tail ? *scanned->tail : scanned->committed, paths[i], folder, remaps);
    });
    return {compact(rows), false};
  }

  std::vector<Planned> plans(paths.size());
  tbb::parallel_for(std::size_t{0}, paths.size(), [&](std::size_t i) {
    plans[i].meta = file_meta(paths[i]);
    if (plans[i].meta) plans[i].key = summary_cache::cache_key(paths[i]);
  });
  // All plans are decided in one read of the cache, between the parallel metadata pass and the
  // parallel scan.
  cache->read([&](const summary_cache::Entries& entries) {
    for (Planned& p : plans)
      if (p.meta) decide(p, entries);
  });
  const std::int64_t now = summary_cache::now_secs();
  const auto start = std::chrono::steady_clock::now();

  std::vector<std::optional<CacheEntry>> fresh(paths.size());
  tbb::parallel_for(std::size_t{0}, paths.size(), [&](std::size_t i) {
    const Planned& p = plans[i];
    if (!p.meta) return;
    if (p.decision == Decision::Reuse) {
      // The row is built anew even for a reused state, since the folder and remaps belong to this
      // call and are not part of the entry.
      rows[i] = summary_from_state(p.state, paths[i], folder, remaps);
      return;
    }
    auto scanned = scan_file(*cache, paths[i], p, now);
    // A failed scan gives neither a row nor a new entry; an entry already stored stays.
    if (!scanned) return;
    const ScanState& state = scanned->scan.tail ? *scanned->scan.tail : scanned->scan.committed;
    rows[i] = summary_from_state(state, paths[i], folder, remaps);
    fresh[i] = std::move(scanned->entry);
  });

  std::uint64_t files = 0, hits = 0, deltas = 0, fulls = 0;
  for (const Planned& p : plans) {
    if (!p.meta) continue;
    ++files;
    (p.decision == Decision::Reuse ? hits : p.decision == Decision::Resume ? deltas : fulls) += 1;
  }
  const bool changed = cache->write([&](summary_cache::Entries& entries) {
    bool any = false;
    for (std::size_t i = 0; i < plans.size(); ++i) {
      if (fresh[i]) {
        // New entries go in before the look at `last_seen` below, so that they are found there,
        // with a difference of 0.
        entries.insert_or_assign(plans[i].key, std::move(*fresh[i]));
        any = true;
      }
      if (plans[i].meta)
        if (auto it = entries.find(plans[i].key); it != entries.end()) {
          // The old time has to be compared before the next line overwrites it.
          any = any || now - it->second.last_seen >= summary_cache::kSeenResolution;
          it->second.last_seen = now;
        }
    }
    return any;
  });
  logging::info(kTarget, "scan de sesiones",
                {{"scope", folder ? json_write::path_lossy(*folder) : std::string("*")},
                 {"archivos", files},
                 {"hits", hits},
                 {"deltas", deltas},
                 {"fulls", fulls},
                 {"ms", elapsed_ms(start)}});
  return {compact(rows), changed};
}

}  // namespace

std::vector<SessionSummary> scan_files(const Provider& provider, const std::vector<fs::path>& paths,
                                       const std::optional<fs::path>& folder, const std::vector<PathRemap>& remaps) {
  Scanned scanned = scan_with_cache(provider, paths, folder, remaps);
  // `changed` is true only when there was a cache, so the pointer can be followed here.
  if (scanned.changed) summary_cache::save(*provider.cache(), summary_cache::now_secs(), false);
  return std::move(scanned.rows);
}

std::vector<SessionSummary> list_for_folder(const Provider& provider, const fs::path& folder,
                                            const std::vector<PathRemap>& remaps) {
  std::vector<SessionSummary> rows = scan_files(provider, transcript_files(provider, folder, remaps), folder, remaps);
  newest_first<SessionSummary>(rows, [](const SessionSummary& s) { return s.last_activity; });
  return rows;
}

std::vector<ListedSession> list_all(const Provider& provider, const std::vector<PathRemap>& remaps) {
  const std::vector<fs::path> paths = transcript_files(provider, std::nullopt, remaps);
  // One save at the end, when the scan or the pruning changed the entries.
  Scanned scanned = scan_with_cache(provider, paths, std::nullopt, remaps);
  std::vector<SessionSummary>& rows = scanned.rows;
  if (SummaryCache* cache = provider.cache()) {
    std::vector<std::string> keys;
    keys.reserve(paths.size());
    for (const fs::path& p : paths) keys.push_back(summary_cache::cache_key(p));
    // Pruning belongs here because `paths` covers every project; the paths of a single folder
    // would make all other entries look gone. It is told whether the scan already changed
    // something, so one save covers both.
    summary_cache::prune(*cache, keys, summary_cache::now_secs(), scanned.changed);
  }
  std::vector<ListedSession> out;
  out.reserve(rows.size());
  std::unordered_map<std::string, bool> folders;  // many sessions share a folder: each is looked at once
  for (SessionSummary& s : rows) {
    // The map copies the cwd as its key before the summary is moved away below. The second value
    // is true only for a cwd not met before.
    auto [at, fresh] = folders.try_emplace(s.cwd, false);
    if (fresh) {
      std::error_code ec;
      // With the error code a missing or unreachable directory answers false instead of throwing.
      at->second = fs::is_directory(s.cwd, ec);
    }
    out.push_back(ListedSession{.summary = std::move(s), .cwd_exists = at->second});
  }
  newest_first<ListedSession>(out, [](const ListedSession& s) { return s.summary.last_activity; });
  return out;
}

namespace {

FolderSessionStats stats_of_files(const std::vector<fs::path>& files) {
  FolderSessionStats stats;
  for (const fs::path& file : files) {
    // Counted before stat(), so a file whose time cannot be had still counts and only adds nothing
    // to the last activity. That activity is the file's modification time, not a time from inside
    // the transcript.
    ++stats.count;
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) continue;
    const auto secs = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    stats.last_activity = std::max(stats.last_activity.value_or(secs), secs);
  }
  return stats;
}

}  // namespace

FolderSessionStats folder_stats(const Provider& provider, const fs::path& folder, const std::vector<PathRemap>& remaps) {
  return stats_of_files(transcript_files(provider, folder, remaps));
}

std::vector<FolderSessionStats> folder_stats_each(const Provider& provider, const std::vector<fs::path>& folders,
                                                  const std::vector<PathRemap>& remaps) {
  // The project folders are listed once and only read by the tasks, instead of once for each
  // folder asked about.
  const std::vector<ProjectFolder> projects = project_folders(provider);
  std::vector<FolderSessionStats> out(folders.size());
  tbb::parallel_for(std::size_t{0}, folders.size(), [&](std::size_t i) {
    out[i] = stats_of_files(transcript_files(projects, folders[i], remaps));
  });
  return out;
}

errors::Result<void> rename(const Provider& provider, const fs::path& path, std::string_view title) {
  auto checked = validate_session_path(provider, path);
  if (!checked) return errors::fail(std::move(checked.error()));
  const fs::path& file = *checked;
  // For "New" in s1.jsonl the record is
  // `{"customTitle":"New","sessionId":"s1","type":"custom-title"}`. Readers take the last title
  // that is not blank, so appending is enough and earlier lines stay as they are.
  std::string record = R"({"customTitle":)";
  // A title that is not UTF-8 fails before the file is opened. The file's stem, which is not the
  // caller's choice, is written lossily instead.
  if (!json_write::append_string(record, title))
    return errors::fail(errors::io_error_msg("serializando custom-title", "title is not valid UTF-8"));
  record += R"(,"sessionId":)";
  json_write::append_string_lossy(record, file.stem().native());
  record += R"(,"type":"custom-title"})";
  record += '\n';

  const std::string shown = file.string();
  // O_APPEND puts the write at the end even if the file has grown since, reading is needed for the
  // last byte, and O_NOFOLLOW refuses a link in the file's place.
  files::Fd fd(::open(file.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return errors::fail(errors::io_error_errno("abriendo sesion " + shown, errno));
  const off_t length = ::lseek(fd.get(), 0, SEEK_END);
  if (length < 0) return errors::fail(errors::io_error_errno("seek en " + shown, errno));
  if (length > 0) {
    char last = 0;
    const long long n = codex::read_at(fd.get(), &last, 1, static_cast<std::uint64_t>(length - 1));
    if (n < 0) return errors::fail(errors::io_error_errno("leyendo ultimo byte de " + shown, static_cast<int>(-n)));
    // An unfinished last line would otherwise run into this record and spoil both. The newline
    // joins the same buffer, so it is written together with the record; an empty file needs none.
    if (n == 1 && last != '\n') record.insert(record.begin(), '\n');
  }
  if (int err = files::write_all(fd.get(), record))
    return errors::fail(errors::io_error_errno("appendeando custom-title a " + shown, err));
  return {};
}

errors::Result<void> delete_session(const Provider& provider, const fs::path& path) {
  auto checked = validate_session_path(provider, path);
  if (!checked) return errors::fail(std::move(checked.error()));
  const fs::path& file = *checked;
  const std::string context = "borrando sesion " + file.string();
  // Checked again just before the removal: still this file, still inside the root.
  const auto root = projects_root(provider);
  std::error_code ec;
  const fs::path canonical_root = root ? fs::canonical(*root, ec) : fs::path();
  // `root` and the first error are tested before `ec` is used again. A directory on the way that
  // has become a link makes the canonical path differ from `file`, and nothing is removed.
  if (!root || ec || fs::canonical(file, ec) != file || ec || !paths::is_within(file, canonical_root))
    return errors::fail(errors::io_error_msg(context, "the session file moved outside the provider root"));
  if (std::error_code removed = platform::remove_file::remove_regular_file(file))
    return errors::fail(errors::io_error_owned(context, removed));
  // Reached only once the file is gone. The key uses the root as projects_root gives it, not its
  // canonical form: if /a/link leads to /data/p, the file /data/p/-w/s1.jsonl has the key of
  // /a/link/-w/s1.jsonl.
  if (SummaryCache* cache = provider.cache())
    summary_cache::remove_entry(*cache, summary_cache::cache_key(*root / file.lexically_relative(canonical_root)),
                                summary_cache::now_secs());
  return {};
}

}  // namespace sessions::claude
