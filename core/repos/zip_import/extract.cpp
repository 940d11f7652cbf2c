#include "core/repos/zip_import/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sched.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/files/bounded_read.h"
#include "core/files/fd.h"

namespace git_import::extract {
namespace fs = std::filesystem;

namespace {

using files::Fd;

constexpr std::size_t kChunk = 64 * 1024;

struct ArchiveCloser {
  void operator()(zip_t* z) const noexcept { zip_discard(z); }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const noexcept { zip_fclose(f); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Calls fn(component) for every non-empty component, '/' and '\' separating.
template <class Fn>
void for_each_component(std::string_view name, Fn&& fn) {
  std::size_t i = 0;
  while (i < name.size()) {
    while (i < name.size() && is_separator(name[i])) ++i;
    std::size_t start = i;
    while (i < name.size() && !is_separator(name[i])) ++i;
    if (i > start) fn(name.substr(start, i - start));
  }
}

bool has_drive(std::string_view name) {
  if (name.size() < 2 || name[1] != ':') return false;
  char c = name[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The relative path of an accepted name, "." components left out.
fs::path relative_target(std::string_view name) {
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
    if (rel.empty() || made_.contains(rel.native())) return {};
    const fs::path full = root_ / rel;
    std::error_code ec;
    fs::create_directories(full, ec);
    if (ec) return errors::fail(io_at("crear dir ", full, ec));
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
  const mode_t mode = attributes >> 16;
  return S_ISREG(mode) && (mode & S_IXUSR);
}

std::string too_many_entries(std::uint64_t count, std::uint64_t max) {
  return "el archivo tiene " + std::to_string(count) + " entradas, más que el máximo de " + std::to_string(max);
}

std::string too_large(std::uint64_t max) {
  return "el contenido descomprimido supera el máximo de " + std::to_string(max) + " bytes";
}

std::string beyond_archive(std::uint64_t max, std::uint64_t archive_size) {
  return "el contenido descomprimido supera el máximo de " + std::to_string(max) + " bytes para un archivo de " +
         std::to_string(archive_size) + " bytes";
}

std::string no_space(std::uint64_t size, std::uint64_t room) {
  return "el contenido descomprimido (" + std::to_string(size) + " bytes) no cabe en el espacio libre del destino (" +
         std::to_string(room) + " bytes)";
}

std::uint64_t clamp64(unsigned __int128 v) { return static_cast<std::uint64_t>(std::min<unsigned __int128>(v, UINT64_MAX)); }

// What may be extracted: the fixed cap; what the archive's size allows, as the ratio bounds each
// entry (so that entries sharing their data, or many small ones, cannot add up to more); and the
// target's free room.
struct Budget {
  std::uint64_t max_total;
  std::uint64_t archive_size;
  std::uint64_t by_archive;
  std::uint64_t room;

  std::optional<std::string> refuse(std::uint64_t size) const {
    if (size > max_total) return too_large(max_total);
    if (size > room) return no_space(size, room);
    if (size > by_archive) return beyond_archive(by_archive, archive_size);
    return std::nullopt;
  }
};

errors::Result<Budget> budget_for(const fs::path& target, const Limits& limits, std::uint64_t archive_size) {
  struct statvfs vfs {};
  if (::statvfs(target.c_str(), &vfs) != 0) return errors::fail(io_at("espacio libre ", target, errno));
  const auto available = static_cast<unsigned __int128>(vfs.f_bavail) * vfs.f_frsize;
  const unsigned __int128 room = available > limits.free_space_reserve ? available - limits.free_space_reserve : 0;
  const unsigned __int128 by_ratio = static_cast<unsigned __int128>(archive_size) * limits.max_ratio;
  return Budget{.max_total = limits.max_total_bytes,
                .archive_size = archive_size,
                .by_archive = clamp64(std::max<unsigned __int128>(by_ratio, limits.ratio_floor_bytes)),
                .room = clamp64(room)};
}

std::uint64_t size_of(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The archive, when it is a regular file: a FIFO or a device never holds the import.
errors::Result<files::Fd> open_archive(const fs::path& archive) {
  auto fd = files::open_regular_file(archive);
  if (!fd) return errors::fail(fd.error().io_error("abrir zip " + archive.string()));
  return std::move(*fd);
}

bool ratio_exceeded(const zip_stat_t& st, const Limits& limits) {
  if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE) || st.size <= limits.ratio_floor_bytes)
    return false;
  return static_cast<unsigned __int128>(st.comp_size) * limits.max_ratio < st.size;
}


// ---- The parallel reader of common archives ----

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) { return le16(p) | (static_cast<std::uint32_t>(le16(p + 2)) << 16); }
std::uint64_t le64(const unsigned char* p) { return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32); }

bool read_at(int fd, void* buf, std::size_t size, std::uint64_t offset) {
  auto* out = static_cast<char*>(buf);
  while (size > 0) {
    const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// One entry of the central directory, as much of it as the extraction needs.
struct IndexEntry {
  std::uint64_t local_offset = 0;
  std::uint64_t comp_size = 0;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  std::uint32_t rel_at = 0;  // the relative path, "/"-joined, in Index::paths
  std::uint32_t rel_size = 0;
  bool deflated = false;
  bool executable = false;
  bool folder = false;
  bool skip = false;  // a file entry that a later one of the same path replaces
};

struct Index {
  std::vector<IndexEntry> entries;
  std::string paths;
  std::string_view rel(const IndexEntry& e) const { return std::string_view(paths).substr(e.rel_at, e.rel_size); }
};

// Where the central directory lies and how many entries it holds; nullopt when the end records
// are not the plain single-disk kind, or when the tail holds more than one end record (one may
// hide in another's comment: which one counts is libzip's choice).
struct Directory {
  std::uint64_t offset = 0, size = 0, count = 0;
};

std::optional<Directory> find_directory(int fd, std::uint64_t file_size) {
  // As much of the tail as libzip looks at: the longest comment, the end record and the zip64 locator.
  const std::uint64_t tail = std::min<std::uint64_t>(file_size, 0xFFFF + 22 + 20);
  std::vector<unsigned char> buf(tail);
  if (tail < 22 || !read_at(fd, buf.data(), buf.size(), file_size - tail)) return std::nullopt;
  std::size_t signatures = 0;
  for (std::size_t at = 0; at + 4 <= tail; ++at)
    if (buf[at] == 0x50 && le32(buf.data() + at) == kEndSignature) ++signatures;
  if (signatures != 1) return std::nullopt;
  for (std::size_t at = tail - 22 + 1; at-- > 0;) {
    const unsigned char* p = buf.data() + at;
    if (le32(p) != kEndSignature || at + 22 + le16(p + 20) != tail) continue;
    const std::uint64_t end_at = file_size - tail + at;
    if (le16(p + 4) != 0 || le16(p + 6) != 0 || le16(p + 8) != le16(p + 10)) return std::nullopt;
    Directory d{le32(p + 16), le32(p + 12), le16(p + 10)};
    const bool wide = d.count == 0xFFFF || d.size == kMax32 || d.offset == kMax32;
    if (!wide) {
      if (d.offset + d.size != end_at) return std::nullopt;
      return d;
    }
    unsigned char loc[20], end64[56];
    if (end_at < 20 || !read_at(fd, loc, sizeof loc, end_at - 20) || le32(loc) != kEnd64LocatorSignature ||
        le32(loc + 4) != 0 || le32(loc + 16) != 1)
      return std::nullopt;
    const std::uint64_t end64_at = le64(loc + 8);
    if (end64_at + 56 > end_at || !read_at(fd, end64, sizeof end64, end64_at) || le32(end64) != kEnd64Signature ||
        le32(end64 + 16) != 0 || le32(end64 + 20) != 0 || le64(end64 + 24) != le64(end64 + 32))
      return std::nullopt;
    d = Directory{le64(end64 + 48), le64(end64 + 40), le64(end64 + 32)};
    if (d.offset > end64_at || d.size != end64_at - d.offset) return std::nullopt;
    return d;
  }
  return std::nullopt;
}

// The central directory read through a small window, one record after the other.
class CentralReader {
 public:
  CentralReader(int fd, std::uint64_t offset, std::uint64_t size) : fd_(fd), offset_(offset), left_(size) {}

  // The next `n` bytes, kept until consume(); nullptr past the directory's end or on a read failure.
  const unsigned char* next(std::size_t n) {
    if (end_ - begin_ < n) {
      if (n - (end_ - begin_) > left_) return nullptr;
      buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(begin_));
      end_ -= begin_;
      begin_ = 0;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, std::max(n, kChunk) - end_ + kChunk / 2));
      buf_.resize(end_ + want);
      if (!read_at(fd_, buf_.data() + end_, want, offset_)) return nullptr;
      offset_ += want;
      left_ -= want;
      end_ += want;
      if (end_ - begin_ < n) return nullptr;
    }
    return buf_.data() + begin_;
  }
  void consume(std::size_t n) { begin_ += n; }

