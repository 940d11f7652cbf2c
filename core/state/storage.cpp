#include "core/state/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/platform/dirs.h"
#include "core/state/yaml_doc.h"
#include "core/state/yaml_read.h"
#include "core/state/yaml_write.h"
#include "core/text/utf8.h"

namespace state {

namespace fs = std::filesystem;

namespace {

thread_local std::optional<WriteStep> g_write_fault;

bool injected(WriteStep step) { return g_write_fault == step; }

fs::path with_suffix(const fs::path& p, std::string_view suffix) { return fs::path(p.native() + std::string(suffix)); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Closes now; answers the errno of a failed close, 0 on success.
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Reads the whole file; answers 0 or the errno of the failure.
int read_whole(const fs::path& path, std::string& out) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return errno;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int write_file(const fs::path& path, std::string_view data) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.ok()) return errno;
  if (int err = write_all(fd.get(), data)) return err;
  return fd.close();
}

errors::CoreError io(std::string context, int err) { return errors::io_error_errno(context, err); }

// Makes a finished rename durable; a failure here changes nothing the caller could act on.
void sync_folder(const fs::path& folder) {
  if (injected(WriteStep::FsyncDir)) return;
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.ok()) ::fsync(dir.get());
}

}  // namespace

void set_write_fault_for_tests(std::optional<WriteStep> step) { g_write_fault = step; }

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
  auto doc = yaml_doc::parse(text);
  if (!doc) return fail(std::move(doc.error()));
  auto record = deapp_state_to_yaml(doc->root(), ReadLimits::for_document(*doc));
  if (!record) return fail(std::move(record.error()));
  return std::move(*record);
}

errors::Result<AppState> read_state_file(const fs::path& path) {
  std::string text;
  if (int err = read_whole(path, text)) {
    if (err == ENOENT) return default_app_state();
    return errors::fail(io("leyendo " + path.string(), err));
  }
  auto primary = parse_state_yaml(path, text);
  if (primary) return primary;

  const fs::path bak = with_suffix(path, ".bak");
  std::string bak_text;
  if (int err = read_whole(bak, bak_text)) {
    if (err == ENOENT) return primary;
    return errors::fail(io("leyendo bak " + bak.string(), err));
  }
  auto backup = parse_state_yaml(bak, bak_text);
  if (backup) return backup;
  return errors::fail(errors::StateCorrupted{
      .path = path,
      .cause = "primary: " + errors::fmt_core_error(primary.error()) + "; bak: " + errors::fmt_core_error(backup.error())});
}

errors::Result<void> write_state_file(const fs::path& path, const AppState& state) {
  auto yaml = app_state_to_yaml(state);
  if (!yaml || injected(WriteStep::Serialize))
    return errors::fail(errors::Yaml{.context = "serializando state hacia " + path.string(),
                                     .cause = yaml ? std::string("injected failure") : std::move(yaml.error())});

  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (injected(WriteStep::CreateDir)) ec = std::make_error_code(std::errc::io_error);
    if (ec) return errors::fail(errors::io_error_owned("creando dir " + parent.string(), ec));
  }

  // Keep the current file as the backup, but only a copy that parses: after a read that fell back
  // to the backup, the backup is the only good copy and must survive this write.
  const fs::path bak = with_suffix(path, ".bak");
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    std::string current;
    int err = read_whole(path, current);
    if (!err && parse_state_yaml(path, current)) err = injected(WriteStep::CopyBackup) ? EIO : write_file(bak, current);
    if (err) return errors::fail(io("copiando bak " + bak.string(), err));
  }

  const fs::path tmp = with_suffix(path, ".tmp");
  Fd fd(injected(WriteStep::CreateTmp) ? (errno = EIO, -1) : ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.ok()) return errors::fail(io("creando tmp " + tmp.string(), errno));

  int err = injected(WriteStep::WriteTmp) ? (write_all(fd.get(), std::string_view(*yaml).substr(0, yaml->size() / 2)), EIO)
                                          : write_all(fd.get(), *yaml);
  if (err) return errors::fail(io("escribiendo tmp " + tmp.string(), err));

  if (injected(WriteStep::FsyncTmp)) err = EIO;
  else if (::fsync(fd.get()) != 0) err = errno;
  if (err) return errors::fail(io("fsync tmp " + tmp.string(), err));

  err = fd.close();
  if (!err) err = injected(WriteStep::Rename) ? EIO : (::rename(tmp.c_str(), path.c_str()) == 0 ? 0 : errno);
  if (err) return errors::fail(io("rename " + tmp.string() + " -> " + path.string(), err));

  sync_folder(parent);
  return {};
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
  auto state = read_state_file(path);
  if (!state) return state;
  if (mode_id) {
    bool found = false;
    for (const RepoMode& mode : state->repo_modes.modes) found = found || mode.id == *mode_id;
    if (!found) return errors::fail(errors::RepoModeNotFound{.name = *mode_id});
  }
  state->repo_modes.active_id = mode_id;
  state->revision += 1;
  if (auto written = write_state_file(path, *state); !written) return errors::fail(std::move(written.error()));
  return state;
}

}  // namespace state
