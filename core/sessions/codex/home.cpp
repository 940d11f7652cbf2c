/*
 * Finds Codex session files and their titles below the provider's home folder. Listing and
 * validation share the same name checks, so both accept only sessions/YYYY/MM/DD/rollout-*.jsonl.
 * Titles come from a separate index file and are keyed by session id, while the id of a rollout is
 * taken from the end of its file name. Listing and title loading treat missing or unreadable
 * places as empty; validation reports an error instead.
 */
#include "core/sessions/codex/home.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "core/files/fd.h"
#include "core/json/fields.h"
#include "core/logging.h"
#include "core/paths/lexical.h"
#include "core/platform/dirs.h"
#include "core/sessions/codex/line_reader.h"
#include "core/sessions/session_file.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"

namespace sessions::codex {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "korvane_core::sessions::codex";
constexpr std::size_t kIndexLineMax = 64 * 1024;

// Checks length and ASCII digits only, not a calendar range.
bool all_digits(std::string_view s, std::size_t n) {
  return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_rollout_name(std::string_view name) {
  // 14 is the 8 characters of "rollout-" plus the 6 of ".jsonl", so the part between them may be
  // empty.
  return name.size() >= 14 && name.starts_with("rollout-") && name.ends_with(".jsonl");
}

enum class EntryKind : std::uint8_t { Folder, File, Other };

// The kind the directory entry gives (links are Other), from lstat when the entry does not say.
EntryKind entry_kind(const fs::path& dir, const dirent& e) {
  switch (e.d_type) {
    case DT_DIR: return EntryKind::Folder;
    case DT_REG: return EntryKind::File;
    case DT_UNKNOWN: break;
    default: return EntryKind::Other;
  }
  struct stat st{};
  // An entry that vanished since it was listed ends up as Other and is skipped.
  if (::lstat((dir / e.d_name).c_str(), &st) != 0) return EntryKind::Other;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  return S_ISREG(st.st_mode) ? EntryKind::File : EntryKind::Other;
}

// The folder's entries of the wanted kind whose names pass `accept`; nothing when it cannot be opened.
template <class Accept>
std::vector<fs::path> entries(const fs::path& dir, EntryKind wanted, Accept&& accept) {
  std::vector<fs::path> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    // The name is tested first, which spares the possible lstat for entries that do not matter.
    // The callers' name checks also keep out "." and "..", so the walk cannot turn back on itself.
    if (!accept(name) || entry_kind(dir, *e) != wanted) continue;
    fs::path full = dir / name;
    if (wanted == EntryKind::Folder) {
      // The entry's own attributes again, links not followed.
      struct stat st{};
      if (::lstat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    }
    out.push_back(std::move(full));
  }
  ::closedir(d);
  return out;
}

std::string trimmed(std::string_view s) { return std::string(text::trim_white_space(s)); }

std::string os_text(const std::error_code& ec) { return errors::os_error_text(ec.value()); }

}  // namespace

errors::CoreError invalid_path(const fs::path& path, std::string cause) {
  return invalid_session_path("codex", path, std::move(cause));
}

// Takes the error number as an argument because building the message could overwrite errno.
errors::CoreError io_at(std::string_view what, const fs::path& path, int err) {
  return errors::io_error_errno(std::string(what) + " " + path.string(), err);
}

std::optional<fs::path> home(const Provider& provider) {
  if (provider.explicit_home()) return provider.explicit_home();
  // Only an absolute path counts; a relative or empty value is passed over and the .codex folder
  // of the user's home is used. Nothing here checks that the folder exists.
  if (const char* v = std::getenv("KORVANE_CODEX_HOME"); v && *v == '/') return fs::path(v);
  if (auto user = platform::dirs::user_home()) return *user / ".codex";
  return std::nullopt;
}

std::vector<fs::path> rollout_files(const Provider& provider) {
  std::vector<fs::path> out;
  auto h = home(provider);
  if (!h) return out;
  auto two = [](std::string_view n) { return all_digits(n, 2); };
  // A folder that cannot be opened yields no entries, so one unreadable day does not stop the rest
  // of the walk.
  for (const fs::path& year : entries(*h / "sessions", EntryKind::Folder, [](std::string_view n) { return all_digits(n, 4); }))
    for (const fs::path& month : entries(year, EntryKind::Folder, two))
      for (const fs::path& day : entries(month, EntryKind::Folder, two))
        for (fs::path& file : entries(day, EntryKind::File, is_rollout_name)) out.push_back(std::move(file));
  // readdir promises no order. Because the date folders have fixed widths, comparing paths also
  // puts days in time order: 2025/09/30 comes before 2025/10/01.
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; });
  return out;
}

