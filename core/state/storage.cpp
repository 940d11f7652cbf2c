#include "core/state/storage.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "core/files/fd.h"
#include "core/files/whole_file.h"
#include "core/logging.h"
#include "core/platform/dirs.h"
#include "core/state/yaml_doc.h"
#include "core/state/yaml_read.h"
#include "core/state/yaml_write.h"
#include "core/text/utf8.h"

namespace state {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "korvane_core::state";

fs::path with_suffix(const fs::path& p, std::string_view suffix) { return fs::path(p.native() + std::string(suffix)); }

std::error_code errno_code(int err = errno) { return {err, std::system_category()}; }

// An advisory lock (flock) on "<path>.lock" in the settings file's folder, held while it lives: the
// window, the command line and any other process on the same data folder take turns at the file.
class FileLock {
 public:
  static errors::Result<FileLock> take(const fs::path& state_file) {
    const fs::path lock_path = with_suffix(state_file, ".lock");
    if (const fs::path parent = lock_path.parent_path(); !parent.empty()) {
      std::error_code ec;
      fs::create_directories(parent, ec);
      if (ec) return errors::fail(errors::io_error("creando dir " + parent.string(), ec));
    }
    FileLock lock;
    lock.fd_ = files::Fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.fd_) return errors::fail(errors::io_error("abriendo lock " + lock_path.string(), errno_code()));
    while (::flock(lock.fd_.get(), LOCK_EX) != 0)
      if (errno != EINTR) return errors::fail(errors::io_error("bloqueando " + lock_path.string(), errno_code()));
    return lock;
  }

 private:
  FileLock() = default;
  files::Fd fd_;  // closing it releases the lock
};

// The current time in UTC, fit for a file name: 20240131T235959Z.
std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  ::gmtime_r(&now, &t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &t);
  return buf;
}

// Keeps the bytes of a settings file that does not parse beside it, before a save replaces them.
errors::Result<void> keep_damaged(const fs::path& path, std::string_view bytes) {
  const fs::path kept = with_suffix(path, ".corrupt-" + utc_stamp());
  if (auto w = files::write_atomic(kept, bytes, {.temp = files::TempName::Unique, .create_folder = false});
      !w)
    return errors::fail(w.error().to_error());
  logging::warn(kLogTarget, "the damaged settings file is kept as " + kept.string());
  return {};
}

// A text that stops inside its last line while each line before it is this program's own form of
// what was read, and that form goes on with more lines: the file was cut short. The writer ends every
// file with a line feed. A file cut at a line end cannot be told from one of an older program that
// knew fewer keys, nor a one-line text from a hand-written "schema_version: 1", so both are read.
std::optional<std::size_t> cut_inside_last_line(std::string_view text, const AppState& record) {
  if (text.empty() || text.back() == '\n') return std::nullopt;
  const auto lines = static_cast<std::size_t>(std::ranges::count(text, '\n'));
  if (lines == 0) return std::nullopt;
  auto whole = app_state_to_yaml(record);
  if (!whole || whole->size() <= text.size() + 1 || !whole->starts_with(text)) return std::nullopt;
  return lines + 1;
}

}  // namespace

std::optional<fs::path> data_dir() {
  auto base = platform::dirs::local_app_data();
  if (!base) return std::nullopt;
  return *base / "KorvaneManager";
}

std::optional<fs::path> state_yaml_location() {
  auto dir = data_dir();
  if (!dir) return std::nullopt;
  return *dir / "state.yaml";
}

errors::Result<fs::path> state_path() {
  if (auto p = state_yaml_location()) return *p;
  return errors::fail(errors::io_error_msg("resolve state.yaml", "LOCALAPPDATA is not set"));
}

errors::Result<AppState> parse_state_yaml(const fs::path& path, std::string_view text) {
  auto fail = [&](std::string cause) {
    return errors::fail(errors::Yaml{.context = "parseando state " + path.string(), .cause = std::move(cause)});
  };
  if (!::text::valid_utf8(text)) return fail("the text is not valid UTF-8");
  // An editor may have saved the file with a byte-order mark; the text is read as if it had none.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // The file as this program writes it is read without libyaml; a read that fails there is read
  // again below, so that every message comes from the one reader.
  if (auto own = yaml_doc::parse_writer_layout(text))
    if (auto record = deapp_state_to_yaml(own->root(), ReadLimits::for_document(*own))) return std::move(*record);
  auto doc = yaml_doc::parse(text);
  if (!doc) return fail(std::move(doc.error()));
  auto record = deapp_state_to_yaml(doc->root(), ReadLimits::for_document(*doc));
  if (!record) return fail(std::move(record.error()));
  if (auto line = cut_inside_last_line(text, *record))
    return fail("the text stops inside line " + std::to_string(*line) + ", where a whole file goes on: it was cut short");
  return std::move(*record);
}

