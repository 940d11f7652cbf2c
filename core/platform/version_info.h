// Version resources of executables and libraries. Windows keeps them inside the file; here a
// sidecar text file "<file>.version" stands in, with the lines "ProductVersion=<text>" (the product
// version string of the first translation) and "FileVersion=<a>.<b>.<c>.<d>" (the fixed file
// version, four 16-bit numbers). Either line may be missing.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform::version_info {

struct VersionResource {
  std::optional<std::string> product_version;
  std::optional<std::array<std::uint16_t, 4>> fixed_file_version;
};

// The resource of the file, or none when it has none or it cannot be read.
std::optional<VersionResource> read(const std::filesystem::path& file);

}  // namespace platform::version_info
