// The PowerShell scripts of a configurator's steps: a plain run that streams every output line to a
// sink while honouring the time limit and the task's cancel flag, and an elevated run that goes
// through the elevation launcher and follows the script's output through a log file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/tools/launch.h"

namespace platform {
class ChildCell;
}

namespace configurators::runner {

using launch::ps_quote;

using LineSink = std::function<void(const std::string& line)>;
using Env = std::map<std::string, std::string>;

// The waits of the configurator scripts and checks, in whole seconds.
struct TimeLimits {
  std::chrono::seconds script{600};  // a plain or elevated step
  std::chrono::seconds check{30};    // a command_ok check
  std::chrono::seconds options{30};
  std::chrono::seconds detect{60};
  std::chrono::seconds context{60};  // a guided context script
  std::chrono::seconds fact{10};     // a machine-fact command
};
TimeLimits time_limits();
// Test seam: other limits for the whole process; none restores the real ones.
void set_time_limits_for_tests(std::optional<TimeLimits> limits);

// The io error {context, cause} of a child that did not start. When the program is not on the PATH
// the cause names it ("'powershell' not found on the PATH") instead of the system's bare text.
errors::CoreError spawn_error(std::string context, std::string_view program, const std::error_code& ec);

// The exit code of an elevation the user refused or dismissed.
inline constexpr int kElevationDeclined = 1223;

// powershell -NoProfile -ExecutionPolicy Bypass -File <folder/script> <args...> in the folder, with
// env over the inherited environment. Output lines of both streams (decoded lossily, trailing white
// space removed, empty ones dropped) reach the sink on the calling thread. The exit code, or
// user_aborted (cancel set), script_failed {script, -1, "timeout"}, io {"spawn|wait <full path>"}.
errors::Result<int> run_script(const std::filesystem::path& folder, std::string_view script,
                               const std::vector<std::string>& args, const Env& env, const std::atomic<bool>& cancel,
                               platform::ChildCell& child_slot, const LineSink& sink);

// Reads the log from `offset`, passes its complete lines (all of them when `final`) to the sink and
// answers the new offset. A byte-order mark at offset 0 is skipped; an unreadable log gives nothing.
std::uint64_t tail_step_log(const std::filesystem::path& log, std::uint64_t offset, bool final, const LineSink& sink);

// A switch argument (-Prepared, -EnvRoot) goes to PowerShell unquoted.
bool is_switch(std::string_view arg);
// The command run elevated: the script with its arguments, every output stream into the log.
std::string elevated_inner_command(const std::filesystem::path& script, const std::vector<std::string>& args,
                                   const std::filesystem::path& log);
// The Windows outer command that asks for elevation: Start-Process with the inner command encoded.
std::string elevated_outer_command(std::string_view inner);
// The vector started here: the elevation launcher (KORVANE_ELEVATE, else pkexec) running PowerShell
// with the inner command encoded.
std::vector<std::string> elevated_argv(std::string_view inner);

// Runs the script elevated; the log (created without following a link) receives its output. The
// exit code, or elevation_declined {script}, script_failed (time limit), io {"crear log <log>",
// "spawn elevated <full path>", "wait elevated <full path>"}.
errors::Result<int> run_elevated(const std::filesystem::path& folder, std::string_view script,
                                 const std::vector<std::string>& args, const std::filesystem::path& log,
                                 const std::atomic<bool>& cancel, const LineSink& sink);

}  // namespace configurators::runner
