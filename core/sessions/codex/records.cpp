/*
 * Turns rollout files into session rows for listing, either for one folder or for all of them.
 * Both listings load the custom titles once, summarize the rollout files one by one, drop those
 * that yield no summary, and sort what remains. A summary comes from the file's metadata, its
 * first line and a bounded window after it, so large transcripts are not read whole. The JSON,
 * timestamp and path helpers reject bad input with an empty or error result, which the summary
 * treats as a reason to skip the file or to try the next source.
 */
#include "core/paths/lexical.h"
#include "core/sessions/paths.h"
#include "core/sessions/codex/records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "core/files/fd.h"
#include "core/json/fields.h"
#include "core/logging.h"
#include "core/sessions/codex/classify.h"
#include "core/sessions/codex/fast_json.h"
#include "core/sessions/codex/inspect.h"
#include "core/sessions/codex/line_reader.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace sessions {

// Squeezes each run of white space to one blank, trims both ends and limits the result to n
// characters, counted as code points and not bytes. For abcdef with n = 4, a one-character mark
// gives abc plus the mark, still four characters, while an empty mark gives abcd.
std::string collapse_and_cut(std::string_view text, std::size_t n, std::string_view mark) {
  // The cut falls before the character that the mark replaces, or after the n-th.
  const std::size_t cut_char = mark.empty() ? n + 1 : n;
  std::string out;
  std::size_t chars = 0, cut_at = 0, i = 0;
  bool pending_blank = false;
  while (i < text.size()) {
    const std::size_t from = i;
    const std::int32_t cp = ::text::next_code_point(text, i);
    if (cp >= 0 && u_isUWhiteSpace(cp)) {
      // A blank is only remembered here and written when a later character arrives, so trailing
      // white space never reaches the output. Leading white space is dropped because the output is
      // still empty.
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) {
      // The written blank counts towards n like any other character. The byte offset is taken
      // before appending, so the cut never splits a UTF-8 sequence.
      if (++chars == cut_char) cut_at = out.size();
      out += ' ';
      pending_blank = false;
    }
    if (++chars == cut_char) cut_at = out.size();
    out.append(text.substr(from, i - from));
  }
  // The offset matters only when the text is too long; text of exactly n characters is returned
  // without the mark.
  if (chars > n) {
    out.resize(cut_at);
    out += mark;
  }
  return out;
}

}  // namespace sessions

