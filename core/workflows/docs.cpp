/*
 * Lists, reads, deletes and renames the files of a workflow's documents folder, taking relative
 * paths from the caller. Reading, deleting and renaming resolve such a path against the folder
 * before they act on it, while listing accepts at most one folder name below it. The changing
 * operations look at the entry first, then act, and finally translate the failure into a busy
 * file, an existing destination or a plain I/O error. Nothing is cached between calls, so each
 * answer reflects the disk at that moment.
 */
#include "core/workflows/docs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/clean/probe.h"
#include "core/clean/relative_path.h"
#include "core/files/fd.h"
#include "core/json/write.h"
#include "core/tools/launch.h"
#include "core/paths/lexical.h"
#include "core/platform/tree_fs.h"
#include "core/repos/rename/folder_name.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"
#include "core/workflows/folders.h"

namespace workflows::docs {
namespace {

namespace fs = std::filesystem;
namespace jw = json_write;
namespace tf = platform::tree_fs;

constexpr std::string_view kOnlyFiles = "solo se pueden eliminar archivos (las carpetas se administran desde el Explorador)";

// Times before 1970 become 0, since a negative value cast to unsigned would turn into a huge one.
std::uint64_t epoch_secs(const struct timespec& t) { return t.tv_sec > 0 ? static_cast<std::uint64_t>(t.tv_sec) : 0; }

// The regular files directly inside a folder (links and sub-folders not counted); 0 when it cannot be read.
std::uint64_t count_direct_files(const fs::path& folder) {
  auto fd = tf::open_folder(folder.native());
  if (!fd) return 0;
  auto entries = tf::list_folder(fd->get());
  if (!entries) return 0;
  return static_cast<std::uint64_t>(
      std::ranges::count_if(*entries, [](const tf::Entry& e) { return e.kind == tf::Kind::File; }));
}

// A busy file on this platform: the write-open (or the rename) is refused for want of permission.
bool is_busy_errno(int err) { return err == EACCES || err == EPERM; }

// The resolved document, which must not be the documents folder itself.
errors::Result<fs::path> resolve_entry(const fs::path& docs_dir, std::string_view rel) {
  // Used by delete and rename, which must not act on the folder as a whole. read_doc calls
  // resolve_doc_path directly, as its regular-file test turns a folder away anyway.
  auto path = resolve_doc_path(docs_dir, rel);
  if (!path) return path;
  std::error_code ec;
  // The folder is made canonical before the comparison, so a link or ".." in docs_dir cannot make
  // the same folder look like a different one. A folder that cannot be resolved is refused as an
  // invalid path.
  const fs::path docs = fs::canonical(docs_dir, ec);
  if (ec || !paths::parent(*path) || paths::components_equal(*path, docs))
    return errors::fail(errors::workflow_doc_path_invalid(rel));
  return path;
}

// The entry `name` of the folder `parent`, opened without following a link in its place.
struct ParentAndName {
  // Owns the open descriptor, so the struct must outlive the calls that use dir.get().
  files::Fd dir;
  std::string name;
};
// Holding the folder open ties the later call to that folder, even if its path is renamed in
// between. The error is an errno value.
std::expected<ParentAndName, int> open_parent(const fs::path& path) {
  auto dir = tf::open_folder(path.parent_path().native());
  if (!dir) return std::unexpected(dir.error());
  return ParentAndName{std::move(*dir), path.filename().native()};
}

errors::CoreError metadata_error(const fs::path& path, int err) {
  return errors::io_error_errno("leyendo metadata de " + path.string(), err);
}

}  // namespace

std::string doc_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden name and not an extension: ".env" gives "", "a.tar.GZ" gives
  // "gz", and "notes." gives "" as well.
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view ext = name.substr(dot + 1);
  if (!text::valid_utf8(ext)) return {};
  return text::ascii_lowered(ext);
}

// Decides by the name alone, without opening the file. The extension arrives lower-cased, so
// "README.MD" finds "md"; a name without one, or with one in neither table, is served as binary.
std::string_view doc_mime_type(const fs::path& file) {
  struct Row {
    std::string_view ext, mime;
  };
  static constexpr Row kTable[] = {
      {"md", "text/markdown"},  {"markdown", "text/markdown"}, {"png", "image/png"},   {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},   {"gif", "image/gif"},          {"webp", "image/webp"}, {"svg", "image/svg+xml"},
      {"htm", "text/html"},     {"html", "text/html"},         {"csv", "text/csv"},    {"pdf", "application/pdf"},
      {"json", "application/json"},
  };
  static constexpr std::string_view kPlain[] = {"txt", "log", "sh",  "py",  "js",  "ts",  "ps1",  "psm1",
                                                "bat", "cmd", "sql", "yml", "yaml", "toml", "xml", "ini"};
  const std::string ext = doc_extension(file.filename().native());
  if (ext.empty()) return "application/octet-stream";
  for (const Row& r : kTable)
    if (r.ext == ext) return r.mime;
  if (std::ranges::find(kPlain, std::string_view(ext)) != std::end(kPlain)) return "text/plain";
  return "application/octet-stream";
}

