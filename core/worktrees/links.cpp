/*
 * Takes the symbolic links out of a worktree folder before git removes it, and puts them back if
 * git fails. unlink_reparse_points first clears the top level, where a failure is returned to the
 * caller, then walks deeper, where failures are only logged. Each removed link goes with its
 * target into one list, which restore_links later replays. Two further functions sort error
 * messages by lower-cased substrings.
 */
#include "core/worktrees/links.h"

#include <sys/stat.h>

#include <array>
#include <string>
#include <system_error>

#include "core/logging.h"
#include "core/platform/links.h"
#include "core/text/ascii.h"

namespace worktrees {

namespace fs = std::filesystem;
namespace links = platform::links;

namespace {

constexpr std::string_view kTarget = "korvane_core::ops";
// Folders that can hold very many files; deep_pass looks only two levels into them. Names are
// compared in lower case, so entries here must be lower case.
constexpr std::array<std::string_view, 5> kHeavyFolders = {"node_modules", "bin", "obj", "packages", "target"};

bool contains(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

enum class EntryType { Unreadable, Link, Folder, Other };

// Uses lstat, which does not follow links: a link to a folder is reported as Link, so the scans
// never walk into its target.
EntryType entry_type(const fs::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return EntryType::Unreadable;
  if (S_ISLNK(st.st_mode)) return EntryType::Link;
  if (S_ISDIR(st.st_mode)) return EntryType::Folder;
  return EntryType::Other;
}

// The entries of a folder in listing order; an entry that cannot be read is left out.
std::vector<fs::path> list_folder(const fs::path& dir, std::error_code& ec) {
  std::vector<fs::path> out;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      ec.clear();
      break;
    }
    out.push_back(it->path());
  }
  return out;
}

std::string os_text(const std::error_code& ec) { return errors::os_error_text(ec.value()); }

void unlink_nested(const fs::path& path, std::vector<UnlinkedLink>& list) {
  // The target must be read before the link is removed; afterwards there is nothing left to read
  // it from.
  std::optional<fs::path> target = links::link_target(path);
  if (std::error_code ec = links::remove_link(path)) {
    logging::warn(kTarget, "could not unlink nested reparse point " + path.string() + " (non-fatal): " + os_text(ec));
    return;
  }
  list.push_back({path, std::move(target)});
}

// With depth 2 it checks the folder's own entries and those of its direct subfolders. Under
// node_modules, a link at a/b is found, one at a/b/c is not.
void shallow_scan(const fs::path& dir, int depth, std::vector<UnlinkedLink>& list) {
  std::error_code ec;
  auto entries = list_folder(dir, ec);
  if (ec) {
    logging::warn(kTarget, "read_dir " + dir.string() + " failed in the unlink shallow scan (non-fatal): " + os_text(ec));
    return;
  }
  for (const fs::path& entry : entries) {
    EntryType type = entry_type(entry);
    if (type == EntryType::Link) unlink_nested(entry, list);
    else if (depth >= 2 && type == EntryType::Folder) shallow_scan(entry, 1, list);
  }
}

void deep_pass(const fs::path& dir, std::vector<UnlinkedLink>& list) {
  std::error_code ec;
  auto entries = list_folder(dir, ec);
  if (ec) {
    logging::warn(kTarget, "read_dir " + dir.string() + " failed in the deep unlink pass (non-fatal): " + os_text(ec));
    return;
  }
  for (const fs::path& entry : entries) {
    EntryType type = entry_type(entry);
    if (type == EntryType::Link) {
      unlink_nested(entry, list);
    } else if (type == EntryType::Folder) {
      const std::string name = text::ascii_lowered(entry.filename().native());
      // Git's own data is left alone, at whatever level the folder appears.
      if (name == ".git") continue;
      bool heavy = false;
      for (std::string_view h : kHeavyFolders) heavy = heavy || name == h;
      if (heavy) shallow_scan(entry, 2, list);
      else deep_pass(entry, list);
    }
  }
}

}  // namespace

errors::Result<std::vector<UnlinkedLink>> unlink_reparse_points(const fs::path& dest) {
  std::error_code ec;
  auto entries = list_folder(dest, ec);
  if (ec) return errors::fail(errors::io_error("read_dir " + dest.string() + " (pre git worktree remove)", ec));
  std::vector<UnlinkedLink> list;
  for (const fs::path& entry : entries) {
    if (entry_type(entry) != EntryType::Link) continue;
    std::optional<fs::path> target = links::link_target(entry);
    if (std::error_code failed = links::remove_link(entry))
      return errors::fail(errors::io_error("unlink reparse " + entry.string() + " pre git remove", failed));
    list.push_back({entry, std::move(target)});
  }
  // Reads the top level again, but its links are already gone and listed, so none is recorded
  // twice.
  deep_pass(dest, list);
  return list;
}

// Best effort: a link that cannot be recreated is logged and the rest still get their turn.
void restore_links(const std::vector<UnlinkedLink>& list) {
  for (const UnlinkedLink& entry : list) {
    if (!entry.target) {
      logging::warn(kTarget, "cannot recreate reparse point " + entry.link.string() +
                                 " (unknown target) after git remove failed");
      continue;
    }
    // Unreadable here normally means that nothing is at the path. Whatever does exist there, even
    // a dangling link, is kept.
    if (entry_type(entry.link) != EntryType::Unreadable) continue;
    if (std::error_code ec = links::create_link(entry.link, *entry.target))
      logging::warn(kTarget, "could not recreate link " + entry.link.string() + " -> " + entry.target->string() +
                                 " after git remove failed: " + os_text(ec));
  }
}

// The message is lower-cased first, so the needles must be lower case. "Failed to delete 'x':
// Access is denied" matches only through the last pair.
bool looks_like_file_in_use(std::string_view message) {
  const std::string t = text::ascii_lowered(message);
  return contains(t, "being used by another process") || contains(t, "permission denied") ||
         contains(t, "directory not empty") || (contains(t, "failed to delete") && contains(t, "denied"));
}

// Matches on fragments, so a longer message that contains one of them, such as "'x' is not a
// working tree", counts as well.
bool looks_like_not_a_worktree(std::string_view message) {
  const std::string t = text::ascii_lowered(message);
  return contains(t, "is not a working tree") || contains(t, "validation failed") || contains(t, "not a valid");
}

}  // namespace worktrees
