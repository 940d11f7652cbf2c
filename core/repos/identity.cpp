#include "core/repos/identity.h"

#include "core/git/libgit2.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace repo_identity {

std::string normalize_url(std::string_view url) {
  std::string_view s = text::trim_white_space(url);
  for (std::string_view scheme : {"https://", "http://", "ssh://"}) {
    if (s.starts_with(scheme)) {
      s.remove_prefix(scheme.size());
      break;
    }
  }
  if (s.starts_with("git@")) s.remove_prefix(4);
  std::string out;
  std::size_t colon = s.find(':');
  if (colon != std::string_view::npos) {
    std::string_view rest = s.substr(colon + 1);
    const bool port = !rest.empty() && rest.front() >= '0' && rest.front() <= '9';
    out = port ? std::string(s) : std::string(s.substr(0, colon)) + "/" + std::string(rest);
  } else {
    out = s;
  }
  std::string_view view = out;
  const bool slash = view.ends_with('/');
  std::string_view body = slash ? view.substr(0, view.size() - 1) : view;
  if (body.ends_with(".git")) out.resize(body.size() - 4);
  return text::to_lower(out);
}

std::optional<std::string> read_origin_url(const std::filesystem::path& repo) {
  auto opened = git::open(repo);
  if (!opened) return std::nullopt;
  auto config = git::config_snapshot(**opened);
  if (!config) return std::nullopt;
  auto url = git::remote_url(**config, "origin");
  if (!url || !text::valid_utf8(*url)) return std::nullopt;
  return std::move(*url);
}

bool origin_matches(const std::filesystem::path& repo, std::string_view url) {
  auto origin = read_origin_url(repo);
  return origin && normalize_url(*origin) == normalize_url(url);
}

}  // namespace repo_identity
