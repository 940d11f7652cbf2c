/*
 * Rewrites one marked block inside a git exclude file and leaves the user's lines around it in
 * place. The public functions check the entries, find the file when given a repository, and hand
 * over to reconcile_checked, which splits the text into lines, drops a retired section, replaces
 * or appends the block, and joins the lines again. The edits happen on lines in memory, so a
 * refusal leaves the file as it was; the write comes last and only when the bytes differ.
 */
#include "core/worktrees/excludes.h"

#include <algorithm>
#include <array>

#include "core/files/whole_file.h"
#include "core/git/libgit2.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace excludes {
namespace fs = std::filesystem;

namespace {

// Matching uses only the start of the marker lines, so a block whose trailing words differ from
// kBeginLine and kEndLine is still found. Those two must keep starting with these prefixes, or a
// later run would miss its own block and append another.
constexpr std::string_view kBeginPrefix = "# BEGIN korvane-manager exclude";
constexpr std::string_view kEndPrefix = "# END korvane-manager exclude";
constexpr std::string_view kRetiredHeader =
    "# korvane-manager: tool junctions y hardlinks (auto-agregado por Add tool)";
constexpr std::array<std::string_view, 5> kRetiredMembers = {".claude", "CLAUDE.md", ".codex", "AGENTS.md",
                                                             "**/CLAUDE.md"};

std::string_view trim(std::string_view s) { return text::trim_white_space(s); }

bool blank(std::string_view s) { return trim(s).empty(); }

// Trimming both ends is the same as skipping the leading white space here: the prefixes end in a letter.
bool is_begin(std::string_view line) { return trim(line).starts_with(kBeginPrefix); }
bool is_end(std::string_view line) { return trim(line).starts_with(kEndPrefix); }

// Accepts LF and CRLF, dropping one CR before each LF; a CR elsewhere stays in the line. A final
// LF adds no empty line: `a\r\n\nb` gives `a`, an empty line and `b`, and so does the same text
// ending in LF.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    size_t end = lf;
    if (end > start && text[end - 1] == '\r') --end;
    lines.emplace_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

// Removes the first retired tool section; answers whether anything was removed.
bool remove_retired_section(std::vector<std::string>& lines) {
  const auto header = std::find_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return trim(l) == kRetiredHeader; });
  if (header == lines.end()) return false;
  auto end = header + 1;
  // The section has no end marker, so it runs while lines are known members. The first other line,
  // even a blank one, ends it and is kept.
  while (end != lines.end() &&
         std::find(kRetiredMembers.begin(), kRetiredMembers.end(), trim(*end)) != kRetiredMembers.end())
    ++end;
  lines.erase(header, end);
  return true;
}

void append_block(std::vector<std::string>& out, const std::vector<std::string>& entries) {
  if (entries.empty()) return;
  out.emplace_back(kBeginLine);
  out.insert(out.end(), entries.begin(), entries.end());
  out.emplace_back(kEndLine);
}

errors::Result<void> validate_entries(const std::vector<std::string>& entries, const fs::path& error_path) {
  for (const auto& entry : entries) {
    // An entry has to stay one line in the file: an LF would turn it into two, and git would read
    // each as a pattern of its own.
    if (blank(entry) || entry.find_first_of("\r\n") != std::string::npos)
      return errors::fail(errors::ExcludeReconcileFailed{
          .path = error_path, .cause = "invalid exclude entry " + errors::quoted(entry) + ": empty or multiline"});
  }
  return {};
}

errors::CoreError refused(const fs::path& file, std::string cause) {
  return errors::ExcludeReconcileFailed{.path = file, .cause = std::move(cause)};
}

