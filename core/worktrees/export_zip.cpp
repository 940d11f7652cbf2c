/*
 * Packs one worktree into a zip: a Markdown summary, its session files and the pending changes the
 * caller selected. export_worktree first gathers rows for the summary and pairs of entry name and
 * source path, then has the archive written to a temporary file beside the destination and renamed
 * into place. Contents are not packed while gathering; libzip pulls them through file_source_cb
 * when the archive is closed, so the files must still exist then. A failed read is kept in a
 * string shared by the sources, so the final error can name the file.
 */
#include "core/worktrees/export_zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <system_error>
#include <unordered_set>

#include "core/listing/membership.h"
#include "core/listing/pending_changes.h"
#include "core/logging.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace worktrees::export_zip {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "korvane_core::export";
constexpr std::size_t kCopyPiece = 8192;
// 1980-01-01 00:00:00 in the zip format's MS-DOS form.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
// Date and time are constants, so an entry's stamp does not depend on the source file. The date
// works out to 0 + 32 + 1 = 33: year offset 0, month 1, day 1.
constexpr zip_uint16_t kDosTime = 0;

std::atomic<std::uint64_t> g_export_counter{0};

std::string display(const fs::path& p) { return text::utf8_lossy(p.native()); }

std::string os_error(int err) { return std::generic_category().message(err); }

// Trimmed; blank counts as absent.
std::optional<std::string> present(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  std::string_view t = text::trim_white_space(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Keeps a title inside its table cell: a bare `|` would open a new column and a line break would
// end the row. `a|b` becomes `a\|b`, and CRLF becomes two spaces.
std::string row_title(std::string_view title) {
  std::string out;
  for (char c : title) {
    if (c == '|') out += "\\|";
    else if (c == '\r' || c == '\n') out += ' ';
    else out += c;
  }
  return out;
}

struct Entry {
  std::string name;
  fs::path source;
};

// The state of one source file while libzip reads it: opened on demand, read in fixed pieces, and
// the failure kept in the export's own words.
struct FileSource {
  fs::path path;
  std::string* failure;  // the first failure of any source
  int fd = -1;
  zip_error_t error{};
};

// libzip calls this with one command at a time. The usual run for a file is open, reads until 0,
// close, and finally free, which destroys the state; after that `userdata` must not be used.
zip_int64_t file_source_cb(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* src = static_cast<FileSource*>(userdata);
  auto fail = [&](std::string cause, int err) -> zip_int64_t {
    if (src->failure->empty()) *src->failure = std::move(cause);
    zip_error_set(&src->error, ZIP_ER_READ, err);
    return -1;
  };
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      // Opening waits for this command, so an export of many files does not hold a descriptor for
      // each from the start.
      src->fd = ::open(src->path.c_str(), O_RDONLY | O_CLOEXEC);
      if (src->fd < 0) return fail("abrir " + display(src->path) + ": " + os_error(errno), errno);
      return 0;
    case ZIP_SOURCE_READ: {
      // A short read is allowed; libzip asks again until it gets 0, the end of the file.
      const std::size_t want = std::min<std::size_t>(len, kCopyPiece);
      for (;;) {
        const ssize_t n = ::read(src->fd, data, want);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        return fail("copiar " + display(src->path) + ": " + os_error(errno), errno);
      }
    }
    case ZIP_SOURCE_CLOSE:
      if (src->fd >= 0) ::close(src->fd);
      // Marks the descriptor as closed, or ZIP_SOURCE_FREE would close the same number again,
      // which another thread might own by then.
      src->fd = -1;
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      // No field is marked valid, so libzip learns the size by reading to the end.
      zip_stat_init(st);
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&src->error, data, len);
    case ZIP_SOURCE_FREE:
      if (src->fd >= 0) ::close(src->fd);
      zip_error_fini(&src->error);
      delete src;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&src->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

std::string zip_text(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }

// Adds one entry, deflated and dated 1980-01-01; the library's error text on failure.
std::optional<std::string> add_entry(zip_t* za, const std::string& name, zip_source_t* source) {
  // On success the archive takes over the source, so only the failure branch below frees it; for a
  // file source that runs ZIP_SOURCE_FREE. ZIP_FL_OVERWRITE lets a name that is already present be
  // replaced instead of causing an error.
  const zip_int64_t index = zip_file_add(za, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    zip_source_free(source);
    return zip_text(za);
  }
  const auto i = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, 0) < 0 || zip_file_set_dostime(za, i, kDosTime, kDosDate, 0) < 0)
    return zip_text(za);
  return std::nullopt;
}