errors::Result<AppState> read_state_file(const fs::path& path) {
  auto text = files::read_whole(path);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return default_app_state();
    return errors::fail(errors::io_error("leyendo " + path.string(), text.error()));
  }
  auto primary = parse_state_yaml(path, *text);
  if (primary) return primary;

  const fs::path bak = with_suffix(path, ".bak");
  auto bak_text = files::read_whole(bak);
  if (!bak_text) {
    if (bak_text.error() == std::errc::no_such_file_or_directory) return primary;
    return errors::fail(errors::io_error("leyendo bak " + bak.string(), bak_text.error()));
  }
  auto backup = parse_state_yaml(bak, *bak_text);
  if (backup) {
    logging::warn(kLogTarget, "the settings file does not parse; reading the backup " + bak.string() + " (" +
                                  errors::fmt_core_error(primary.error()) + ")");
    return backup;
  }
  return errors::fail(errors::StateCorrupted{
      .path = path,
      .cause = "primary: " + errors::fmt_core_error(primary.error()) + "; bak: " + errors::fmt_core_error(backup.error())});
}

errors::Result<void> write_state_file(const fs::path& path, const AppState& state) {
  auto yaml = app_state_to_yaml(state);
  if (!yaml) return errors::fail(errors::Yaml{.context = "serializando state hacia " + path.string(), .cause = std::move(yaml.error())});
  // The current file decides the backup: a copy that parses becomes it; a damaged one is kept
  // aside instead (after a read that fell back to the backup, the backup is the only good copy and
  // must survive this write); one from a newer program is not saved over at all, since this
  // program would drop what it does not know.
  auto current = files::read_whole(path);
  bool current_parses = false;
  if (current) {
    if (auto on_disk = parse_state_yaml(path, *current)) {
      // The layout this program writes is the one its new records carry.
      static const std::uint32_t known = default_app_state().schema_version;
      if (on_disk->schema_version > known)
        return errors::fail(errors::io_error_msg(
            "escribiendo " + path.string(), "the file has schema_version " + std::to_string(on_disk->schema_version) +
                                                ", newer than this program's " + std::to_string(known) +
                                                "; it is left as it is so that its settings are not lost"));
      current_parses = true;
    } else if (auto kept = keep_damaged(path, *current); !kept) {
      return kept;
    }
  }
  const files::AtomicWriteOptions options{
      .temp = files::TempName::Unique,
      .unique_tag = "tmp-",
      .backup = true,
      .backup_if = [&](std::string_view bytes) { return current_parses && bytes == *current; },
      .keep_mode = true,
      .close_failure = files::WriteStep::Rename};
  if (auto w = files::write_atomic(path, *yaml, options); !w) return errors::fail(w.error().to_error());
  return {};
}

errors::Result<std::optional<AppState>> update_state_file(const fs::path& path,
                                                          const std::function<errors::Result<bool>(AppState&)>& edit) {
  // Other processes save too: the read, the edit's checks and the write happen under the lock.
  auto lock = FileLock::take(path);
  if (!lock) return errors::fail(std::move(lock.error()));
  auto state = read_state_file(path);
  if (!state) return errors::fail(std::move(state.error()));
  auto wanted = edit(*state);
  if (!wanted) return errors::fail(std::move(wanted.error()));
  if (!*wanted) return std::optional<AppState>();
  state->revision += 1;
  if (auto written = write_state_file(path, *state); !written) return errors::fail(std::move(written.error()));
  return std::optional<AppState>(std::move(*state));
}

errors::Result<AppState> load_app_state() {
  auto path = state_path();
  if (!path) return errors::fail(std::move(path.error()));
  return read_state_file(*path);
}

namespace {
template <class State, class Entry>
std::vector<Entry*> active_repos_of(State& state) {
  std::vector<Entry*> out;
  const auto& modes = state.repo_modes;
  if (modes.active_id) {
    for (const RepoMode& mode : modes.modes) {
      if (mode.id != *modes.active_id) continue;
      for (const std::string& name : mode.repos)
        if (Entry* repo = find_repo(state, name)) out.push_back(repo);
      return out;
    }
  }
  for (auto& repo : state.repos)
    if (repo.enabled) out.push_back(&repo);
  return out;
}
}  // namespace

std::vector<const RepoEntry*> active_repos(const AppState& state) {
  return active_repos_of<const AppState, const RepoEntry>(state);
}
std::vector<RepoEntry*> active_repos(AppState& state) { return active_repos_of<AppState, RepoEntry>(state); }

const RepoEntry* find_repo(const AppState& state, std::string_view name) {
  for (const RepoEntry& repo : state.repos)
    if (repo.name == name) return &repo;
  return nullptr;
}
RepoEntry* find_repo(AppState& state, std::string_view name) {
  return const_cast<RepoEntry*>(find_repo(static_cast<const AppState&>(state), name));
}

errors::Result<AppState> set_active_repo_mode(const fs::path& path, const std::optional<std::string>& mode_id) {
  auto written = update_state_file(path, [&](AppState& state) -> errors::Result<bool> {
    if (mode_id) {
      bool found = false;
      for (const RepoMode& mode : state.repo_modes.modes) found = found || mode.id == *mode_id;
      if (!found) return errors::fail(errors::RepoModeNotFound{.name = *mode_id});
    }
    state.repo_modes.active_id = mode_id;
    return true;
  });
  if (!written) return errors::fail(std::move(written.error()));
  return std::move(**written);
}

}  // namespace state
