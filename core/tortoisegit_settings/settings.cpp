/*
 * Previews, applies and exports TortoiseGit preferences. A preview captures the registry, works
 * out the differences and stores both as the single pending preview under a new token. Applying
 * needs that token and captures again: if a value the profile covers has moved, it answers with a
 * new preview and writes nothing. Otherwise it saves the old values to a backup file, writes the
 * changes and undoes them if one fails. The three commands run inside locked_job, so the pending
 * preview and its counter are touched only under the state's mutex.
 */
#include "core/tortoisegit_settings/settings.h"

#include "core/json/write.h"
#include "core/state/storage.h"
#include "core/tortoisegit_settings/install.h"
#include "core/tortoisegit_settings/palette.h"
#include "core/tortoisegit_settings/profile_file.h"
#include "core/tortoisegit_settings/registry.h"

namespace tortoisegit_settings {
namespace {

namespace fs = std::filesystem;
using Kind = args::PreviewSource::Kind;

// The configured TortoiseGitProc path from the settings file.
errors::Result<std::string> configured_path() {
  auto path = state::state_path();
  if (!path) return errors::fail(std::move(path.error()));
  auto st = state::read_state_file(*path);
  if (!st) return errors::fail(std::move(st.error()));
  return std::move(st->tortoisegit_path);
}

void append_opt_text(std::string& out, const std::optional<std::string>& s) {
  // An absent text becomes null, which the receiver can tell apart from an empty string.
  if (s) json_write::append_string_lossy(out, *s);
  else out += "null";
}

void append_value(std::string& out, const OptValue& v) {
  if (!v) {
    out += "null";
    return;
  }
  // Indexed by the numeric value of Kind, so the names must stay in the order of its enumerators.
  static constexpr std::string_view kTypes[] = {"dword", "qword", "string"};
  out += "{\"type\":\"";
  out += kTypes[static_cast<int>(v->kind)];
  out += "\",\"value\":";
  // Only a dword is sent as a number. A qword is already decimal text and goes out as a string,
  // which keeps all its digits.
  if (v->kind == SettingValue::Kind::Dword) json_write::append_u64(out, v->dword);
  else json_write::append_string_lossy(out, v->text);
  out += '}';
}

void append_color(std::string& out, const PaletteColor& c) {
  out += "{\"foreground\":\"" + c.foreground + "\",\"background\":\"" + c.background + "\",\"contrast\":";
  json_write::append_f64(out, c.contrast);
  out += '}';
}

void append_source(std::string& out, const args::PreviewSource& s) {
  switch (s.kind) {
    case Kind::Recommended: out += R"({"kind":"recommended"})"; return;
    case Kind::DarkDiffs: out += R"({"kind":"dark_diffs"})"; return;
    case Kind::File:
      out += R"({"kind":"file","path":)";
      json_write::append_string_lossy(out, s.path);
      out += '}';
      return;
  }
}

std::string preview_answer(const PendingPreview& p, const std::vector<PaletteSample>& samples) {
  std::string out = "{\"token\":";
  json_write::append_string(out, p.token);
  out += ",\"source\":";
  append_source(out, p.source);
  out += ",\"preference_count\":";
  // Counts every preference in the profile, including those that already match. The list of
  // changes can be shorter or empty.
  json_write::append_u64(out, p.profile.settings.size());
  out += ",\"changes\":[";
  for (std::size_t i = 0; i < p.changes.size(); ++i) {
    const SettingChange& c = p.changes[i];
    if (i) out += ',';
    out += "{\"id\":";
    json_write::append_string_lossy(out, c.id);
    out += ",\"group\":";
    json_write::append_string_lossy(out, c.group);
    out += ",\"label\":";
    json_write::append_string_lossy(out, c.label);
    out += ",\"mode\":";
    append_opt_text(out, c.mode);
    out += ",\"channel\":";
    append_opt_text(out, c.channel);
    out += ",\"current\":";
    append_value(out, c.current);
    out += ",\"incoming\":";
    append_value(out, c.incoming);
    out += ",\"color\":";
    json_write::append_bool(out, c.color);
    out += '}';
  }
  out += "],\"samples\":[";
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const PaletteSample& s = samples[i];
    if (i) out += ',';
    out += "{\"group\":\"" + s.group + "\",\"label\":\"" + s.label + "\",\"mode\":\"" + s.mode + "\",\"patterned\":";
    json_write::append_bool(out, s.patterned);
    out += ",\"current\":";
    append_color(out, s.current);
    out += ",\"incoming\":";
    append_color(out, s.incoming);
    out += '}';
  }
  out += "]}";
  return out;
}

// The common start of the commands: the configured path, then the lock, then the installation.
template <class F>
auto locked_job(TortoiseGitSettingsState& state, F body) -> decltype(body()) {
  // The settings file is read before the lock is taken, so this file access does not hold up
  // another command.
  auto configured = configured_path();
  if (!configured) return errors::fail(std::move(configured.error()));
  // Held until body has returned. The body must therefore not start another locked_job on the same
  // state.
  std::lock_guard lock(state.mutex);
  if (auto installed = require_installed(*configured); !installed) return errors::fail(std::move(installed.error()));
  return body();
}

std::string applied_answer(std::size_t changed, const std::optional<fs::path>& backup) {
  std::string out = R"({"status":"applied","changed":)";
  json_write::append_u64(out, changed);
  out += ",\"backup_path\":";
  if (backup) json_write::append_string_lossy(out, backup->string());
  else out += "null";
  out += '}';
  return out;
}

}  // namespace