// Writes the archive into `tmp`, which exists and is empty. Answers the failure's cause.
std::optional<std::string> write_archive(const fs::path& tmp, const std::string& detail, const std::vector<Entry>& entries) {
  int zerr = 0;
  zip_t* za = zip_open(tmp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
  if (!za) {
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return text;
  }
  // Declared outside the loop because each file source keeps a pointer to it and may write to it
  // during zip_close; it must outlive the archive handle.
  std::string failure;
  auto abandon = [&](std::string cause) {
    zip_discard(za);
    return std::optional<std::string>(std::move(cause));
  };
  // The last argument 0 tells libzip not to free the buffer. It does not copy it either, so
  // `detail` has to live until zip_close or zip_discard.
  zip_source_t* text_source = zip_source_buffer(za, detail.data(), detail.size(), 0);
  if (!text_source) return abandon(zip_text(za));
  if (auto e = add_entry(za, "work-tree-detail.md", text_source)) return abandon(std::move(*e));
  for (const Entry& entry : entries) {
    auto* state = new FileSource{.path = entry.source, .failure = &failure};
    zip_error_init(&state->error);
    zip_source_t* source = zip_source_function(za, file_source_cb, state);
    if (!source) {
      // The source was not created, so libzip will not send ZIP_SOURCE_FREE and the state is
      // released by hand.
      zip_error_fini(&state->error);
      delete state;
      return abandon(zip_text(za));
    }
    if (auto e = add_entry(za, entry.name, source)) return abandon(std::move(*e));
  }
  // Reading, compressing and writing happen in this call, so errors on source files surface here.
  // A failed close leaves the handle open, which is why it is discarded. The text recorded by a
  // source is preferred since it names the path and the operation.
  if (zip_close(za) < 0) {
    std::string cause = failure.empty() ? zip_text(za) : failure;
    zip_discard(za);
    return cause;
  }
  return std::nullopt;
}

// Proleptic Gregorian date of a day count since 1970-01-01 (H. Hinnant's civil_from_days).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves the origin to 1 March of year 0, so a leap day falls at the end of a counted year. For
  // input 0: z = 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, giving day 1, month 1 and
  // year 369 + 1600 + 1 = 1970.
  z += 719468;
  // Integer division truncates towards zero, so negative values are shifted first to round down: z
  // = -1 gives era -1 and doe 146096, the last day of that 400-year span.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // Months count from March, so 0 to 9 are March to December, while 10 and 11 are January and
  // February, which belong to the next calendar year.
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

// For `a.zip` in process 42 the first name is `a.zip.42-0.tmp`. The process id separates processes
// and the counter separates exports within one. A name that is empty or not UTF-8 falls back to
// `export`.
std::string tmp_name(const fs::path& dest) {
  std::string base = dest.filename().native();
  if (base.empty() || !text::valid_utf8(base)) base = "export";
  const std::uint64_t n = g_export_counter.fetch_add(1);
  return base + "." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp";
}

std::int64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace

// With an empty list export_worktree does not reach `read`, so the summary says there are no
// sessions and no warning is logged.
SessionSource no_sessions(std::optional<fs::path> projects_root) {
  return SessionSource{
      .projects_root = std::move(projects_root),
      .list = [](const fs::path&, const ManagedRoots&) -> errors::Result<std::vector<SessionSummary>> { return {}; },
      .read = [](const fs::path& p) -> errors::Result<SessionDetail> {
        return errors::fail(errors::Io{.context = "leyendo sesion " + p.string(), .cause = "no hay sesiones"});
      }};
}

std::string format_utc_timestamp(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rem = seconds % 86400;
  // Division truncates, so times before 1970 need a correction to a non-negative second of the
  // day: -1 becomes day -1 and second 86399, printed as 1969-12-31 23:59:59.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  civil_from_days(days, year, month, day);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02d:%02d:%02d", static_cast<long long>(year), month, day,
                static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60), static_cast<int>(rem % 60));
  return buf;
}