errors::Result<ExcludeOutcome> reconcile_checked(const fs::path& file, const std::vector<std::string>& entries) {
  std::string old_text;
  // A file that does not exist counts as empty text; any other read error stops here, so a file
  // that could not be read is not overwritten.
  if (auto read = files::read_whole(file)) {
    old_text = std::move(*read);
  } else if (read.error() != std::errc::no_such_file_or_directory) {
    return errors::fail(errors::io_error("leyendo " + file.string(), read.error()));
  }
  if (!text::valid_utf8(old_text))
    return errors::fail(errors::io_error_msg("leyendo " + file.string(), "stream did not contain valid UTF-8"));

  std::vector<std::string> lines = split_lines(old_text);
  // Comes before the marker search because erasing lines invalidates iterators into them.
  const bool removed_retired = remove_retired_section(lines);

  std::vector<std::string> next;
  const auto begin = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return is_begin(l); });
  if (begin != lines.end()) {
    // Looks at everything after the first BEGIN, so a second one is refused even when the first
    // block is properly closed.
    if (std::any_of(begin + 1, lines.end(), [](const std::string& l) { return is_begin(l); }))
      return errors::fail(refused(file, "multiple BEGIN markers found; refusing to reconcile"));
    // The search starts after BEGIN, so an END line further up is plain user text. The first END
    // found closes the block.
    const auto end = std::find_if(begin + 1, lines.end(), [](const std::string& l) { return is_end(l); });
    if (end == lines.end()) return errors::fail(refused(file, "BEGIN marker without matching END marker"));
    next.assign(lines.begin(), begin);
    append_block(next, entries);
    next.insert(next.end(), end + 1, lines.end());
  } else {
    // Leaves early so that a file with nothing to add or remove is not touched just for its line
    // endings: `foo\r\n` with no entries stays as it is.
    if (entries.empty() && !removed_retired) return ExcludeOutcome::Unchanged;
    next = std::move(lines);
    // A blank line sets the block apart unless the text is empty or already ends in one. Nothing
    // strips it later, so removing the block leaves it behind.
    if (!entries.empty() && !next.empty() && !blank(next.back())) next.emplace_back();
    append_block(next, entries);
  }

  const std::string new_text = join_lines(next);
  if (new_text == old_text) return ExcludeOutcome::Unchanged;
  if (auto w = files::write_atomic(file, new_text); !w) return errors::fail(w.error().to_error());
  return ExcludeOutcome::Rewrote;
}

}  // namespace

std::string_view outcome_name(ExcludeOutcome outcome) {
  return outcome == ExcludeOutcome::Rewrote ? "rewrote" : "unchanged";
}

std::vector<std::string> effective_entries(const std::vector<std::string>& builtin,
                                           const std::vector<std::string>& hidden,
                                           const std::vector<std::string>& custom) {
  std::vector<std::string> out;
  auto held = [&](const std::string& e) { return std::find(out.begin(), out.end(), e) != out.end(); };
  for (const auto& e : builtin) {
    if (std::find(hidden.begin(), hidden.end(), e) != hidden.end() || held(e)) continue;
    out.push_back(e);
  }
  for (const auto& e : custom)
    if (!held(e)) out.push_back(e);
  return out;
}

errors::Result<fs::path> exclude_file_of(const fs::path& repo_path) {
  auto repo = git::open(repo_path);
  if (!repo) return errors::fail(errors::RepoNotFound{.path = repo_path, .cause = repo.error().message});
  // libgit2 owns this string through the repository handle, so `repo` must stay alive until the
  // path is built. For a linked worktree it is the main repository's git folder.
  const char* common = git_repository_commondir(repo->get());
  if (!common) return errors::fail(errors::RepoNotFound{.path = repo_path, .cause = "no common git directory"});
  return git::to_path(common) / "info" / "exclude";
}

errors::Result<ExcludeOutcome> reconcile_exclude_block(const fs::path& repo_path,
                                                       const std::vector<std::string>& entries) {
  if (auto v = validate_entries(entries, repo_path); !v) return errors::fail(std::move(v.error()));
  auto file = exclude_file_of(repo_path);
  if (!file) return errors::fail(std::move(file.error()));
  return reconcile_checked(*file, entries);
}

errors::Result<ExcludeOutcome> reconcile_exclude_file(const fs::path& exclude_file,
                                                      const std::vector<std::string>& entries,
                                                      const fs::path& error_path) {
  if (auto v = validate_entries(entries, error_path); !v) return errors::fail(std::move(v.error()));
  return reconcile_checked(exclude_file, entries);
}

}  // namespace excludes