TitlesMap load_titles(const Provider& provider) {
  TitlesMap titles;
  auto h = home(provider);
  if (!h) return titles;
  const fs::path index = *h / "session_index.jsonl";
  const std::string shown = index.string();
  auto fail_log = [&](std::string_view message, int err) {
    logging::debug(kTarget, message, {{"path", shown}, {"error", errors::os_error_text(err)}});
  };
  struct stat st{};
  if (::lstat(index.c_str(), &st) != 0) {
    fail_log("indice de sesiones Codex no disponible", errno);
    return titles;
  }
  // A folder or a link in place of the index gives no titles and, unlike a missing file, no log
  // entry.
  if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) return titles;
  // O_NOFOLLOW makes the open fail if the last path component has become a link since the lstat
  // above.
  files::Fd fd(::open(index.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    fail_log("no se pudo abrir el indice de sesiones Codex", errno);
    return titles;
  }
  // Measures the file that was really opened, replacing what lstat said about the path.
  if (::fstat(fd.get(), &st) != 0) {
    fail_log("no se pudo medir el indice de sesiones Codex", errno);
    return titles;
  }
  const auto length = static_cast<std::uint64_t>(st.st_size);
  std::uint64_t records = 0, ignored = 0;
  LineReader reader(fd.get());
  std::string content;
  // The length is taken once, so the loop ends even while another process keeps appending; lines
  // added later wait for the next load.
  while (reader.position() < length) {
    auto r = reader.read_line_limited(length - reader.position(), kIndexLineMax, content);
    if (r.outcome == LineReader::Outcome::Error) {
      fail_log("error leyendo el indice de sesiones Codex", r.error);
      // Titles read before the error are kept and returned.
      break;
    }
    if (r.outcome == LineReader::Outcome::Eof) break;
    ++records;
    // Declared inside the loop, so a line without an id or a name cannot inherit one from the line
    // before.
    std::optional<std::string> id, name;
    // A last line without its newline may be half written, so it is not used; neither is one above
    // kIndexLineMax or an empty one.
    bool usable = r.line.newline && !r.line.over_max && !content.empty();
    if (usable) {
      auto node = json_strict::parse(content);
      const json_strict::Field fields[] = {
          json_strict::field("id", false, id,
                             [](const json_strict::Node& n) { return json_strict::read_optional<std::string>(n, json_strict::read_string); }),
          json_strict::field("thread_name", false, name,
                             [](const json_strict::Node& n) { return json_strict::read_optional<std::string>(n, json_strict::read_string); }),
      };
      usable = node && json_strict::read_record(*node, "struct SessionIndexRecord", fields).has_value();
    }
    if (usable && id && name) {
      // Keys are trimmed and in ASCII lower case, so a lookup must use a lower-case id: " AB-1 "
      // is stored as "ab-1".
      std::string key = text::ascii_lowered(trimmed(*id));
      std::string title = trimmed(*name);
      if (!key.empty() && !title.empty()) {
        // A later line for the same id replaces the title. The continue passes over the ignored
        // counter, so with five lines, one broken and two for the same id, the log shows 5
        // records, 1 ignored and 3 titles.
        titles.insert_or_assign(std::move(key), std::move(title));
        continue;
      }
    }
    ++ignored;
  }
  logging::debug(kTarget, "indice de titulos Codex",
                 {{"path", shown}, {"source_bytes", length}, {"records", records}, {"ignored", ignored},
                  {"titles", static_cast<std::uint64_t>(titles.size())}});
  return titles;
}

errors::Result<fs::path> validate_session_path(const Provider& provider, const fs::path& path) {
  auto checked = canonical_session_file("codex", path, home(provider), "file escapes provider root");
  if (!checked) return checked;
  const fs::path& file = *checked;
  std::error_code ec;
  // The home is resolved a second time and the file checked against the root as it is now, in case
  // it changed during the first check.
  auto again = home(provider);
  if (!again) return errors::fail(invalid_path(path, "provider root is unavailable"));
  // `file` has its links resolved, so the root needs the same treatment: with a home that links to
  // /data/codex, comparing the unresolved path would reject each valid file.
  const fs::path root_again = fs::canonical(*again, ec);
  if (ec) return errors::fail(invalid_path(path, os_text(ec)));
  if (!paths::is_within(file, root_again)) return errors::fail(invalid_path(path, "file escapes provider root"));
  const fs::path rest = file.lexically_relative(root_again);
  std::vector<std::string> parts;
  for (const fs::path& c : rest) parts.push_back(c.native());
  // The size test comes first and protects the indexing after it. For
  // sessions/2025/05/07/rollout-x.jsonl there are five parts, the file name being the last.
  const bool rollout = parts.size() == 5 && parts[0] == "sessions" && all_digits(parts[1], 4) && all_digits(parts[2], 2) &&
                       all_digits(parts[3], 2) && is_rollout_name(file.filename().native());
  if (!rollout) return errors::fail(invalid_path(path, "path is not a Codex rollout"));
  // Returns the resolved path, which can differ from the one passed in; the errors made here name
  // the caller's path.
  return file;
}

std::optional<std::string> session_id_from_file_name(const fs::path& path) {
  // A copy of its own, because the pieces below are views into it.
  const std::string stem = path.stem().native();
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // Runs one step past the last character so that the final piece is closed too. Two dashes in a
  // row give an empty piece.
  for (std::size_t i = 0; i <= stem.size(); ++i)
    if (i == stem.size() || stem[i] == '-') {
      pieces.emplace_back(stem.data() + start, i - start);
      start = i + 1;
    }
  // An id contains four dashes and so spans five pieces; this also keeps the index below from
  // going under zero.
  if (pieces.size() < 5) return std::nullopt;
  // The last five pieces with their dashes: the end of the stem from the fifth piece from the end.
  const std::size_t from = static_cast<std::size_t>(pieces[pieces.size() - 5].data() - stem.data());
  const std::string_view id = std::string_view(stem).substr(from);
  // Groups of 8, 4, 4, 4 and 12 digits plus four dashes make 36. In
  // rollout-2025-05-07T17-25-01-<id> the date's pieces come before the last five and fall away.
  if (id.size() != 36) return std::nullopt;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    // The length alone would let wrongly sized groups through, so each dash must stand where a
    // group ends: 8, then 8+1+4 = 13, 18 and 23.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (dash ? c != '-' : !hex) return std::nullopt;
  }
  // Letter case stays as in the file name, while the title keys are lower case.
  return std::string(id);
}

}  // namespace sessions::codex