// Builds the summary from its arguments alone; the time is passed in, so equal input gives equal
// text. A missing title shows as `-` on its own line, while the heading falls back to the alias.
std::string detail_text(const listing::WorktreeInfo& wt, const std::optional<state::WorktreeAppearance>& appearance,
                        const std::optional<fs::path>& projects_root, const std::vector<SessionRow>& rows,
                        std::int64_t exported_at) {
  const auto title = present(appearance ? appearance->title : std::nullopt);
  const auto color = present(appearance ? appearance->color : std::nullopt);
  const auto pr_url = present(appearance ? appearance->pr_url : std::nullopt);
  std::string s;
  auto line = [&s](std::string_view text) {
    s += text;
    s += '\n';
  };
  line("# Worktree export - " + (title ? *title : wt.alias));
  line("");
  line("## Worktree");
  line("");
  line("- Alias: " + wt.alias);
  line("- Title: " + title.value_or("-"));
  line("- Color: " + color.value_or("-"));
  line("- Repo: " + wt.repo_name);
  line("- Path: " + display(wt.path));
  line("- Branch: " + wt.branch);
  line("- Upstream: " + wt.upstream_full.value_or("-"));
  line("- Ahead / Behind: " + std::to_string(wt.ahead) + " / " + std::to_string(wt.behind));
  line("- Working tree: " + std::to_string(wt.dirty.modified) + " modified, " + std::to_string(wt.dirty.staged) +
       " staged, " + std::to_string(wt.dirty.untracked) + " untracked");
  if (wt.last_commit)
    line("- Last commit: " + wt.last_commit->hash + " " + wt.last_commit->author + " - " + wt.last_commit->message);
  line("- PR: " + pr_url.value_or("-"));
  line("- Exported: " + format_utc_timestamp(exported_at) + " UTC");
  line("");
  line("## Sessions source");
  line("");
  line("- Claude projects folder: " + (projects_root ? display(*projects_root) : std::string("(unresolved)")));
  line("- Tool: claude");
  line("- Session count: " + std::to_string(rows.size()));
  line("");
  line("## Sessions index");
  line("");
  if (rows.empty()) {
    line("_No sessions._");
    return s;
  }
  line("| # | Title | Session ID | Model | Created (UTC) | Last activity (UTC) | Messages | File |");
  line("| - | ----- | ---------- | ----- | ------------- | ------------------- | -------- | ---- |");
  for (const SessionRow& r : rows)
    line("| " + std::to_string(r.number) + " | " + row_title(r.title) + " | " + r.id + " | " + r.model.value_or("-") +
         " | " + format_utc_timestamp(r.created) + " | " + format_utc_timestamp(r.last_activity) + " | " +
         std::to_string(r.message_count) + " | sessions/" + r.file_name + " |");
  return s;
}