// Lists the folder itself for an empty rel_dir, or one direct sub-folder. A target that cannot be
// opened gives an empty list and not an error, so a workflow without documents needs no special
// case.
errors::Result<std::vector<DocEntry>> list_docs(const fs::path& docs_dir, std::string_view rel_dir) {
  fs::path target = docs_dir;
  if (!rel_dir.empty()) {
    // One component: a name of the documents folder itself.
    if (!clean::validate_relative_path(rel_dir) || rel_dir.find_first_of("/\\") != std::string_view::npos)
      return errors::fail(errors::workflow_doc_path_invalid(rel_dir));
    target /= fs::path(rel_dir);
  }
  std::vector<DocEntry> rows;
  std::error_code ec;
  fs::directory_iterator it(target, ec);
  if (ec) return rows;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    // A failure midway ends the walk and keeps the rows gathered so far.
    if (ec) break;
    struct stat st{};
    // An entry that vanished after the folder was read is skipped.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    DocEntry row;
    row.name = text::utf8_lossy(it->path().filename().native());
    row.rel_path = rel_dir.empty() ? row.name : std::string(rel_dir) + "/" + row.name;
    const bool link = S_ISLNK(st.st_mode);
    struct stat followed{};
    // A link is shown as a folder when its target is one; a dangling link fails stat and is listed
    // as a file.
    row.is_dir = link ? ::stat(it->path().c_str(), &followed) == 0 && S_ISDIR(followed.st_mode) : S_ISDIR(st.st_mode);
    if (!row.is_dir) {
      row.extension = doc_extension(it->path().filename().native());
      // st describes the entry itself, so a link reports its own size and time, not its target's.
      row.size_bytes = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    } else {
      // A linked folder is not opened and reports 0. Files leave child_count unset, which
      // entries_json writes as null.
      row.child_count = link ? 0 : count_direct_files(it->path());
    }
    row.modified_epoch = epoch_secs(st.st_mtim);
    rows.push_back(std::move(row));
  }
  // Lower-cased names are computed once per row, not in each comparison. The sort then moves
  // indexes, and the rows are moved at the end.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) keys.emplace_back(text::to_lower(rows[i].name), i);
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
    // Folders come before files, then names compare without case: folder "z", then "A.md", then
    // "b.md". Names that differ just in case keep the order in which they were read.
    if (rows[a].is_dir != rows[b].is_dir) return rows[a].is_dir;
    return keys[a].first < keys[b].first;
  });
  std::vector<DocEntry> sorted;
  sorted.reserve(rows.size());
  for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
  return sorted;
}

std::string entries_json(const std::vector<DocEntry>& entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const DocEntry& e = entries[i];
    if (i > 0) out += ',';
    out += "{\"name\":";
    jw::append_string_lossy(out, e.name);
    out += ",\"rel_path\":";
    jw::append_string_lossy(out, e.rel_path);
    out += ",\"is_dir\":";
    jw::append_bool(out, e.is_dir);
    out += ",\"extension\":";
    jw::append_string_lossy(out, e.extension);
    out += ",\"size_bytes\":";
    jw::append_u64(out, e.size_bytes);
    out += ",\"modified_epoch\":";
    jw::append_u64(out, e.modified_epoch);
    out += ",\"child_count\":";
    if (e.child_count) jw::append_u64(out, *e.child_count);
    else out += "null";
    out += '}';
  }
  out += ']';
  return out;
}

