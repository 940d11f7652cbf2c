#include "core/platform/version_info.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>
#include <string_view>

#include "core/files/fd.h"

namespace platform::version_info {
namespace {

constexpr std::size_t kMaxSidecar = 64 * 1024;

std::optional<std::array<std::uint16_t, 4>> four_u16(std::string_view s) {
  std::array<std::uint16_t, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t dot = s.find('.');
    // The first three pieces must end at a dot and the fourth must not: "1.2.3" fails at i = 2 and
    // "1.2.3.4.5" at i = 3.
    if ((dot == std::string_view::npos) != (i == 3)) return std::nullopt;
    std::string_view piece = s.substr(0, dot);
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), out[i]);
    // Refuses an empty piece, a number above 65535 and trailing characters such as the "a" in
    // "3a".
    if (piece.empty() || ec != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
    if (dot != std::string_view::npos) s.remove_prefix(dot + 1);
  }
  return out;
}

}  // namespace

std::optional<VersionResource> read(const std::filesystem::path& file) {
  // Only a regular sidecar is read, and only so much of it: a FIFO or a device is no resource.
  files::Fd fd(::open((file.native() + ".version").c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  struct stat st{};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string text(kMaxSidecar, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  VersionResource out;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // A repeated line replaces the earlier one, so a malformed later FileVersion resets that field
    // to none.
    if (line.starts_with("ProductVersion=")) out.product_version = std::string(line.substr(15));
    else if (line.starts_with("FileVersion=")) out.fixed_file_version = four_u16(line.substr(12));
  }
  if (!out.product_version && !out.fixed_file_version) return std::nullopt;
  return out;
}

}  // namespace platform::version_info
