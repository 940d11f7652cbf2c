// The registry on this platform: a store with the Windows model (two roots, keys compared without
// regard to ASCII case, named values with a type code and raw bytes), kept in one JSON file in the
// folder KORVANE_REGISTRY_DIR names (default: the "registry" folder of the data folder). Every change
// is a read-modify-write of the whole file under an exclusive flock, replaced by an atomic rename, so
// that another process or a kill mid-write sees the old or the new file, never a mix.
// HKEY_LOCAL_MACHINE is read-only and only a few HKEY_CURRENT_USER keys may be written.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform::registry {

enum class Root : std::uint8_t { CurrentUser, LocalMachine };

// The type codes of the Windows registry.
inline constexpr std::uint32_t kNone = 0;
inline constexpr std::uint32_t kSz = 1;
inline constexpr std::uint32_t kExpandSz = 2;
inline constexpr std::uint32_t kBinary = 3;
inline constexpr std::uint32_t kDword = 4;
inline constexpr std::uint32_t kDwordBigEndian = 5;
inline constexpr std::uint32_t kMultiSz = 7;
inline constexpr std::uint32_t kQword = 11;

struct Value {
  std::uint32_t type = kNone;
  std::string bytes;
  bool operator==(const Value&) const = default;
};

// The folder of the store; none when neither KORVANE_REGISTRY_DIR nor a data folder resolves.
std::optional<std::filesystem::path> store_dir();

// Whether `key` of `root` may be written: HKEY_CURRENT_USER "Environment" and the four TortoiseGit
// keys ("Software\TortoiseGit", "Software\TortoiseGit\Colors", "Software\TortoiseGitMerge",
// "Software\TortoiseGitMerge\Colors"), in any letter case.
bool writable_key(Root root, std::string_view key);

// Checks that the store can be reached: its folder exists or can be made, the lock can be taken and
// the file, when there is one, parses.
std::expected<void, std::error_code> open_store();

// The value, or none when the key or the value is missing. A store that cannot be read is an error.
std::expected<std::optional<Value>, std::error_code> read_value(Root root, std::string_view key, std::string_view name);

// Several values from one reading of the store (one consistent view), in the order asked.
struct ValueRef {
  std::string_view key;
  std::string_view name;
};
std::expected<std::vector<std::optional<Value>>, std::error_code> read_values(Root root,
                                                                              std::span<const ValueRef> refs);

// Creates the key when missing and sets the value. Refused with EACCES for HKEY_LOCAL_MACHINE and
// keys outside the allow-list.
std::expected<void, std::error_code> write_value(Root root, std::string_view key, std::string_view name,
                                                 const Value& value);

// Removes the value; a missing key or value is no error. Refused as write_value refuses.
std::expected<void, std::error_code> delete_value(Root root, std::string_view key, std::string_view name);

// Test hooks. fail_writes_for_tests makes later writes and deletes of that value (in this process)
// fail with `error` until cleared. seed_for_tests writes any key of either root,
// as an installer or the system would.
void fail_writes_for_tests(Root root, std::string_view key, std::string_view name, std::errc error);
// The same for the next `times` writes and deletes of that value only.
void fail_writes_for_tests(Root root, std::string_view key, std::string_view name, std::errc error,
                           unsigned times);
void clear_write_faults_for_tests();
// Called after every change this process makes to the store (empty: none).
void set_write_observer_for_tests(std::function<void()> observer);
std::expected<void, std::error_code> seed_for_tests(Root root, std::string_view key, std::string_view name,
                                                    const Value& value);

// Raw value bytes as lower-case hexadecimal, the form the store file (and value backups) keep.
std::string hex_bytes(std::string_view bytes);

// A string value as the registry stores it: UTF-16 little-endian with one terminating NUL unit.
std::string utf16_value_bytes(std::string_view utf8);

}  // namespace platform::registry