 private:
  int fd_;
  std::uint64_t offset_, left_;
  std::vector<unsigned char> buf_;
  std::size_t begin_ = 0, end_ = 0;
};

// The central directory as read in order: the index, a refusal, or nothing when the archive is
// left to the one-by-one extraction.
struct IndexRead {
  std::optional<Index> index;
  std::optional<std::string> refusal;
  std::optional<std::uint64_t> records;  // the directory's records, when it could be walked whole
};

// Where an entry lies in the archive: at least its local header, its name and its stored data,
// however long its local extra field is.
struct Span {
  std::uint64_t begin = 0, end = 0;
  std::uint32_t name_at = 0, name_size = 0;  // in the walk's name text
  std::uint64_t record = 0;                  // the entry's place in the directory
};

// Entries whose data overlap: one stored stream would be extracted more than once.
std::optional<std::string> overlapping(std::vector<Span> spans, std::string_view names) {
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.record < b.record;
  });
  for (std::size_t i = 0; i + 1 < spans.size(); ++i) {
    if (spans[i].end <= spans[i + 1].begin) continue;
    const bool in_order = spans[i].record < spans[i + 1].record;
    const Span& a = in_order ? spans[i] : spans[i + 1];
    const Span& b = in_order ? spans[i + 1] : spans[i];
    return "entradas del zip con datos solapados: " + std::string(names.substr(a.name_at, a.name_size)) + " y " +
           std::string(names.substr(b.name_at, b.name_size));
  }
  return std::nullopt;
}