// Takes no lock itself and relies on the caller holding it: both preview_profile and apply_pending
// call it from inside their locked_job.
errors::Result<std::string> build_preview(TortoiseGitSettingsState& locked, const SettingsProfile& profile,
                                          const args::PreviewSource& source) {
  if (auto valid = validate_profile(profile); !valid) return errors::fail(std::move(valid.error()));
  auto capture = capture_profile(locked.root);
  if (!capture) return errors::fail(std::move(capture.error()));
  const auto& entries = catalog();
  auto changes = profile_changes(*capture, entries, profile);
  if (!changes) return errors::fail(std::move(changes.error()));
  auto samples = palette_samples(entries, profile, *capture);
  if (!samples) return errors::fail(std::move(samples.error()));
  // Reached only after every step that can fail. A failed preview thus leaves the earlier one
  // pending with its token still valid. On success the token moves on, for example from "4" to
  // "5", and the old one stops matching.
  locked.counter += 1;
  // The capture is kept whole because apply_pending compares it with a later one. It is moved only
  // here, after the changes and samples have been worked out from it.
  locked.pending = PendingPreview{std::to_string(locked.counter), profile, std::move(*capture), std::move(*changes), source};
  return preview_answer(*locked.pending, *samples);
}

errors::Result<std::string> preview_profile(TortoiseGitSettingsState& state, const args::PreviewSource& source) {
  return locked_job(state, [&]() -> errors::Result<std::string> {
    SettingsProfile profile;
    if (source.kind == Kind::File) {
      auto read = read_profile_file(source.path);
      if (!read) return errors::fail(std::move(read.error()));
      profile = std::move(*read);
    } else {
      // Both remaining kinds are built-in presets, and the flag picks the dark diffs one.
      profile = preset_profile(source.kind == Kind::DarkDiffs);
    }
    return build_preview(state, profile, source);
  });
}

