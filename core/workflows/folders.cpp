#include "core/workflows/folders.h"

#include <sys/stat.h>

#include <cerrno>

#include <chrono>
#include <mutex>
#include <thread>

#include "core/clean/relative_path.h"
#include "core/paths/lexical.h"
#include "core/platform/links.h"
#include "core/sessions/paths.h"
#include "core/workflows/manifest.h"
#include "core/workflows/names.h"

namespace workflows {
namespace {

namespace fs = std::filesystem;

enum class Walk : std::uint8_t { Stop, Go };

// Visits the files and links of a tree (never entering a link); the visitor answers whether to go on.
// Entries that cannot be listed or read are skipped.
Walk walk_tree(const fs::path& folder, const std::function<Walk()>& on_file_or_link) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return Walk::Go;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code se;
    const fs::file_status st = it->symlink_status(se);
    if (se) continue;
    if (st.type() == fs::file_type::directory) {
      if (walk_tree(it->path(), on_file_or_link) == Walk::Stop) return Walk::Stop;
    } else if (on_file_or_link() == Walk::Stop) {
      return Walk::Stop;
    }
  }
  return Walk::Go;
}

fs::path canonical_or_given(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

std::mutex g_seam_mu;
std::function<std::error_code(const fs::path&)> g_remove_tree_seam;

std::error_code remove_tree(const fs::path& folder) {
  {
    std::lock_guard lk(g_seam_mu);
    if (g_remove_tree_seam) return g_remove_tree_seam(folder);
  }
  std::error_code ec;
  // remove_all removes a link itself and never descends through one.
  fs::remove_all(folder, ec);
  return ec;
}

// Gone only when the folder's own entry is reported missing.
bool is_gone(const fs::path& folder) {
  struct stat st{};
  return ::lstat(folder.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

errors::Result<void> ensure_docs_scaffold(const fs::path& workflow_folder) {
  for (const char* sub : {"scripts", "diagrams"}) {
    const fs::path dir = workflow_folder / "docs" / sub;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return errors::fail(errors::io_error_owned("creando dir " + dir.string(), ec));
  }
  return {};
}

errors::Result<fs::path> resolve_doc_path(const fs::path& docs_dir, std::string_view rel) {
  if (!clean::validate_relative_path(rel)) return errors::fail(errors::workflow_doc_path_invalid(rel));
  std::error_code ec;
  const fs::path docs = fs::canonical(docs_dir, ec);
  if (ec) return errors::fail(errors::io_error_owned("canonicalize " + docs_dir.string(), ec));
  const fs::path target = fs::canonical(docs_dir / fs::path(rel), ec);
  if (ec || !paths::is_within(target, docs)) return errors::fail(errors::workflow_doc_path_invalid(rel));
  return target;
}

bool has_dot_git(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(folder / ".git", ec) && !ec;
}

bool tree_has_content(const fs::path& folder) {
  return walk_tree(folder, [] { return Walk::Stop; }) == Walk::Stop;
}

bool path_within_canonical(const fs::path& path, const fs::path& container) {
  return sessions::path_is_within(canonical_or_given(container), canonical_or_given(path));
}

errors::Result<void> check_worktree_place(const fs::path& folder, const std::string& dir) {
  const auto invalid = [&folder](std::string cause) {
    return errors::fail(errors::WorkflowManifestInvalid{.path = folder / kManifestFile, .cause = std::move(cause)});
  };
  if (auto ok = validate_repo_dir(dir); !ok)
    return invalid("la carpeta del repo '" + dir + "' no es valida: " + errors::fmt_core_error(ok.error()));
  const fs::path worktree = folder / dir;
  struct stat st{};
  if (::lstat(worktree.c_str(), &st) != 0) return {};
  if (S_ISLNK(st.st_mode)) return invalid("el worktree " + dir + " es un enlace; no se toca nada a traves de el");
  std::error_code ec;
  const fs::path parent = fs::canonical(folder.has_parent_path() ? folder.parent_path() : fs::path("."), ec);
  const fs::path real = ec ? fs::path() : fs::canonical(worktree, ec);
  if (ec || !paths::is_within(real, parent / folder.filename()))
    return invalid("el worktree " + dir + " queda fuera de la carpeta del workflow");
  return {};
}

namespace remove {

std::uint64_t count_files(const fs::path& folder) {
  std::uint64_t n = 0;
  walk_tree(folder, [&n] {
    ++n;
    return Walk::Go;
  });
  return n;
}

bool remove_dir_with_retries(const fs::path& folder) {
  if (folder.empty() || folder.native().find('\0') != std::string::npos) return false;
  constexpr std::chrono::milliseconds kPauses[] = {std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (is_gone(folder)) return true;
    if (!remove_tree(folder)) return true;
    if (!platform::links::is_link(folder)) platform::links::clear_read_only_tree(folder);
    if (attempt < 2) std::this_thread::sleep_for(kPauses[attempt]);
  }
  return is_gone(folder);
}

void set_remove_tree_for_tests(std::function<std::error_code(const fs::path&)> remove_tree) {
  std::lock_guard lk(g_seam_mu);
  g_remove_tree_seam = std::move(remove_tree);
}

}  // namespace remove
}  // namespace workflows