errors::Result<DocContent> read_doc(const fs::path& docs_dir, std::string_view rel_path) {
  auto path = resolve_doc_path(docs_dir, rel_path);
  if (!path) return errors::fail(std::move(path.error()));
  struct stat st{};
  if (::stat(path->c_str(), &st) != 0) return errors::fail(metadata_error(*path, errno));
  // Checked before the open because opening a named pipe for reading would wait for a writer.
  if (!S_ISREG(st.st_mode)) return errors::fail(errors::workflow_doc_path_invalid(rel_path));
  const std::string context = "leyendo doc " + path->string();
  const auto too_large = [&] {
    return errors::fail(errors::io_error_msg(
        context, "el archivo supera el limite de " + std::to_string(kPreviewLimit / (1024 * 1024)) + " MB para preview"));
  };
  // Refuses an oversized file early, before memory is reserved for it; the check after the loop
  // covers one that grew later.
  if (static_cast<std::uint64_t>(st.st_size) > kPreviewLimit) return too_large();
  // The path is already resolved, so a link found in the last position appeared afterwards, and
  // O_NOFOLLOW makes the open fail.
  files::Fd fd(::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errors::fail(errors::io_error_errno(context, errno));
  // At most one byte past the limit: a file that grew since its size was read is refused, not cut.
  std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    // The spare byte lets a stable file end without growing the buffer: 10 bytes read into 11
    // leave room for a read that returns 0. A full buffer means the file grew, so it doubles,
    // capped at one byte past the limit.
    if (got == bytes.size()) {
      if (got > kPreviewLimit) break;
      bytes.resize(std::min<std::size_t>(bytes.size() * 2, kPreviewLimit + 1));
    }
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errors::fail(errors::io_error_errno(context, errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kPreviewLimit) return too_large();
  // Drops the unused tail, which would otherwise be encoded as zero bytes.
  bytes.resize(got);
  return DocContent{.mime = doc_mime_type(*path), .base64 = launch::base64(bytes)};
}

std::string content_json(const DocContent& content) {
  std::string out = "{\"mime\":";
  jw::append_string_lossy(out, content.mime);
  out += ",\"base64\":\"";
  // Appended without escaping, since base64 text has no quote, backslash or control character.
  out += content.base64;
  out += "\"}";
  return out;
}

// The relative path is validated before it touches the disk. The file goes to the trash and is not
// unlinked.
errors::Result<void> delete_doc(const fs::path& docs_dir, std::string_view rel_path) {
  if (!clean::validate_relative_path(rel_path)) return errors::fail(errors::workflow_doc_path_invalid(rel_path));
  const fs::path given = docs_dir / fs::path(rel_path);
  struct stat st{};
  if (::lstat(given.c_str(), &st) != 0) {
    // Already gone counts as success, so deleting twice is harmless. This must come before
    // resolve_entry, whose failure would be reported as an error.
    if (errno == ENOENT) return {};
    return errors::fail(metadata_error(given, errno));
  }
  auto path = resolve_entry(docs_dir, rel_path);
  if (!path) return errors::fail(std::move(path.error()));
  if (::lstat(path->c_str(), &st) != 0) return errors::fail(metadata_error(*path, errno));
  if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))
    return errors::fail(errors::io_error_msg("eliminando " + path->string(), kOnlyFiles));
  // A value here is the reason for the refusal; an empty result means the file was sent.
  auto refused = clean::send_to_recycle_bin(*path);
  if (!refused) return {};
  // Refused: a file that does not open for writing is in use; anything else is the trash's refusal.
  struct stat followed{};
  // If the file can no longer be reached, the busy test is skipped and the trash's own reason is
  // returned.
  if (::stat(path->c_str(), &followed) == 0)
    if (auto parent = open_parent(*path))
      if (is_busy_errno(tf::open_for_write_at(parent->dir.get(), parent->name)))
        return errors::fail(errors::WorkflowDocBusy{.path = *path});
  return errors::fail(errors::io_error_msg("enviando " + path->string() + " a la Papelera", *refused));
}

// Renames within the same folder: the new name passes the folder-name rules and is joined to the
// source's parent.
errors::Result<void> rename_doc(const fs::path& docs_dir, std::string_view rel_path, std::string_view new_name) {
  if (auto valid = repo_rename::validate_folder_name(new_name); !valid) return valid;
  auto source = resolve_entry(docs_dir, rel_path);
  if (!source) return errors::fail(std::move(source.error()));
  const fs::path target = source->parent_path() / fs::path(new_name);
  const std::string old_name = text::utf8_lossy(source->filename().native());

  struct stat src{}, dst{}, dst_followed{};
  if (::lstat(source->c_str(), &src) != 0) return errors::fail(metadata_error(*source, errno));
  // lstat also notices a dangling link under the new name, which stat alone would report as free.
  const bool target_named = ::lstat(target.c_str(), &dst) == 0;
  const bool target_reached = ::stat(target.c_str(), &dst_followed) == 0;
  // The same entry under another spelling, as a file system that ignores case answers it.
  const bool same_entry = target_named && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino;
  // "Notes.md" to "notes.md" is allowed when both names reach the same device and inode. A hard
  // link under an unrelated name shares them too, but fails the spelling test and is refused as an
  // existing destination.
  const bool case_only = old_name.size() == new_name.size() && text::ascii_iequal(old_name, new_name);
  if ((target_named || target_reached) && !(case_only && same_entry))
    return errors::fail(errors::DestExists{.path = target});
  // Renaming to the current name succeeds without touching the disk.
  if (same_entry && old_name == new_name) return {};

  auto parent = open_parent(*source);
  int err = parent ? 0 : parent.error();
  if (parent) {
    // For a change of case the target already exists as the source itself, so the no-replace
    // rename would refuse it; plain renameat is used. The fault hook is asked by hand first, and
    // an injected error skips the real call.
    if (same_entry) {
      err = tf::injected_fault(tf::Op::Rename, parent->name);
      if (err == 0 && ::renameat(parent->dir.get(), parent->name.c_str(), parent->dir.get(),
                                 std::string(new_name).c_str()) != 0)
        err = errno;
    } else {
      // Refuses in the same step if the name was taken after the checks above, so a file created
      // in between is not overwritten. That EEXIST is reported below like the early check.
      err = tf::rename_noreplace(parent->dir.get(), parent->name, parent->dir.get(), new_name);
    }
  }
  if (err == 0) return {};
  if (is_busy_errno(err)) return errors::fail(errors::WorkflowDocBusy{.path = *source});
  if (err == EEXIST) return errors::fail(errors::DestExists{.path = target});
  return errors::fail(errors::io_error_errno("renombrando " + source->string(), err));
}

}  // namespace workflows::docs
