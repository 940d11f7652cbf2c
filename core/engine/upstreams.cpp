/*
 * Finds the upstream of a local branch by reading its remote and merge settings and mapping the
 * merge name through the remote's fetch refspecs. ref_name does the mapping, and reference looks
 * the resulting name up in the repository. Refspecs are kept per remote in the object, so further
 * branches of the same remote reuse them.
 */
#include "core/engine/upstreams.h"

namespace engine::git_ops {

namespace {

// libgit2 matches against the refspecs as loaded, where a destination outside
// refs/ is completed
// ("remotes/..." under refs/, anything else under refs/heads/). A source
// outside refs/ as well makes it compose a name no reference has: no upstream
// then.
std::optional<std::string> transformed(const git_refspec &refspec, const std::string &merge) {
  // The libgit2 getters can answer null, from which a string_view must not be built.
  const std::string_view src = git_refspec_src(&refspec) ? git_refspec_src(&refspec) : "";
  const std::string_view dst = git_refspec_dst(&refspec) ? git_refspec_dst(&refspec) : "";
  std::string prefix;
  if (!dst.empty() && !dst.starts_with("refs/")) {
    if (!src.starts_with("refs/")) return std::nullopt;
    prefix = dst.starts_with("remotes/") ? "refs/" : "refs/heads/";
  }
  git_buf out = GIT_BUF_INIT;
  std::optional<std::string> name;
  if (git_refspec_transform(&out, &refspec, merge.c_str()) == 0) name = prefix + std::string(out.ptr, out.size);
  git_buf_dispose(&out);
  return name;
}

}  // namespace

Upstreams::Upstreams(git_repository &repo, Lookups lookups) : repo_(repo) {
  auto config = lookups == Lookups::many ? git::config_snapshot(repo) : git::config(repo);
  // If the configuration can't be read, config_ stays empty and every branch is answered as having
  // no upstream.
  if (config) config_ = std::move(*config);
}

std::optional<std::string> Upstreams::ref_name(const std::string &branch) {
  const auto remote = value(branch, "remote");
  const auto merge = value(branch, "merge");
  if (!remote || !merge) return std::nullopt;
  if (*remote == ".") return merge;
  for (const git::Refspec &refspec : fetch_refspecs(*remote)) {
    if (!git_refspec_src_matches(refspec.get(), merge->c_str())) continue;
    // The first matching refspec decides, even when it yields no name; later ones are not tried.
    return transformed(*refspec, *merge);
  }
  return std::nullopt;
}

std::optional<git::Reference> Upstreams::reference(const std::string &branch) {
  const auto name = ref_name(branch);
  if (!name) return std::nullopt;
  git_reference *raw = nullptr;
  if (git_reference_lookup(&raw, &repo_, name->c_str()) < 0) return std::nullopt;
  return git::Reference(raw);
}

std::optional<std::string> Upstreams::value(const std::string &branch, std::string_view key) const {
  if (!config_) return std::nullopt;
  const std::string name = "branch." + branch + "." + std::string(key);
  git_buf text = GIT_BUF_INIT;
  std::optional<std::string> out;
  // An empty setting counts as an absent one.
  if (git_config_get_string_buf(&text, config_.get(), name.c_str()) == 0 && text.size > 0)
    out = std::string(text.ptr, text.size);
  git_buf_dispose(&text);
  return out;
}

const std::vector<git::Refspec> &Upstreams::fetch_refspecs(const std::string &remote) {
  // The empty list goes in before the reading, so a failed read is remembered and not repeated.
  // References to unordered_map values survive later insertions, which keeps the returned one
  // valid.
  auto [it, fresh] = refspecs_.try_emplace(remote);
  if (fresh && config_) {
    if (auto specs = git::fetch_refspecs(*config_, remote)) it->second = std::move(*specs);
  }
  return it->second;
}

}  // namespace engine::git_ops
