// The TortoiseGit settings work behind the commands: preview a profile (remembered under a token),
// apply the remembered preview (drift check, backup first, rollback of a failed write), export
// every value, and the status of the installation and its dark theme. Each runs whole under the
// one lock of TortoiseGitSettingsState.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/args/variants.h"
#include "core/errors.h"
#include "core/platform/registry.h"
#include "core/tortoisegit_settings/catalog.h"

namespace tortoisegit_settings {

struct PendingPreview {
  std::string token;
  SettingsProfile profile;
  SettingsProfile capture;
  std::vector<SettingChange> changes;
  args::PreviewSource source;
};

// The shared object: the last preview, the registry root and the number of previews made.
struct TortoiseGitSettingsState {
  std::mutex mutex;
  std::optional<PendingPreview> pending;
  platform::registry::Root root = platform::registry::Root::CurrentUser;
  std::uint64_t counter = 0;
};

// The preview answer (JSON text) of the source's profile.
errors::Result<std::string> preview_profile(TortoiseGitSettingsState& state, const args::PreviewSource& source);
// With the lock held: validates, captures, compares and replaces the pending preview.
errors::Result<std::string> build_preview(TortoiseGitSettingsState& locked, const SettingsProfile& profile,
                                          const args::PreviewSource& source);
// The apply answer (JSON text) of the pending preview named by the token.
errors::Result<std::string> apply_pending(TortoiseGitSettingsState& state, std::string_view token);
// Writes every catalogue value to a profile file.
errors::Result<void> export_profile(TortoiseGitSettingsState& state, const std::filesystem::path& path);

}  // namespace tortoisegit_settings
