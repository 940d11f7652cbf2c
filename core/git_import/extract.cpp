/*
 * Unpacks a zip into a folder and gives up on the whole archive at the first problem.
 * extract_archive makes two passes: the first adds up declared sizes before an entry is written,
 * the second checks each name and writes the entry in chunks. Both passes measure their totals
 * against the same Budget, taken once from the limits and the free space. A failure in the second
 * pass leaves the files written so far in the target, so the caller has to deal with a partly
 * filled folder.
 */
#include "core/git_import/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/files/fd.h"

namespace git_import::extract {
namespace fs = std::filesystem;

namespace {

using files::Fd;

// Bytes asked for in one read. The limits are checked after each read and before the write, so at
// most one chunk is expanded in vain.
constexpr std::size_t kChunk = 64 * 1024;

struct ArchiveCloser {
  // Closes without writing anything back, which suits an archive opened only for reading.
  void operator()(zip_t* z) const noexcept { zip_discard(z); }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const noexcept { zip_fclose(f); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// Backslashes count too, so "a\..\b" is judged exactly like "a/../b" instead of passing as one odd
// file name.
bool is_separator(char c) { return c == '/' || c == '\\'; }

// Calls fn(component) for every non-empty component, '/' and '\' separating.
template <class Fn>
void for_each_component(std::string_view name, Fn&& fn) {
  std::size_t i = 0;
  // Runs of separators, also at the ends, give no empty component: "a//b/" yields "a" and "b".
  while (i < name.size()) {
    while (i < name.size() && is_separator(name[i])) ++i;
    std::size_t start = i;
    while (i < name.size() && !is_separator(name[i])) ++i;
    if (i > start) fn(name.substr(start, i - start));
  }
}

// "C:x" and "c:/x" have a drive; "ab:c" and "1:x" do not.
bool has_drive(std::string_view name) {
  if (name.size() < 2 || name[1] != ':') return false;
  char c = name[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The relative path of an accepted name, "." components left out.
fs::path relative_target(std::string_view name) {
  // Relies on check_entry_name having accepted the name, since it would copy ".." as it stands.
  // "./a\b" gives "a/b", and "./" gives an empty path.
  fs::path rel;
  for_each_component(name, [&](std::string_view part) {
    if (part != ".") rel /= fs::path(std::string(part));
  });
  return rel;
}

errors::CoreError invalid(const fs::path& archive, std::string cause) {
  return errors::ImportZipInvalid{.path = archive, .cause = std::move(cause)};
}

errors::CoreError io_at(std::string_view prefix, const fs::path& path, int errnum) {
  return errors::io_error_errno(std::string(prefix) + path.string(), errnum);
}

errors::CoreError io_at(std::string_view prefix, const fs::path& path, const std::error_code& ec) {
  return errors::io_error_owned(std::string(prefix) + path.string(), ec);
}

// A write may take fewer bytes than asked: if 60 of 100 go out, the next round starts at byte 60
// with 40 left. err is set only when the answer is false.
bool write_all(int fd, const char* data, std::size_t size, int& err) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Creates folders below `root`, remembering the relative ones already made so that a folder with
// many files costs one creation.
class FolderMaker {
 public:
  explicit FolderMaker(fs::path root) : root_(std::move(root)) {}

  errors::Result<void> make(const fs::path& rel) {
    // An empty path means the root itself, which extract_archive creates before it uses this
    // class.
    if (rel.empty() || made_.contains(rel.native())) return {};
    const fs::path full = root_ / rel;
    std::error_code ec;
    fs::create_directories(full, ec);
    if (ec) return errors::fail(io_at("crear dir ", full, ec));
    // Records the folder and its parents, stopping at the first one already known, because a known
    // folder's parents are known too. "a/b/c" adds three paths; "a/b/d" after it adds only itself.
    for (fs::path p = rel; !p.empty() && made_.insert(p.native()).second; p = p.parent_path()) {
    }
    return {};
  }

 private:
  fs::path root_;
  std::unordered_set<std::string> made_;
};

bool executable_entry(zip_t* za, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return false;
  if (opsys != ZIP_OPSYS_UNIX) return false;
  // Unix archivers keep the mode in the upper 16 bits, so 0100755 there is a regular file its
  // owner may run. Other systems use the field differently, hence the check of opsys first.
  const mode_t mode = attributes >> 16;
  return S_ISREG(mode) && (mode & S_IXUSR);
}

std::string too_many_entries(std::uint64_t count, std::uint64_t max) {
  return "el archivo tiene " + std::to_string(count) + " entradas, más que el máximo de " + std::to_string(max);
}

std::string too_large(std::uint64_t max) {
  return "el contenido descomprimido supera el máximo de " + std::to_string(max) + " bytes";
}

std::string no_space(std::uint64_t size, std::uint64_t room) {
  return "el contenido descomprimido (" + std::to_string(size) + " bytes) no cabe en el espacio libre del destino (" +
         std::to_string(room) + " bytes)";
}

// What may be extracted: the fixed cap, or less when the target's file system has less room.
struct Budget {
  std::uint64_t max_total;
  std::uint64_t room;

  // A size equal to a limit still passes. The fixed cap is tested first, so it is the reason given
  // when both limits are exceeded.
  std::optional<std::string> refuse(std::uint64_t size) const {
    if (size > max_total) return too_large(max_total);
    if (size > room) return no_space(size, room);
    return std::nullopt;
  }
};

// statvfs needs an existing path, so the target folder must be created before this call.
errors::Result<Budget> budget_for(const fs::path& target, const Limits& limits) {
  struct statvfs vfs {};
  if (::statvfs(target.c_str(), &vfs) != 0) return errors::fail(io_at("espacio libre ", target, errno));
  // Blocks times block size may not fit in 64 bits, so the product is formed in 128 and cut down
  // only at the end.
  const auto available = static_cast<unsigned __int128>(vfs.f_bavail) * vfs.f_frsize;
  // A reserve larger than the free space gives a room of 0 instead of wrapping to a huge number:
  // 300 free with a reserve of 500 leaves nothing.
  const unsigned __int128 room = available > limits.free_space_reserve ? available - limits.free_space_reserve : 0;
  return Budget{.max_total = limits.max_total_bytes,
                .room = static_cast<std::uint64_t>(std::min<unsigned __int128>(room, UINT64_MAX))};
}

bool ratio_exceeded(const zip_stat_t& st, const Limits& limits) {
  // Without both sizes there is no ratio to judge, and entries up to the floor are exempt, since
  // small repetitive files compress very well.
  if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE) || st.size <= limits.ratio_floor_bytes)
    return false;
  // Multiplying avoids both rounding and division by zero. With a ratio of 100 and 1,000
  // compressed bytes, 100,000 passes and 100,001 is refused; a compressed size of 0 is refused for
  // anything above the floor.
  return static_cast<unsigned __int128>(st.comp_size) * limits.max_ratio < st.size;
}

}  // namespace

// Unsafe outranks Escapes. A name with ".." is refused even when it would stay inside the target,
// and an empty name passes because it has no component.
NameCheck check_entry_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return NameCheck::Unsafe;
  if (!name.empty() && is_separator(name.front())) return NameCheck::Unsafe;
  if (has_drive(name)) return NameCheck::Unsafe;
  std::size_t depth = 0;
  bool climbs_above = false;
  bool has_parent = false;
  for_each_component(name, [&](std::string_view part) {
    if (part == ".") return;
    if (part == "..") {
      has_parent = true;
      // "a/../b" goes through depths 1, 0, 1 and is Escapes; "a/../../b" meets its second ".." at
      // depth 0 and is Unsafe.
      if (depth == 0) climbs_above = true;
      else --depth;
      return;
    }
    ++depth;
  });
  if (climbs_above) return NameCheck::Unsafe;
  if (has_parent) return NameCheck::Escapes;
  return NameCheck::Ok;
}

errors::Result<void> extract_archive(const fs::path& archive, const fs::path& target, const Limits& limits) {
  Fd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errors::fail(io_at("abrir zip ", archive, errno));
  int zip_code = 0;
  // zip_fdopen takes over the descriptor only when it succeeds, so fd keeps it until the check
  // below has passed.
  Archive za(zip_fdopen(fd.get(), ZIP_RDONLY, &zip_code));
  if (!za) {
    // There is no archive to ask for its message, so the bare code is turned into text through a
    // temporary zip_error_t.
    zip_error_t error;
    zip_error_init_with_code(&error, zip_code);
    std::string cause = zip_error_strerror(&error);
    zip_error_fini(&error);
    return errors::fail(invalid(archive, std::move(cause)));
  }
  fd.release();  // owned by the archive now

  {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return errors::fail(io_at("crear staging ", target, ec));
  }

  const zip_int64_t signed_count = zip_get_num_entries(za.get(), 0);
  const zip_uint64_t count = signed_count < 0 ? 0 : static_cast<zip_uint64_t>(signed_count);
  // Checked before the loops, so the work done per entry is bounded as well.
  if (count > limits.max_entries) return errors::fail(invalid(archive, too_many_entries(count, limits.max_entries)));
  auto budget = budget_for(target, limits);
  if (!budget) return errors::fail(std::move(budget.error()));
  // Declared sizes give an early refusal; the bytes actually written are checked against them
  // below, since libzip hands out whatever the compressed data expands to.
  std::uint64_t declared = 0;
  for (zip_uint64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    // An entry whose data cannot be read is left out of the sum; the second pass then bounds it by
    // the bytes it really writes.
    if (zip_stat_index(za.get(), i, 0, &st) != 0) continue;
    if (ratio_exceeded(st, limits)) {
      const std::string name = st.name ? st.name : "";
      return errors::fail(invalid(archive, "entrada con proporción de compresión excesiva: " + name));
    }
    if (st.valid & ZIP_STAT_SIZE) {
      declared += st.size;
      // A sum smaller than what was just added has wrapped: UINT64_MAX plus 2 gives 1. Pinning it
      // to the maximum stops forged sizes from slipping under the limits.
      if (declared < st.size) declared = UINT64_MAX;
      if (auto refused = budget->refuse(declared)) return errors::fail(invalid(archive, std::move(*refused)));
    }
  }

  FolderMaker folders(target);
  std::vector<char> buffer(kChunk);
  std::uint64_t written = 0;
  for (zip_uint64_t i = 0; i < count; ++i) {
    Entry entry(zip_fopen_index(za.get(), i, 0));
    if (!entry) return errors::fail(invalid(archive, zip_strerror(za.get())));
    const char* raw_name = zip_get_name(za.get(), i, 0);
    if (!raw_name) return errors::fail(invalid(archive, zip_strerror(za.get())));
    const std::string_view name(raw_name);

    switch (check_entry_name(name)) {
      case NameCheck::Unsafe:
        return errors::fail(invalid(archive, "entrada con ruta insegura: " + std::string(name)));
      case NameCheck::Escapes:
        return errors::fail(invalid(archive, "entrada escapa del destino: " + std::string(name)));
      case NameCheck::Ok:
        break;
    }
    const fs::path rel = relative_target(name);
    // A trailing separator is what marks a folder entry; it has no bytes to write.
    if (!name.empty() && is_separator(name.back())) {
      if (auto made = folders.make(rel); !made) return made;
      continue;
    }

    zip_stat_t st;
    zip_stat_init(&st);
    // With no declared size the entry's own limit becomes UINT64_MAX, which leaves only the budget
    // to stop it.
    const std::uint64_t entry_declared =
        zip_stat_index(za.get(), i, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) ? st.size : UINT64_MAX;
    const fs::path path = target / rel;
    // An archive may list "a/b.txt" without an entry for "a/", so the parent is made here as well.
    if (auto made = folders.make(rel.parent_path()); !made) return made;
    // The umask trims both modes. A symbolic link entry is not a regular file to executable_entry,
    // so it gets 0666 and is written as a plain file holding the link's text.
    const mode_t mode = executable_entry(za.get(), i) ? 0777 : 0666;
    // O_NOFOLLOW refuses a link already standing at the file's own name. O_TRUNC means that of two
    // entries with the same name the later one wins.
    Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
    if (out.get() < 0) return errors::fail(io_at("crear archivo ", path, errno));
    std::uint64_t entry_written = 0;
    for (;;) {
      const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
      if (n < 0)
        return errors::fail(errors::io_error_msg("leer entrada del zip " + std::string(name), zip_file_strerror(entry.get())));
      if (n == 0) break;
      entry_written += static_cast<std::uint64_t>(n);
      if (entry_written > entry_declared)
        return errors::fail(invalid(archive, "entrada mayor que su tamaño declarado: " + std::string(name)));
      // Counts across all entries, unlike entry_written, which starts again at 0 for each.
      written += static_cast<std::uint64_t>(n);
      if (auto refused = budget->refuse(written)) return errors::fail(invalid(archive, std::move(*refused)));
      int err = 0;
      if (!write_all(out.get(), buffer.data(), static_cast<std::size_t>(n), err))
        return errors::fail(io_at("escribir ", path, err));
    }
    // Closed by hand because close may report a delayed write error. release comes first, so that
    // the descriptor is not closed a second time when out goes away.
    if (::close(out.release()) != 0) return errors::fail(io_at("escribir ", path, errno));
  }
  return {};
}

}  // namespace git_import::extract
