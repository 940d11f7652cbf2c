/*
 * Calls libgit2 and hands back either an owning handle or plain values, or an Error carrying the
 * code and message. Most functions take one path: a null raw pointer, one libgit2 call, then wrap,
 * which reads the error at once or takes ownership. The configuration readers instead walk an
 * iterator through for_each_entry and copy out what they need, because entries belong to the
 * iterator. open runs init itself, so code that starts from a repository needs no setup of its
 * own.
 */
#include "core/git/libgit2.h"

#include <mutex>

namespace git {

// Threads that arrive together wait until the one initialisation has finished. git_libgit2_init
// counts its calls, and the flag keeps this function's share at one.
void init() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

// Only the message goes into the Io error. A caller that must tell GIT_ENOTFOUND from other
// failures has to look at code first.
errors::CoreError Error::io(std::string context) const {
  return errors::Io{.context = std::move(context), .cause = message};
}

// Call it right after the failing call, since another libgit2 call on the thread may replace the
// message. The text is copied because libgit2 owns it. When there is none, code -3 becomes
// "libgit2 error -3".
Error last_error(int code) {
  const git_error* e = git_error_last();
  Error out;
  out.code = code;
  out.message = e && e->message ? e->message : "libgit2 error " + std::to_string(code);
  return out;
}

namespace {
// Handle cannot be deduced and is named by the caller. The raw pointer is looked at only when rc
// is not negative; positive codes count as success.
template <class Handle, class Raw>
Result<Handle> wrap(int rc, Raw* raw) {
  if (rc < 0) return std::unexpected(last_error(rc));
  return Handle(raw);
}
}  // namespace

Result<Repository> open(const std::filesystem::path& path) {
  init();
  git_repository* raw = nullptr;
  int rc = git_repository_open(&raw, path.c_str());
  return wrap<Repository>(rc, raw);
}

// In a repository without commits this fails with GIT_EUNBORNBRANCH; it does not answer a null
// reference.
Result<Reference> head(git_repository& repo) {
  git_reference* raw = nullptr;
  int rc = git_repository_head(&raw, &repo);
  return wrap<Reference>(rc, raw);
}

Result<Reference> lookup_branch(git_repository& repo, const std::string& name, git_branch_t type) {
  git_reference* raw = nullptr;
  int rc = git_branch_lookup(&raw, &repo, name.c_str(), type);
  return wrap<Reference>(rc, raw);
}

// The object is whatever the spec names: an annotated tag comes back as the tag, not as the commit
// it points to.
Result<Object> revparse_single(git_repository& repo, const std::string& spec) {
  git_object* raw = nullptr;
  int rc = git_revparse_single(&raw, &repo, spec.c_str());
  return wrap<Object>(rc, raw);
}

Result<Commit> lookup_commit(git_repository& repo, const git_oid& id) {
  git_commit* raw = nullptr;
  int rc = git_commit_lookup(&raw, &repo, &id);
  return wrap<Commit>(rc, raw);
}

// A snapshot keeps its values while the files change, so several reads from one agree with each
// other. config() gives the live configuration instead.
Result<Config> config_snapshot(git_repository& repo) {
  git_config* raw = nullptr;
  int rc = git_repository_config_snapshot(&raw, &repo);
  return wrap<Config>(rc, raw);
}

namespace {

using ConfigIterator = std::unique_ptr<git_config_iterator, Deleter<&git_config_iterator_free>>;

// Calls visit(entry) for each entry until it fails; the iterator's own failure is answered too.
template <class Visit>
Result<void> for_each_entry(git_config_iterator& it, Visit&& visit) {
  for (;;) {
    // The entry belongs to the iterator and is good only until the next step, so a visitor must
    // copy what it keeps.
    git_config_entry* entry = nullptr;
    const int rc = git_config_next(&entry, &it);
    // GIT_ITEROVER is itself negative, so the normal end has to be tested before the general
    // failure check.
    if (rc == GIT_ITEROVER) return {};
    if (rc < 0) return std::unexpected(last_error(rc));
    if (auto ok = visit(*entry); !ok) return ok;
  }
}

// A refused name comes back as rc 0 with valid 0. libgit2 then has no message to read, so the
// error is built by hand.
Result<void> check_remote_name(const std::string& remote) {
  int valid = 0;
  if (int rc = git_remote_name_is_valid(&valid, remote.c_str()); rc < 0) return std::unexpected(last_error(rc));
  if (!valid)
    return std::unexpected(Error{.code = GIT_EINVALIDSPEC, .message = "'" + remote + "' is not a valid remote name"});
  return {};
}

}  // namespace

Result<std::vector<Refspec>> fetch_refspecs(const git_config& config, const std::string& remote) {
  if (auto ok = check_remote_name(remote); !ok) return std::unexpected(std::move(ok.error()));
  // No value pattern: the name alone is matched, without compiling a regex.
  git_config_iterator* raw = nullptr;
  const std::string key = "remote." + remote + ".fetch";
  if (int rc = git_config_multivar_iterator_new(&raw, &config, key.c_str(), nullptr); rc < 0)
    return std::unexpected(last_error(rc));
  ConfigIterator it(raw);
  std::vector<Refspec> out;
  auto walked = for_each_entry(*it, [&](const git_config_entry& entry) -> Result<void> {
    // A key written without "=" has a null value and is passed over.
    if (!entry.value) return {};
    git_refspec* parsed = nullptr;
    // The 1 asks for a fetch refspec rather than a push one. When one fails to parse, those
    // already in out are freed with it.
    if (int rc = git_refspec_parse(&parsed, entry.value, 1); rc < 0) return std::unexpected(last_error(rc));
    out.emplace_back(parsed);
    return {};
  });
  // GIT_ENOTFOUND means the key is not set, which gives an empty list and not an error.
  if (!walked && walked.error().code != GIT_ENOTFOUND) return std::unexpected(std::move(walked.error()));
  return out;
}

Result<std::string> remote_url(const git_config& config, const std::string& remote) {
  if (auto ok = check_remote_name(remote); !ok) return std::unexpected(std::move(ok.error()));
  git_config_entry* url_entry = nullptr;
  const std::string key = "remote." + remote + ".url";
  if (int rc = git_config_get_entry(&url_entry, &config, key.c_str()); rc < 0) return std::unexpected(last_error(rc));
  // Copied before the entry is freed on the next line; a key without a value gives an empty URL.
  std::string url = url_entry->value ? url_entry->value : "";
  git_config_entry_free(url_entry);

  // Every entry is walked by hand: a glob iterator is what compiles the leaking regex.
  git_config_iterator* raw = nullptr;
  if (int rc = git_config_iterator_new(&raw, &config); rc < 0) return std::unexpected(last_error(rc));
  ConfigIterator it(raw);
  std::string base;
  std::size_t matched = 0;
  constexpr std::string_view kPrefix = "url.", kSuffix = ".insteadof";
  auto walked = for_each_entry(*it, [&](const git_config_entry& entry) -> Result<void> {
    const std::string_view name = entry.name ? entry.name : "";
    const std::string_view prefix = entry.value ? entry.value : "";
    // "url." and ".insteadof" take 14 characters, so a name needs at least 15 to hold a base. The
    // suffix is lower case because libgit2 lowers the variable's name, while the base keeps its
    // case.
    if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix))
      return {};
    // The longest prefix wins whatever the order: for "gh:me/app", "gh:me/" (6) beats "gh:" (3).
    // An equal length keeps the first one found, and an empty prefix cannot match.
    if (prefix.size() > matched && std::string_view(url).starts_with(prefix)) {
      matched = prefix.size();
      base = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    }
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  // The rewrite waits until the walk is over, so each prefix was compared with the configured URL.
  // With base "B/" and matched 6, "gh:me/app" becomes "B/app".
  if (matched > 0) url = base + url.substr(matched);
  return url;
}

Result<StatusList> status_list(git_repository& repo, const git_status_options& options) {
  git_status_list* raw = nullptr;
  int rc = git_status_list_new(&raw, &repo, &options);
  return wrap<StatusList>(rc, raw);
}

Result<std::vector<std::string>> worktree_names(git_repository& repo) {
  git_strarray names{};
  const int rc = git_worktree_list(&names, &repo);
  if (rc < 0) return std::unexpected(last_error(rc));
  // The names are copied before the array is disposed. With no linked worktree the count is 0 and
  // the range is empty.
  std::vector<std::string> out(names.strings, names.strings + names.count);
  git_strarray_dispose(&names);
  return out;
}

Result<Worktree> lookup_worktree(git_repository& repo, const std::string& name) {
  git_worktree* raw = nullptr;
  const int rc = git_worktree_lookup(&raw, &repo, name.c_str());
  if (rc < 0) return std::unexpected(last_error(rc));
  return Worktree(raw);
}

Result<Config> config(git_repository& repo) {
  git_config* raw = nullptr;
  int rc = git_repository_config(&raw, &repo);
  return wrap<Config>(rc, raw);
}

// Unlike fetch_refspecs, this keeps a key without a value as an empty string and passes
// GIT_ENOTFOUND on to the caller.
Result<std::vector<std::string>> config_values(const git_config& config, const std::string& key) {
  git_config_iterator* raw = nullptr;
  if (int rc = git_config_multivar_iterator_new(&raw, &config, key.c_str(), nullptr); rc < 0)
    return std::unexpected(last_error(rc));
  ConfigIterator it(raw);
  std::vector<std::string> out;
  auto walked = for_each_entry(*it, [&](const git_config_entry& entry) -> Result<void> {
    out.emplace_back(entry.value ? entry.value : "");
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return out;
}

Result<Index> index(git_repository& repo) {
  git_index* raw = nullptr;
  int rc = git_repository_index(&raw, &repo);
  return wrap<Index>(rc, raw);
}

// The entry stays the index's own, so its fields are copied into the result. Stage 0 is the normal
// entry; 1 to 3 are the sides of a conflict.
std::optional<IndexEntry> index_entry(git_index& index, const std::string& path, int stage) {
  const git_index_entry* e = git_index_get_bypath(&index, path.c_str(), stage);
  if (!e) return std::nullopt;
  return IndexEntry{.file_size = e->file_size,
                    .assume_valid = (e->flags & GIT_INDEX_ENTRY_VALID) != 0,
                    .skip_worktree = (e->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0,
                    .intent_to_add = (e->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) != 0};
}

// A bare repository has no work directory and libgit2 answers null for it. A path may not be built
// from null, so it becomes the empty path.
std::filesystem::path to_path(const char* text) { return text ? std::filesystem::path(text) : std::filesystem::path(); }

}  // namespace git