// The central directory walked to its recorded size, with every check the one-by-one extraction
// makes before it writes. Overlapping entries are refused even when the rest is left to the
// one-by-one extraction; a record count other than the end record's leaves it all there (libzip
// reads the archives whose count was kept modulo 65,536, and refuses the others).
IndexRead read_index(int fd, const Limits& limits, const Budget& budget) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  const auto dir = find_directory(fd, file_size);
  if (!dir) return {};
  CentralReader cd(fd, dir->offset, dir->size);

  Index index;
  index.entries.reserve(std::min<std::uint64_t>(std::min(dir->count, limits.max_entries), dir->size / 46));
  std::vector<Span> spans;
  std::string names;
  bool leave = false;  // something only the one-by-one extraction handles
  std::uint64_t declared = 0;
  for (std::uint64_t walked = dir->size; walked > 0;) {
    if (spans.size() >= limits.max_entries) return {};
    const unsigned char* h = cd.next(46);
    if (!h || le32(h) != kCentralSignature) return {};
    const std::size_t name_len = le16(h + 28), extra_len = le16(h + 30), comment_len = le16(h + 32);
    const std::size_t record = 46 + name_len + extra_len + comment_len;
    if (record > walked) return {};
    h = cd.next(record);
    if (!h) return {};
    walked -= record;
    const std::uint16_t flags = le16(h + 8), method = le16(h + 10);
    if ((flags & 0x0041) != 0 || (method != 0 && method != 8)) leave = true;  // encrypted, or another method
    IndexEntry e;
    e.deflated = method == 8;
    e.crc = le32(h + 16);
    e.comp_size = le32(h + 20);
    e.size = le32(h + 24);
    e.local_offset = le32(h + 42);
    const std::string_view name(reinterpret_cast<const char*>(h + 46), name_len);
    // Only ASCII names: libzip converts others from the code page or takes an extra field's name.
    for (unsigned char c : name)
      if (c == 0 || c >= 0x80) leave = true;
    const unsigned char* extra = h + 46 + name_len;
    for (std::size_t x = 0; x + 4 <= extra_len;) {
      const std::uint16_t id = le16(extra + x), len = le16(extra + x + 2);
      if (x + 4 + len > extra_len) return {};
      if (id == 0x7075) leave = true;
      if (id == 0x0001) {
        const unsigned char* f = extra + x + 4;
        std::size_t left = len;
        for (std::uint64_t* field : {&e.size, &e.comp_size, &e.local_offset}) {
          if (*field != kMax32) continue;
          if (left < 8) return {};
          *field = le64(f);
          f += 8;
          left -= 8;
        }
      }
      x += 4 + len;
    }
    cd.consume(record);
    if (e.size == kMax32 || e.comp_size == kMax32 || e.local_offset == kMax32 || le16(h + 34) != 0) return {};
    if (e.local_offset >= dir->offset || e.comp_size > dir->offset - e.local_offset) return {};
    if (names.size() > UINT32_MAX / 2) return {};
    spans.push_back({.begin = e.local_offset, .end = e.local_offset + 30 + name_len + e.comp_size,
                     .name_at = static_cast<std::uint32_t>(names.size()), .name_size = static_cast<std::uint32_t>(name_len),
                     .record = spans.size()});
    names += name;
    if (leave) continue;
    if (!e.deflated && e.comp_size != e.size) {
      leave = true;
      continue;
    }
    // As the one-by-one extraction: the ratio, the declared total against the budget, the name.
    if (e.size > limits.ratio_floor_bytes && static_cast<unsigned __int128>(e.comp_size) * limits.max_ratio < e.size)
      leave = true;
    declared += e.size;
    if (declared < e.size || budget.refuse(declared)) leave = true;
    if (check_entry_name(name) != NameCheck::Ok) leave = true;
    if (leave) continue;
    const std::uint8_t opsys = le16(h + 4) >> 8;
    const mode_t mode = le32(h + 38) >> 16;
    e.executable = opsys == ZIP_OPSYS_UNIX && S_ISREG(mode) && (mode & S_IXUSR);
    e.folder = !name.empty() && is_separator(name.back());
    e.rel_at = static_cast<std::uint32_t>(index.paths.size());
    for_each_component(name, [&](std::string_view part) {
      if (part == ".") return;
      if (index.paths.size() > e.rel_at) index.paths += '/';
      index.paths += part;
    });
    e.rel_size = static_cast<std::uint32_t>(index.paths.size() - e.rel_at);
    if ((e.rel_size == 0 && !e.folder) || index.paths.size() > UINT32_MAX / 2) {
      leave = true;
      continue;
    }
    index.entries.push_back(e);
  }
  const std::uint64_t records = spans.size();
  if (auto refusal = overlapping(std::move(spans), names)) return {.index = std::nullopt, .refusal = std::move(refusal)};
  if (leave || records != dir->count) return {.index = std::nullopt, .refusal = std::nullopt, .records = records};

  // Entries of one path: a later file replaces an earlier one of the same mode; any other clash is
  // left to the one-by-one extraction, which meets it in order.
  std::vector<std::uint32_t> order(index.entries.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return index.rel(index.entries[a]) < index.rel(index.entries[b]);
  });
  for (std::size_t i = 0; i + 1 < order.size(); ++i) {
    IndexEntry& a = index.entries[order[i]];
    const IndexEntry& b = index.entries[order[i + 1]];
    if (index.rel(a) != index.rel(b)) continue;
    if (a.folder != b.folder || (!a.folder && a.executable != b.executable)) return {};
    a.skip = true;
  }
  return {.index = std::move(index), .refusal = std::nullopt, .records = records};
}

