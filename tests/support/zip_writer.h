// A minimal zip writer for tests: stored or deflated entries with any name, duplicates and unsafe
// names included, and sizes that may lie, which ordinary zip tools refuse to produce.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test {

struct ZipEntry {
  ZipEntry(std::string n, std::string d = {}, std::optional<std::uint32_t> mode = {})
      : name(std::move(n)), data(std::move(d)), unix_mode(mode) {}
  std::string name;  // as stored; a trailing '/' makes a folder entry
  std::string data;
  std::optional<std::uint32_t> unix_mode;  // e.g. 0100755; none: no Unix attributes
  bool deflate = false;
  std::optional<std::uint32_t> declared_size;  // the uncompressed size the headers give; none: the real one
};

void write_zip(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries);

// Entries for every file and folder under `root`, named relative to it with '/' and prefixed
// with `prefix` (e.g. "repo/"); folders get their own entries, files keep their executable bit.
std::vector<ZipEntry> tree_entries(const std::filesystem::path& root, const std::string& prefix = {});

}  // namespace test
