// A worktree's index file read straight from disk, only as far as the readiness checks need it:
// each entry's path, stage and flags. libgit2 builds a full index (every entry allocated, hashed and
// sorted), which costs more than the git run it would replace on a large index.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace policy_overrides {

struct IndexFileEntry {
  std::string_view path;  // valid during the call only
  std::array<unsigned char, 20> id{};  // the object's SHA-1
  unsigned stage = 0;
  std::uint32_t mode = 0;
  bool assume_valid = false;
  bool skip_worktree = false;
  bool intent_to_add = false;
};

// Calls `each` for every entry in file order (git's order: by path bytes, then stage). A missing
// file is an empty index. False when the file cannot be read, or holds anything this reader does not
// take in full: another version than 2 to 4, an entry that runs past the end, a directory entry of a
// sparse index, or an extension git must understand (a split or sparse index); git answers then.
// The trailing checksum is not verified.
bool read_index_file(const std::filesystem::path& file, const std::function<void(const IndexFileEntry&)>& each);

}  // namespace policy_overrides
