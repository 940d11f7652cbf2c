/*
 * Builds a zip archive in memory and writes it in one go. write_zip() grows two buffers in step,
 * one with local headers and entry data, one with the central directory that points back into the
 * first, then appends the end record. Names and declared sizes go in unchecked, while checksums
 * and stored sizes come from the real bytes. tree_entries() turns a folder on disk into an entry
 * list that write_zip() accepts.
 */
#include "tests/support/zip_writer.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>

#include "tests/support/test_env.h"

namespace test {
namespace fs = std::filesystem;

namespace {

std::uint32_t crc32(const std::string& data) {
  // Built once, on the first call; each slot holds the effect of eight shift steps on one byte
  // value, so the loop below handles a byte per lookup.
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  // The final inversion undoes the starting value when there is no data, so an empty entry, such
  // as a folder, gets checksum 0.
  return c ^ 0xFFFFFFFFu;
}

void u16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
// Low half first gives little-endian order whatever the host: 0x04034b50 becomes the bytes 50 4b
// 03 04.
void u32(std::string& out, std::uint32_t v) {
  u16(out, v & 0xFFFF);
  u16(out, v >> 16);
}

// Raw deflate data, as zip entries hold it.
std::string deflated(const std::string& data) {
  z_stream z{};
  // Negative window bits make zlib leave out its own header and trailer, which a zip entry must
  // not contain.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // deflateBound() gives the worst-case size for this stream, so a single deflate() call with
  // Z_FINISH can complete it.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  // Checked after deflateEnd() so that zlib's memory is released before the throw.
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

}  // namespace

void write_zip(const fs::path& archive, const std::vector<ZipEntry>& entries) {
  std::string body;
  std::string central;
  for (const ZipEntry& e : entries) {
    // Taken before this entry's header is appended; the central record stores it so readers can
    // find the local header.
    const std::uint32_t offset = static_cast<std::uint32_t>(body.size());
    const std::uint32_t crc = crc32(e.data);
    const std::string stored = e.deflate ? deflated(e.data) : e.data;
    // A declared size changes only the uncompressed size field, in both headers alike; the
    // checksum still covers the real data.
    const std::uint32_t size = e.declared_size.value_or(static_cast<std::uint32_t>(e.data.size()));
    const std::uint32_t stored_size = static_cast<std::uint32_t>(stored.size());
    const std::uint32_t method = e.deflate ? 8 : 0;
    const std::uint32_t name_len = static_cast<std::uint32_t>(e.name.size());
    u32(body, 0x04034b50);
    u16(body, 20);
    u16(body, 0x0800);  // names are UTF-8
    u16(body, method);
    u16(body, 0);
    u16(body, 0x21);  // 1980-01-01
    u32(body, crc);
    u32(body, stored_size);
    u32(body, size);
    u16(body, name_len);
    u16(body, 0);
    body += e.name;
    body += stored;

    u32(central, 0x02014b50);
    // The high byte 3 marks a Unix host, which tells readers to look for a mode in the external
    // attributes.
    u16(central, e.unix_mode ? (3u << 8) | 20 : 20);
    u16(central, 20);
    u16(central, 0x0800);
    u16(central, method);
    u16(central, 0);
    u16(central, 0x21);
    u32(central, crc);
    u32(central, stored_size);
    u32(central, size);
    u16(central, name_len);
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    // The mode fills the upper 16 bits: 0100755 is 0x81ED, stored as 0x81ED0000.
    u32(central, e.unix_mode ? *e.unix_mode << 16 : 0);
    u32(central, offset);
    central += e.name;
  }
  std::string eocd;
  u32(eocd, 0x06054b50);
  u16(eocd, 0);
  u16(eocd, 0);
  u16(eocd, static_cast<std::uint32_t>(entries.size()));
  u16(eocd, static_cast<std::uint32_t>(entries.size()));
  u32(eocd, static_cast<std::uint32_t>(central.size()));
  // The central directory starts where the body ends, so this offset holds only while the two are
  // written back to back.
  u32(eocd, static_cast<std::uint32_t>(body.size()));
  u16(eocd, 0);
  std::ofstream out(archive, std::ios::binary | std::ios::trunc);
  out << body << central << eocd;
  if (!out) throw std::runtime_error("cannot write " + archive.string());
}

std::vector<ZipEntry> tree_entries(const fs::path& root, const std::string& prefix) {
  std::vector<ZipEntry> entries;
  if (!prefix.empty()) entries.push_back({prefix, {}, 040755});
  std::vector<fs::path> paths;
  for (const auto& it : fs::recursive_directory_iterator(root)) paths.push_back(it.path());
  // Directory iteration order is unspecified; sorting makes the archive repeatable and puts a
  // folder before its contents.
  std::sort(paths.begin(), paths.end());
  for (const fs::path& p : paths) {
    const std::string rel = prefix + fs::relative(p, root).generic_string();
    struct stat st {};
    ::lstat(p.c_str(), &st);
    if (S_ISDIR(st.st_mode)) {
      entries.push_back({rel + "/", {}, 040755});
    } else {
      // Only the owner's execute bit counts, so a file with mode 0640 is recorded as 0644 and one
      // with 0700 as 0755.
      entries.push_back({rel, read_file(p), (st.st_mode & S_IXUSR) ? 0100755u : 0100644u});
    }
  }
  return entries;
}

}  // namespace test