namespace sessions::codex {

namespace fs = std::filesystem;
using json_strict::Node;

namespace {

constexpr std::string_view kTarget = "korvane_core::sessions::codex";

json_strict::Decoded<std::optional<std::string>> optional_text(const Node& n) {
  return json_strict::read_optional<std::string>(n, json_strict::read_string);
}

json_strict::Decoded<DirectedPayload> read_payload(const Node& n) {
  DirectedPayload p;
  // Each entry is tied to a member of p, which is returned only if the whole record reads without
  // error.
  const json_strict::Field fields[] = {
      json_strict::field("timestamp", false, p.timestamp, optional_text),
      json_strict::field("thread_source", false, p.thread_source, optional_text),
      json_strict::field("thread_name", false, p.thread_name, optional_text),
      json_strict::field("cwd", false, p.cwd, optional_text),
      json_strict::field("branch", false, p.branch, optional_text),
      json_strict::field("session_id", false, p.session_id, optional_text),
      json_strict::field("id", false, p.id, optional_text),
      json_strict::field("git_branch", false, p.git_branch, optional_text),
  };
  if (auto r = json_strict::read_record(n, "struct DirectedPayload", fields); !r) return std::unexpected(r.error());
  return p;
}

std::optional<std::string> trimmed_nonblank(const std::optional<std::string>& s) {
  return s ? trimmed_text(*s) : std::nullopt;
}

// Days since 1970-01-01 in the Gregorian calendar. Years are counted from March, so the leap day
// falls at the end and needs no special case. 1970-01-01 becomes year 1969, era 4, year of era
// 369, day of year 306 and day of era 135080; 4 * 146097 + 135080 - 719468 = 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates towards zero, so negative years are shifted by 399 first to round down to
  // the right 400-year era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Accepts digits only, so a sign or a blank gives no value. There is no overflow check: callers
// pass slices of two or four characters.
std::optional<std::int64_t> number(std::string_view s) {
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Newest activity first. The path breaks ties, which keeps the order repeatable although std::sort
// is not stable.
void sort_rows(std::vector<SessionSummary>& rows) {
  std::sort(rows.begin(), rows.end(), [](const SessionSummary& a, const SessionSummary& b) {
    if (a.last_activity != b.last_activity) return a.last_activity > b.last_activity;
    return a.path < b.path;
  });
}

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

json_strict::Decoded<DirectedRecord> read_directed(const Node& node) {
  DirectedRecord r;
  const json_strict::Field fields[] = {
      json_strict::field("type", true, r.type, json_strict::read_string),
      json_strict::field("timestamp", false, r.timestamp, optional_text),
      json_strict::field("payload", false, r.payload,
                         [](const Node& n) { return json_strict::read_optional<DirectedPayload>(n, read_payload); }),
  };
  if (auto ok = json_strict::read_record(node, "struct DirectedRecord", fields); !ok) return std::unexpected(ok.error());
  return r;
}

// This and the next two functions wrap the parsed node in a view and leave the decision to the
// inspect code. The view is built from a pointer, so the line must stay alive during the call.
std::optional<std::string> user_prompt_text(const Node& line) {
  return inspect::user_prompt_text(inspect::members_of(inspect::NodeView(&line)));
}

std::optional<std::string> record_thread_name(const Node& line) {
  return inspect::record_thread_name(inspect::members_of(inspect::NodeView(&line)));
}

std::optional<std::string> event_prompt_text(const Node& line) {
  return inspect::event_prompt_text(inspect::members_of(inspect::NodeView(&line)));
}

std::optional<std::string> nested_git_branch(const Node* payload) {
  return trimmed_text(string_member(member(payload, "git"), "branch"));
}

// Seconds since the epoch from the first 19 characters, counted as UTC; whatever follows them is
// ignored. 2024-01-02T03:04:05Z gives 1704153600 for the day plus 11045 for the time, 1704164645
// in total.
std::optional<std::int64_t> parse_timestamp(std::string_view s) {
  // The length test must come first, since the checks below index fixed positions up to 16 and
  // slice up to 19.
  if (s.size() < 19 || !std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::nullopt;
  if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != ' ') || s[13] != ':' || s[16] != ':') return std::nullopt;
  auto year = number(s.substr(0, 4)), month = number(s.substr(5, 2)), day = number(s.substr(8, 2)),
       hour = number(s.substr(11, 2)), minute = number(s.substr(14, 2)), second = number(s.substr(17, 2));
  if (!year || !month || !day || !hour || !minute || !second || *month < 1 || *month > 12) return std::nullopt;
  return days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 + *hour * 3600 +
         *minute * 60 + *second;
}

// Returns the trimmed directory only if it is absolute and has no parent step. Whole components
// are compared, so /a/../b is refused while /a/..b passes.
std::optional<std::string> accept_cwd(std::string_view cwd) {
  std::string_view t = text::trim_white_space(cwd);
  if (t.empty()) return std::nullopt;
  const fs::path p{std::string(t)};
  if (!p.is_absolute()) return std::nullopt;
  for (const fs::path& c : p)
    if (c == "..") return std::nullopt;
  return std::string(t);
}

// Times before 1970 become 0.
std::int64_t unix_seconds(const struct timespec& t) { return t.tv_sec < 0 ? 0 : static_cast<std::int64_t>(t.tv_sec); }

// Builds one row, or returns nothing when the file should not be listed: unreadable, no complete
// metadata line, a subagent thread, an unacceptable directory, outside the folder, or without an
// id. Without a folder, sessions from every directory qualify.
std::optional<SessionSummary> summarize_rollout(const fs::path& path, const std::optional<fs::path>& folder,
                                                const TitlesMap& titles, const std::vector<PathRemap>& remaps) {
  const auto start = std::chrono::steady_clock::now();
  files::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st{};
  // The status is taken from the open descriptor, so size and time belong to the file being read
  // even if the path is replaced meanwhile. This size also bounds the reads, so lines appended
  // later are ignored.
  if (!fd || ::fstat(fd.get(), &st) != 0) return std::nullopt;
  const std::int64_t last_activity = unix_seconds(st.st_mtim);
  const auto length = static_cast<std::uint64_t>(st.st_size);

  LineReader reader(fd.get());
  std::string content;
  const auto first = reader.read_line_limited(length, kMetaLineMax, content);
  // A first line without its newline may still be in the middle of being written, so it is not
  // parsed.
  if (first.outcome != LineReader::Outcome::Line || !first.line.newline || first.line.over_max) return std::nullopt;
  auto node = json_strict::parse(content);
  if (!node) return std::nullopt;
  auto record = read_directed(*node);
  if (!record || record->type != "session_meta" || !record->payload) return std::nullopt;
  const DirectedPayload& meta = *record->payload;
  if (meta.thread_source == "subagent") return std::nullopt;
  auto cwd = meta.cwd ? accept_cwd(*meta.cwd) : std::nullopt;
  if (!cwd) return std::nullopt;
  // Remapping comes before the folder test, so a session recorded at an old location is matched,
  // and later shown, at its new one.
  std::string rewritten = remap_path(remaps, fs::path(*cwd));
  if (folder && !sessions::path_is_within(*folder, fs::path(rewritten))) return std::nullopt;

  std::optional<std::int64_t> created;
  if (meta.timestamp) created = parse_timestamp(*meta.timestamp);
  // The payload's time is preferred, then the record's own; if neither parses, the file's
  // modification time is used at the end.
  if (!created && record->timestamp) created = parse_timestamp(*record->timestamp);
  std::optional<std::string> thread_name = trimmed_nonblank(meta.thread_name);

  const std::uint64_t meta_bytes = first.line.consumed;
  // The scan stops at the end of the prompt window or of the file, whichever comes first. Without
  // the overflow test the sum could wrap to a small number and end the scan early.
  const std::uint64_t window_end = std::min(
      meta_bytes > UINT64_MAX - kPromptWindow ? UINT64_MAX : meta_bytes + kPromptWindow, length);
  std::uint64_t prompt_bytes = 0;
  std::optional<std::string> first_prompt, event_prompt;
  LineParser parser;
  while (reader.position() < window_end) {
    const auto r = reader.read_line_limited(window_end - reader.position(), kRecordLineMax, content);
    if (r.outcome == LineReader::Outcome::Error) return std::nullopt;
    if (r.outcome == LineReader::Outcome::Eof) break;
    prompt_bytes += r.line.consumed;
    // Incomplete, oversized, empty or unparsable lines are passed over without rejecting the
    // session; only a read error does that.
    if (!r.line.newline || r.line.over_max || content.empty()) continue;
    auto line = parser.parse(content);
    if (!line) continue;
    // The latest name in the window replaces earlier ones, including the one from the metadata.
    // This is why the loop goes on after the prompt has been found.
    if (auto name = record_thread_name(*line)) thread_name = std::move(name);
    // The first user message wins and ends the search for prompts. Until then the first event
    // prompt is kept aside.
    if (!first_prompt) {
      if (auto prompt = user_prompt_text(*line)) first_prompt = collapse_and_cut(*prompt, 200);
      else if (!event_prompt)
        if (auto typed = event_prompt_text(*line)) event_prompt = collapse_and_cut(*typed, 200);
    }
  }
  // The event repeats the user message where both are written; it stands in only where none is.
  if (!first_prompt) first_prompt = std::move(event_prompt);

  // The id is taken from the payload's id, then its session_id, then the file name. A blank value
  // counts as absent and moves on to the next source.
  std::optional<std::string> id = trimmed_nonblank(meta.id);
  if (!id) id = trimmed_nonblank(meta.session_id);
  if (!id) id = session_id_from_file_name(path);
  if (!id) return std::nullopt;

  std::optional<std::string> custom = thread_name;
  // A stored title overrides the thread name found in the rollout. The id is lowercased for the
  // lookup, so the map's keys must be lowercase too.
  if (auto it = titles.find(text::ascii_lowered(*id)); it != titles.end()) custom = it->second;

  SessionSummary s;
  s.id = std::move(*id);
  s.tool = "codex";
  if (custom) {
    s.title = *custom;
    s.title_source = "custom";
  } else if (first_prompt) {
    // The title is a shorter cut of the prompt, which was already collapsed and limited to 200
    // characters.
    s.title = collapse_and_cut(*first_prompt, 80);
    s.title_source = "first_prompt";
  } else {
    s.title = "untitled";
    s.title_source = "untitled";
  }
  s.first_prompt = first_prompt;
  // Only the start of the rollout is read, so the last prompt repeats the first.
  s.last_prompt = first_prompt;
  if (meta.git_branch) s.branch = trimmed_nonblank(meta.git_branch);
  else if (meta.branch) s.branch = trimmed_nonblank(meta.branch);
  else s.branch = nested_git_branch(member(&*node, "payload"));
  s.cwd = std::move(rewritten);
  s.created = created.value_or(last_activity);
  s.last_activity = last_activity;
  s.path = path.native();
  logging::debug(kTarget, "scan de summary Codex",
                 {{"path", s.path}, {"meta_bytes", meta_bytes}, {"prompt_bytes", prompt_bytes}, {"ms", elapsed_ms(start)}});
  return s;
}

// A full scan on each call: every rollout is opened, and the folder test happens inside
// summarize_rollout.
std::vector<SessionSummary> list_worktree_sessions(const Provider& provider, const fs::path& folder,
                                                   const std::vector<PathRemap>& remaps) {
  const TitlesMap titles = load_titles(provider);
  std::vector<SessionSummary> rows;
  for (const fs::path& file : rollout_files(provider))
    if (auto s = summarize_rollout(file, folder, titles, remaps)) rows.push_back(std::move(*s));
  sort_rows(rows);
  return rows;
}

FolderSessionStats worktree_session_stats(const Provider& provider, const fs::path& folder,
                                          const std::vector<PathRemap>& remaps) {
  return stats_of(list_worktree_sessions(provider, folder, remaps));
}

std::vector<ListedSession> list_all(const Provider& provider, const std::vector<PathRemap>& remaps) {
  const auto start = std::chrono::steady_clock::now();
  const TitlesMap titles = load_titles(provider);
  std::vector<SessionSummary> rows;
  for (const fs::path& file : rollout_files(provider))
    if (auto s = summarize_rollout(file, std::nullopt, titles, remaps)) rows.push_back(std::move(*s));
  sort_rows(rows);
  // Folders here differ by case, so the existence test is keyed by the exact text.
  std::unordered_map<std::string, bool> exists;
  std::vector<ListedSession> out;
  out.reserve(rows.size());
  for (SessionSummary& s : rows) {
    // One directory check per distinct path: three sessions in two folders cost two checks. The
    // map keeps its own copy of the path, so the summary can be moved out below.
    auto [it, fresh] = exists.try_emplace(s.cwd, false);
    if (fresh) {
      std::error_code ec;
      // The error code overload reports a failed lookup as false instead of throwing, so an
      // unreachable folder counts as missing and its session is still listed.
      it->second = fs::is_directory(s.cwd, ec);
    }
    out.push_back(ListedSession{.summary = std::move(s), .cwd_exists = it->second});
  }
  logging::debug(kTarget, "listado Codex", {{"files", static_cast<std::uint64_t>(out.size())}, {"ms", elapsed_ms(start)}});
  return out;
}

}  // namespace sessions::codex
