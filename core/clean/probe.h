// What happens before the first byte of a candidate goes: the delete probe of a disk, whether a
// worktree's volume has a recycle bin that recycles, and the move of one item into it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/clean/delete.h"

namespace clean {

struct ProbeOutcome {
  enum class Kind : std::uint8_t { NotRun, Stopped, Median };
  Kind kind = Kind::NotRun;
  std::string message;  // not run
  DeleteStop stop;      // stopped
  double ms = 0;        // median
};

inline constexpr std::string_view kProbePrefix = ".korvane-manager-probe-";
inline constexpr std::chrono::seconds kProbeStallTimeout{30};

// Times the deletion of 20 small files in a probe folder made inside `folder`; the probe folder is
// always removed again. `clock` times the removals (steady_clock when empty).
ProbeOutcome delete_probe(const std::filesystem::path& folder, const CleanGuard& guard,
                          const std::function<bool()>& cancel,
                          const std::function<SteadyClock::time_point()>& clock = {});

// None when the items of this worktree may go to the recycle bin, else why not.
std::optional<std::string> recycle_bin_state(const std::filesystem::path& path);

// None once the item is no longer at `name` of `dir_fd` (`path` is its absolute path), else the reason
// it was kept. A link is removed itself, never sent and never followed.
std::optional<std::string> send_to_recycle_bin_at(int dir_fd, std::string_view name, const std::filesystem::path& path);
std::optional<std::string> send_to_recycle_bin(const std::filesystem::path& path);

inline constexpr std::string_view kRecycleRefused = "la Papelera no lo acepto (deshabilitada o sin lugar en esta unidad)";
inline constexpr std::string_view kNetworkNoBin = "unidad de red sin Papelera";
inline constexpr std::string_view kNukeOnDelete = "la Papelera de esta unidad esta configurada para borrar sin reciclar";

}  // namespace clean