// Goes from checks to backup to writes, so any failure before the write loop leaves the registry
// as it was. The preview is used up by success or by having nothing to change; after other errors
// it stays pending under the same token.
errors::Result<std::string> apply_pending(TortoiseGitSettingsState& state, std::string_view token) {
  return locked_job(state, [&]() -> errors::Result<std::string> {
    // The data folder is needed for the backup, so its absence ends the command before the token
    // is even looked at.
    auto data = state::data_dir();
    if (!data) return errors::fail(errors::io_error_msg("resolve TortoiseGit settings backups", "LOCALAPPDATA is not set"));
    if (!state.pending || state.pending->token != token) return errors::fail(errors::TortoiseGitSettingsPreviewExpired{});
    // A reference into state.pending, valid only until that is reset or replaced.
    const PendingPreview& pending = *state.pending;
    auto now = capture_profile(state.root);
    if (!now) return errors::fail(std::move(now.error()));
    // Compares just the preferences the profile names. Changes elsewhere in the catalogue since
    // the preview do not matter, as they will not be overwritten.
    for (const Preference& p : pending.profile.settings) {
      const Preference* then = find_preference(pending.capture, p.id);
      const Preference* current = find_preference(*now, p.id);
      if (!then || !current) return errors::fail(invariant_failed("capture covers catalog"));
      if (then->value != current->value) {
        // Copies: the rebuild replaces the pending preview they come from.
        const SettingsProfile profile = pending.profile;
        const args::PreviewSource source = pending.source;
        auto preview = build_preview(state, profile, source);
        if (!preview) return errors::fail(std::move(preview.error()));
        return R"({"status":"refreshed","preview":)" + *preview + "}";
      }
    }
    // With nothing to write there is no backup either, and the answer carries a null backup_path.
    if (pending.changes.empty()) {
      state.pending.reset();
      return applied_answer(0, std::nullopt);
    }
    auto name = backup_file_name();
    if (!name) return errors::fail(std::move(name.error()));
    const fs::path backup = *data / kBackupsFolder / *name;
    SettingsProfile previous{kSchemaVersion, backup_preferences(pending.changes)};
    // Has to succeed before the first registry write, since the file is what remains if the
    // rollback fails too.
    if (auto w = write_profile(backup, previous); !w) return errors::fail(std::move(w.error()));

    const auto& entries = catalog();
    // Looks up all the entries first, so an unknown id stops the command before any value has been
    // written.
    std::vector<const CatalogEntry*> targets;
    for (const SettingChange& c : pending.changes) {
      const CatalogEntry* e = find_entry(entries, c.id);
      if (!e) return errors::fail(invariant_failed("validated preference"));
      targets.push_back(e);
    }
    for (std::size_t k = 0; k < targets.size(); ++k) {
      auto written = write_value(state.root, *targets[k], pending.changes[k].incoming);
      if (written) continue;
      std::vector<std::string> rollback_errors;
      // Starts with the failed write itself, which may have taken partial effect, and goes back to
      // the first: for k = 2 it restores 2, 1, 0. A current value that was absent is restored by
      // deletion. A failed undo is recorded and the rest still run.
      for (std::size_t i = k + 1; i-- > 0;) {
        if (auto undone = write_value(state.root, *targets[i], pending.changes[i].current); !undone)
          rollback_errors.push_back(pending.changes[i].id + ": " + write_error_text(undone.error()));
      }
      return errors::fail(errors::TortoiseGitSettingsApplyFailed{
          .cause = write_error_text(written.error()), .backup_path = backup, .rollback_errors = std::move(rollback_errors)});
    }
    // Read before the reset, because pending refers to what the reset destroys.
    const std::size_t changed = pending.changes.size();
    state.pending.reset();
    return applied_answer(changed, backup);
  });
}

// Exports the whole catalogue, with unset preferences as null. The capture comes first, so when
// the registry cannot be read or holds an invalid value, the target file is not touched.
errors::Result<void> export_profile(TortoiseGitSettingsState& state, const fs::path& path) {
  return locked_job(state, [&]() -> errors::Result<void> {
    auto capture = capture_profile(state.root);
    if (!capture) return errors::fail(std::move(capture.error()));
    return write_profile(path, *capture);
  });
}

}  // namespace tortoisegit_settings
