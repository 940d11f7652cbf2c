/*
 * Gathers the facts for one JSON object from the state file, the folder of the executable, the
 * registry and the display settings. The configured path is read first, without the lock; the rest
 * runs under it, so no apply under the same lock can change the profile between the switches and
 * the block reason. A failed read of the state file, the profile, the contrast setting or the app
 * theme ends the call with an error. A missing executable is an ordinary answer with null fields.
 */
#include "core/tortoisegit_settings/status.h"

#include <sys/stat.h>

#include <cstdlib>

#include "core/json/write.h"
#include "core/platform/display.h"
#include "core/state/storage.h"
#include "core/tortoisegit_settings/install.h"
#include "core/tortoisegit_settings/registry.h"

namespace tortoisegit_settings {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

// Compared by a strict less-than in block_reason, so a file of exactly this version passes.
constexpr FileVersion kDarkThemeMinimum{10, 0, 17763, 0};
// The order here is the order of the three booleans in "dark_requested" and "dark_effective",
// which a reader can only tell apart by position.
constexpr std::string_view kSwitchIds[] = {"tortoisegit.DarkTheme", "merge.DarkTheme", "udiff.UDiffDarkTheme"};

// stat follows links, so a link to a file counts; a folder of that name or a failed stat gives
// false.
bool regular_file(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "high_contrast", "windows_version", "windows_light" or none.
errors::Result<std::optional<std::string>> block_reason(reg::Root root) {
  // The checks run in a fixed order and the first hit is the answer: with high contrast on, a
  // light app theme is not reported.
  auto contrast = platform::display::high_contrast();
  if (!contrast) return errors::fail(errors::io_error("read Windows high contrast", contrast.error()));
  if (*contrast) return std::optional<std::string>("high_contrast");

  const char* system_root = std::getenv("SystemRoot");
  const fs::path windows = system_root ? fs::path(system_root) : fs::path("C:\\Windows");
  auto ribbon = file_version(windows / "System32" / "uiribbon.dll");
  // A version that cannot be read counts as too old, not as an error.
  if (!ribbon || *ribbon < kDarkThemeMinimum) return std::optional<std::string>("windows_version");

  const std::string_view context = "read Windows app theme";
  auto light = reg::read_value(root, "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                               "AppsUseLightTheme");
  if (!light) return errors::fail(errors::io_error(context, light.error()));
  // An absent value means the light theme.
  if (!*light) return std::optional<std::string>("windows_light");
  if ((*light)->type != reg::kDword || (*light)->bytes.size() != 4)
    return errors::fail(errors::io_error(context, std::make_error_code(std::errc::invalid_argument)));
  // Only four zero bytes mean dark; a stored 1, or another non-zero number, is light.
  if ((*light)->bytes != std::string(4, '\0')) return std::optional<std::string>("windows_light");
  return std::optional<std::string>{};
}

void append_bools(std::string& out, const bool (&values)[3]) {
  out += '[';
  for (int i = 0; i < 3; ++i) {
    if (i) out += ',';
    json_write::append_bool(out, values[i]);
  }
  out += ']';
}

}  // namespace

errors::Result<std::string> settings_status(TortoiseGitSettingsState& state) {
  auto path = state::state_path();
  if (!path) return errors::fail(std::move(path.error()));
  auto st = state::read_state_file(*path);
  if (!st) return errors::fail(std::move(st.error()));
  const std::string configured = std::move(st->tortoisegit_path);

  std::lock_guard lock(state.mutex);
  // Not found only means not installed; the path found is never stored.
  auto proc = locate_proc(proc_candidates(configured));
  auto capture = capture_profile(state.root);
  if (!capture) return errors::fail(std::move(capture.error()));
  bool requested[3] = {false, false, false};
  for (int i = 0; i < 3; ++i) {
    const Preference* p = find_preference(*capture, kSwitchIds[i]);
    // A switch that is absent, unset or not a DWORD reads as off.
    requested[i] = p && p->value && p->value->kind == SettingValue::Kind::Dword && p->value->dword != 0;
  }
  auto reason = block_reason(state.root);
  if (!reason) return errors::fail(std::move(reason.error()));

  std::optional<std::string> version;
  bool merge = false, udiff = false;
  if (proc) {
    // An unreadable version leaves "version" null while "installed" stays true.
    if (auto v = file_version(*proc))
      version = std::to_string((*v)[0]) + "." + std::to_string((*v)[1]) + "." + std::to_string((*v)[2]) + "." +
                std::to_string((*v)[3]);
    const fs::path folder = fs::path(*proc).parent_path();
    // A bare file name has an empty parent, and probing from it would look in the current
    // directory.
    if (!folder.empty()) {
      merge = regular_file(folder / "TortoiseGitMerge.exe");
      udiff = regular_file(folder / "TortoiseGitUDiff.exe");
    }
  }
  bool effective[3];
  // One reason blocks all three: requested [true,false,true] under "windows_light" becomes
  // [false,false,false].
  for (int i = 0; i < 3; ++i) effective[i] = requested[i] && !*reason;

  std::string out = "{\"installed\":";
  json_write::append_bool(out, proc.has_value());
  out += ",\"executable\":";
  if (proc) json_write::append_string_lossy(out, *proc);
  else out += "null";
  out += ",\"version\":";
  if (version) json_write::append_string(out, *version);
  else out += "null";
  out += ",\"merge_installed\":";
  json_write::append_bool(out, merge);
  out += ",\"udiff_installed\":";
  json_write::append_bool(out, udiff);
  out += ",\"dark_requested\":";
  append_bools(out, requested);
  out += ",\"dark_effective\":";
  append_bools(out, effective);
  out += ",\"dark_block_reason\":";
  if (*reason) json_write::append_string(out, **reason);
  else out += "null";
  out += '}';
  return out;
}

}  // namespace tortoisegit_settings
