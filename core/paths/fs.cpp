/*
 * Answers questions about paths after the file system has resolved their links, and leaves the
 * comparison of components to the lexical functions. The yes-or-no checks fall back to the paths
 * as given when resolving fails, while resolve_inside reports the failure as an error.
 */
#include "core/paths/fs.h"

#include <system_error>

#include "core/paths/lexical.h"

namespace paths {

namespace fs = std::filesystem;

fs::path canonical_or_given(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

bool loose_is_within_resolved(const fs::path& path, const fs::path& folder) {
  return loose_is_within(canonical_or_given(path), canonical_or_given(folder));
}

namespace {

// rel without "." components and without a trailing separator; empty when nothing normal is left.
fs::path normal_rel(std::string_view rel) {
  fs::path out;
  // "./sub//g" becomes "sub/g", and "./" becomes an empty path, which resolve_inside refuses.
  for (const fs::path& part : fs::path(rel))
    if (!part.empty() && part != ".") out /= part;
  return out;
}

}  // namespace

bool same_path(const fs::path& a, const fs::path& b) {
  if (a.native() == b.native()) return true;
  return components_equal(canonical_or_given(a), canonical_or_given(b));
}

bool same_path_resolving_both(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  fs::path ca = fs::canonical(a, ea);
  fs::path cb = fs::canonical(b, eb);
  // A canonical form against a text as given could differ by a link alone, so one failure sends
  // both sides back to their texts.
  if (!ea && !eb) return components_equal(ca, cb);
  return components_equal(a, b);
}

errors::Result<fs::path> resolve_inside(const fs::path& root, std::string_view rel, const std::string& context,
                                        bool parent_may_be_missing) {
  if (auto ok = validate_relative_path(rel); !ok) return errors::fail(std::move(ok.error()));
  if (!is_path_text(root.native())) return errors::fail(errors::io_error_msg(context, kNulInPath));
  const fs::path r = normal_rel(rel);
  if (r.empty()) return errors::fail(errors::io_error_msg("relative path " + std::string(rel),
                                                          "the path must name an entry inside its folder"));
  std::error_code ec;
  const fs::path canon_root = fs::canonical(root, ec);
  if (ec) return errors::fail(errors::io_error(context, ec));
  // For a single component the parent part is empty, so this names the root itself.
  const fs::path parent = root / r.parent_path();
  const fs::path canon_parent = parent_may_be_missing ? fs::weakly_canonical(parent, ec) : fs::canonical(parent, ec);
  if (ec) return errors::fail(errors::io_error(context, ec));
  // The test needs both sides canonical: "out-link/x" looks inside by its text, and only the
  // resolved parent shows where the link leads.
  if (!is_within(canon_parent, canon_root))
    return errors::fail(errors::io_error_msg("relative path " + std::string(rel), "the path leaves its folder"));
  return canon_parent / r.filename();
}

}  // namespace paths
