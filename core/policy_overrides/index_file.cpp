#include "core/policy_overrides/index_file.h"

#include <cstring>
#include <string>

#include "core/files/whole_file.h"

namespace policy_overrides {

namespace {

constexpr std::size_t kHashSize = 20;  // SHA-1: libgit2 opens no other repository
constexpr std::size_t kStatSize = 40;  // ctime, mtime, dev, ino, mode, uid, gid, size
constexpr std::size_t kFixedSize = kStatSize + kHashSize + 2;
constexpr std::uint16_t kAssumeValid = 0x8000, kExtended = 0x4000, kNameMask = 0x0fff;
constexpr std::uint16_t kSkipWorktree = 0x4000, kIntentToAdd = 0x2000;
constexpr std::uint32_t kTypeMask = 0170000, kDirectory = 0040000;

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint16_t be16(const unsigned char* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// git's offset varint of version 4 (each continuation adds one before shifting).
bool varint(const unsigned char*& p, const unsigned char* end, std::size_t& out) {
  if (p >= end) return false;
  unsigned char c = *p++;
  std::uint64_t value = c & 127;
  while (c & 128) {
    if (p >= end || value >= (std::uint64_t{1} << 56)) return false;
    c = *p++;
    value = ((value + 1) << 7) | (c & 127);
  }
  out = static_cast<std::size_t>(value);
  return true;
}

}  // namespace

bool read_index_file(const std::filesystem::path& file, const std::function<void(const IndexFileEntry&)>& each) {
  auto bytes = files::read_whole(file);
  if (!bytes) return bytes.error() == std::errc::no_such_file_or_directory;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes->data());
  if (bytes->size() < 12 + kHashSize || std::memcmp(data, "DIRC", 4) != 0) return false;
  const unsigned char* const end = data + bytes->size() - kHashSize;
  const std::uint32_t version = be32(data + 4), count = be32(data + 8);
  if (version < 2 || version > 4) return false;

  const unsigned char* p = data + 12;
  std::string path;  // version 4 names each path by what it keeps of the one before
  for (std::uint32_t i = 0; i < count; ++i) {
    const unsigned char* const start = p;
    if (static_cast<std::size_t>(end - p) < kFixedSize) return false;
    IndexFileEntry e;
    e.mode = be32(p + 24);
    std::memcpy(e.id.data(), p + kStatSize, kHashSize);
    const std::uint16_t flags = be16(p + kStatSize + kHashSize);
    p += kFixedSize;
    std::uint16_t extended = 0;
    if (flags & kExtended) {
      if (version < 3 || end - p < 2) return false;
      extended = be16(p);
      p += 2;
    }
    if (version == 4) {
      std::size_t drop = 0;
      if (!varint(p, end, drop) || drop > path.size()) return false;
      path.resize(path.size() - drop);
    } else {
      path.clear();
    }
    const auto* nul = static_cast<const unsigned char*>(std::memchr(p, 0, static_cast<std::size_t>(end - p)));
    if (!nul) return false;
    path.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(nul - p));
    p = nul + 1;
    if (version != 4) {
      // Entries are padded with NULs to a multiple of eight bytes.
      const auto used = static_cast<std::size_t>(p - start);
      const std::size_t padded = (used + 7) & ~std::size_t{7};
      if (static_cast<std::size_t>(end - start) < padded) return false;
      p = start + padded;
    }
    // The flags hold the whole name's length, or the mask when it is longer.
    const std::size_t name_length = flags & kNameMask;
    if (path.empty() || (name_length != kNameMask && name_length != path.size())) return false;
    if ((e.mode & kTypeMask) == kDirectory) return false;
    e.path = path;
    e.stage = (flags >> 12) & 3;
    e.assume_valid = (flags & kAssumeValid) != 0;
    e.skip_worktree = (extended & kSkipWorktree) != 0;
    e.intent_to_add = (extended & kIntentToAdd) != 0;
    each(e);
  }
  // Extensions: a signature whose first letter is not upper case is one git must understand.
  while (p < end) {
    if (end - p < 8) return false;
    if (!(p[0] >= 'A' && p[0] <= 'Z')) return false;
    const std::uint32_t size = be32(p + 4);
    p += 8;
    if (static_cast<std::size_t>(end - p) < size) return false;
    p += size;
  }
  return true;
}

}  // namespace policy_overrides
