// The configurators folder stored in the program, and its extraction into the data folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/errors.h"

namespace configurators::embedded {

struct EmbeddedEntry;

struct EmbeddedDir {
  std::string path;                    // relative to the tree's root, "/"-separated; empty for the root
  std::vector<EmbeddedEntry> entries;  // by name, byte order
};

struct EmbeddedFile {
  std::string path;           // the whole relative path, "/"-separated
  std::string_view contents;  // bytes, owned by whoever built the tree
};

struct EmbeddedEntry {
  std::uint64_t tag = 1;  // 0: the folder `dir`; 1: the file `file`
  EmbeddedDir dir;
  EmbeddedFile file;
};

// A tree from (relative path, contents) pairs: folders made from the paths, entries ordered by name.
EmbeddedDir build_tree(const std::vector<std::pair<std::string, std::string_view>>& files);

// The tree this program carries and the 64-character digest of its content.
const EmbeddedDir& builtin_tree();
std::string_view builtin_digest();

// Depth first, in entry order.
std::vector<std::pair<std::string, std::string_view>> collect_files(const EmbeddedDir& tree);

struct PreparedConfigurators {
  std::filesystem::path dir;
  bool stale = false;
  bool operator==(const PreparedConfigurators&) const = default;
};

// Removes the path with everything in it when it exists; a link is removed itself, never followed.
std::error_code remove_if_exists(const std::filesystem::path& path);

// Up to 6 attempts, 100, 200, 400, 800 and 1,600 ms apart; the last error, or none.
std::error_code rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to);

// Extracts the built-in tree into data_dir/configurators.
errors::Result<PreparedConfigurators> extract_embedded(const std::filesystem::path& data_dir);
// The same for any tree and digest.
errors::Result<PreparedConfigurators> extract_tree(const std::filesystem::path& data_dir, const EmbeddedDir& tree,
                                                   std::string_view digest);

// Test seams: the file writes and folder renames of the extraction, and its pauses. An empty
// function restores the real one.
struct Seams {
  std::function<std::error_code(const std::filesystem::path&, std::string_view)> write_file;
  std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)> rename;
  std::function<void(std::chrono::milliseconds)> sleep;
  // Called between the two renames of a swap (a kill there leaves no "configurators").
  std::function<void()> between_renames;
};
void set_seams_for_tests(Seams seams);

}  // namespace configurators::embedded