errors::Result<ExportSummary> export_worktree(const fs::path& dest, std::string_view tool, const listing::WorktreeInfo& wt,
                                              const std::optional<state::WorktreeAppearance>& appearance,
                                              const std::vector<std::string>& changes, const ManagedRoots& roots,
                                              const SessionSource& sessions) {
  if (tool != "claude")
    return errors::fail(errors::UnsupportedSessionOp{.tool = std::string(tool), .operation = "export"});

  auto listed = sessions.list(wt.path, roots);
  if (!listed) return errors::fail(std::move(listed.error()));
  std::vector<SessionRow> rows;
  std::vector<Entry> entries;
  std::unordered_set<std::string> seen;
  for (const SessionSummary& summary : *listed) {
    // The first session with an id wins, and numbering follows the rows kept, so skipped
    // duplicates leave no gap.
    if (!seen.insert(summary.id).second) continue;
    std::string file_name = summary.path.filename().native();
    if (file_name.empty() || !text::valid_utf8(file_name)) file_name = summary.id + ".jsonl";
    SessionRow row{.number = rows.size() + 1,
                   .title = summary.title,
                   .id = summary.id,
                   .model = std::nullopt,
                   .created = summary.created,
                   .last_activity = summary.last_activity,
                   .message_count = 0,
                   .file_name = file_name};
    // A session whose details cannot be read stays in the export with the listed title, model `-`
    // and 0 messages. Its file is still added, so if that cannot be opened either, the whole
    // archive fails later.
    if (auto detail = sessions.read(summary.path)) {
      row.title = detail->title;
      row.model = detail->model;
      row.message_count = detail->message_count;
    } else {
      logging::warn(kTarget, "export: no se pudo leer sesion " + display(summary.path) + ": " +
                                 errors::fmt_core_error(detail.error()));
    }
    rows.push_back(std::move(row));
    entries.push_back(Entry{.name = "sessions/" + file_name, .source = summary.path});
  }

  std::uint64_t change_count = 0;
  if (!changes.empty()) {
    auto canonical = listing::ensure_worktree_of_repo(wt.repo_path, wt.path);
    if (!canonical) return errors::fail(std::move(canonical.error()));
    auto pending = listing::list_pending_changes(*canonical);
    if (!pending) return errors::fail(std::move(pending.error()));
    const std::set<std::string_view> wanted(changes.begin(), changes.end());
    std::set<std::string_view> added;
    for (const listing::PendingChange& change : pending->entries) {
      // Walks the pending list, not the caller's: a requested path that is not pending is passed
      // over silently, and one listed twice goes in once.
      if (!wanted.contains(change.rel_path) || !added.insert(change.rel_path).second) continue;
      const fs::path full = *canonical / change.rel_path;
      std::error_code ec;
      // symlink_status does not follow links, so a symbolic link is skipped in the same way as a
      // deleted file, whatever it points to.
      if (!fs::is_regular_file(fs::symlink_status(full, ec))) {
        logging::warn(kTarget, "export: " + display(full) + " ya no existe, se saltea");
        continue;
      }
      entries.push_back(Entry{.name = "changes/" + change.rel_path, .source = full});
      ++change_count;
    }
  }

  const std::string detail = detail_text(wt, appearance, sessions.projects_root, rows, now_seconds());
  auto archive_failed = [&dest](std::string cause) {
    return errors::fail(errors::ArchiveFailed{.path = dest, .cause = std::move(cause)});
  };

  const fs::path parent = dest.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    if (!fs::exists(parent, ec)) {
      fs::create_directories(parent, ec);
      if (ec) return archive_failed("crear parent " + display(parent) + ": " + ec.message());
    }
  }
  // Kept in the destination's folder so the rename stays within one directory and can replace the
  // file in one step.
  const fs::path tmp = parent / tmp_name(dest);
  {
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return archive_failed("crear tmp " + display(tmp) + ": " + os_error(errno));
    ::close(fd);
  }
  auto discard_tmp = [&tmp] {
    std::error_code ignored;
    fs::remove(tmp, ignored);
  };
  if (auto cause = write_archive(tmp, detail, entries)) {
    discard_tmp();
    return archive_failed(std::move(*cause));
  }
  std::error_code ec;
  // Until this succeeds an older file at `dest` is untouched; afterwards it is replaced whole.
  fs::rename(tmp, dest, ec);
  if (ec) {
    discard_tmp();
    return archive_failed("rename " + display(tmp) + " -> " + display(dest) + ": " + ec.message());
  }
  return ExportSummary{.dest = dest, .session_count = rows.size(), .change_count = change_count};
}

}  // namespace worktrees::export_zip