// One thread's share of the extraction: its own buffers, inflater and folder memory.
class Worker {
 public:
  Worker(int fd, const fs::path& target, const Index& index) : fd_(fd), target_(target), index_(index), folders_(target) {
    in_.resize(kChunk);
    out_.resize(kChunk);
  }
  ~Worker() {
    if (inflating_) inflateEnd(&z_);
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  bool extract(const IndexEntry& e) {
    if (e.skip) return true;
    const fs::path rel(std::string(index_.rel(e)));
    if (e.folder) return static_cast<bool>(folders_.make(rel));
    if (!folders_.make(rel.parent_path())) return false;
    unsigned char local[30];
    if (!read_at(fd_, local, sizeof local, e.local_offset) || le32(local) != kLocalSignature) return false;
    std::uint64_t data_at = e.local_offset + 30 + le16(local + 26) + le16(local + 28);
    const fs::path path = target_ / rel;
    Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, e.executable ? 0777 : 0666));
    if (out.get() < 0) return false;
    std::uint64_t left = e.comp_size, written = 0;
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    auto put = [&](const char* data, std::size_t n) {
      written += n;
      if (written > e.size) return false;
      crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(n)));
      int err = 0;
      return write_all(out.get(), data, n, err);
    };
    if (e.deflated && !reset_inflater()) return false;
    bool ended = !e.deflated;
    while (left > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, in_.size()));
      if (!read_at(fd_, in_.data(), n, data_at)) return false;
      data_at += n;
      left -= n;
      if (!e.deflated) {
        if (!put(in_.data(), n)) return false;
        continue;
      }
      if (ended) return false;  // compressed bytes after the end of the stream
      z_.next_in = reinterpret_cast<Bytef*>(in_.data());
      z_.avail_in = static_cast<uInt>(n);
      while (z_.avail_in > 0 && !ended) {
        z_.next_out = reinterpret_cast<Bytef*>(out_.data());
        z_.avail_out = static_cast<uInt>(out_.size());
        const int rc = inflate(&z_, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) return false;
        if (!put(out_.data(), out_.size() - z_.avail_out)) return false;
        ended = rc == Z_STREAM_END;
        if (rc == Z_OK && z_.avail_out != 0 && z_.avail_in == 0) break;
      }
      if (ended && (z_.avail_in != 0 || left != 0)) return false;
    }
    if (!ended || written != e.size || crc != e.crc) return false;
    return ::close(out.release()) == 0;
  }

 private:
  bool reset_inflater() {
    if (inflating_) return inflateReset(&z_) == Z_OK;
    std::memset(&z_, 0, sizeof z_);
    inflating_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK;
    return inflating_;
  }

  int fd_;
  const fs::path& target_;
  const Index& index_;
  FolderMaker folders_;
  std::vector<char> in_, out_;
  z_stream z_{};
  bool inflating_ = false;
};

unsigned worker_count(std::size_t entries) {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cpus = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  const std::size_t by_size = entries / 256 + 1;
  return static_cast<unsigned>(std::clamp<std::size_t>(std::min<std::size_t>(by_size, static_cast<std::size_t>(cpus)), 1, 4));
}

// Entries handed out in runs of this many, in directory order, so that a thread mostly fills
// folders of its own.
constexpr std::size_t kBatch = 32;

// Empties the folder after a parallel extraction that gave up: what it wrote goes, links included
// (never followed), the folder stays.
void empty_folder(const fs::path& target) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(target, ec))) return;
  for (fs::directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code rm;
    fs::remove_all(it->path(), rm);
  }
}

struct Parallel {
  bool done = false;                     // every entry written
  std::optional<std::uint64_t> records;  // the directory's records, when it was walked whole
};

// Done when every entry is written; else the target is emptied, nothing written beyond the caps.
// An error for overlapping entries, before anything is written.
errors::Result<Parallel> extract_in_parallel(int fd, const fs::path& archive, const fs::path& target, const Limits& limits) {
  {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return Parallel{};
  }
  auto budget = budget_for(target, limits, size_of(fd));
  if (!budget) return Parallel{};
  const IndexRead read = read_index(fd, limits, *budget);
  if (read.refusal) return errors::fail(invalid(archive, *read.refusal));
  if (!read.index) return Parallel{.done = false, .records = read.records};
  const Index* index = &*read.index;

  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto run = [&] {
    Worker worker(fd, target, *index);
    for (;;) {
      const std::size_t from = next.fetch_add(kBatch);
      if (from >= index->entries.size() || failed.load(std::memory_order_relaxed)) return;
      const std::size_t to = std::min(from + kBatch, index->entries.size());
      for (std::size_t i = from; i < to; ++i)
        if (!worker.extract(index->entries[i])) {
          failed = true;
          return;
        }
    }
  };
  const unsigned workers = worker_count(index->entries.size());
  {
    std::vector<std::jthread> threads;
    for (unsigned i = 1; i < workers; ++i) threads.emplace_back(run);
    run();
  }
  if (failed) empty_folder(target);
  return Parallel{.done = !failed, .records = read.records};
}

}  // namespace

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
  // The common archive goes over a few threads; anything else, or any trouble there, is read
  // below one entry at a time into the emptied folder, as if the first attempt had not been made.
  auto opened = open_archive(archive);
  if (!opened) return errors::fail(std::move(opened.error()));
  Fd fd = std::move(*opened);
  auto parallel = extract_in_parallel(fd.get(), archive, target, limits);
  if (!parallel) return errors::fail(std::move(parallel.error()));
  if (parallel->done) return {};
  const std::uint64_t archive_size = size_of(fd.get());
  int zip_code = 0;
  Archive za(zip_fdopen(fd.get(), ZIP_RDONLY, &zip_code));
  if (!za) {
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
  if (count > limits.max_entries) return errors::fail(invalid(archive, too_many_entries(count, limits.max_entries)));
  // libzip believes a count that falls a few short of the records: the rest would be dropped.
  if (parallel->records && *parallel->records != count)
    return errors::fail(invalid(archive, "el directorio central tiene " + std::to_string(*parallel->records) +
                                             " entradas y el archivo dice tener " + std::to_string(count)));
  auto budget = budget_for(target, limits, archive_size);
  if (!budget) return errors::fail(std::move(budget.error()));
  // Declared sizes give an early refusal; the bytes actually written are checked against them
  // below, since libzip hands out whatever the compressed data expands to.
  std::uint64_t declared = 0;
  for (zip_uint64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), i, 0, &st) != 0) continue;
    if (ratio_exceeded(st, limits)) {
      const std::string name = st.name ? st.name : "";
      return errors::fail(invalid(archive, "entrada con proporción de compresión excesiva: " + name));
    }
    if (st.valid & ZIP_STAT_SIZE) {
      declared += st.size;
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
    if (!name.empty() && is_separator(name.back())) {
      if (auto made = folders.make(rel); !made) return made;
      continue;
    }

    zip_stat_t st;
    zip_stat_init(&st);
    const std::uint64_t entry_declared =
        zip_stat_index(za.get(), i, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) ? st.size : UINT64_MAX;
    const fs::path path = target / rel;
    if (auto made = folders.make(rel.parent_path()); !made) return made;
    const mode_t mode = executable_entry(za.get(), i) ? 0777 : 0666;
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
      written += static_cast<std::uint64_t>(n);
      if (auto refused = budget->refuse(written)) return errors::fail(invalid(archive, std::move(*refused)));
      int err = 0;
      if (!write_all(out.get(), buffer.data(), static_cast<std::size_t>(n), err))
        return errors::fail(io_at("escribir ", path, err));
    }
    if (::close(out.release()) != 0) return errors::fail(io_at("escribir ", path, errno));
  }
  return {};
}

}  // namespace git_import::extract
