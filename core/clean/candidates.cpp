/*
 * Lists the ignored, untracked paths of a git worktree that a clean may offer, and marks each one
 * as folder, known build output and locally excluded. collect_candidates drives the work: git's
 * listing is filtered by name and shape, then check_ignore tells which rule matched each path, and
 * a path is local unless that rule sits in a tracked .gitignore. Folders without a direct match
 * are decided by their contents, through a second listing and a second check_ignore. A git command
 * that fails ends the run with its error, and nothing is deleted here.
 */
#include "core/clean/candidates.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "core/clean/relative_path.h"
#include "core/logging.h"
#include "core/platform/process.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace clean {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "korvane_core::clean";

constexpr std::array<std::string_view, 6> kProtected = {".claude", "CLAUDE.md", ".git", ".quillmark", "pr-detail.md",
                                                        "resultados-revision.md"};
constexpr std::array<std::string_view, 20> kKnownBuild = {
    "node_modules", "target",   "bin",         "obj",         "dist",   "build",  "out",
    ".next",        ".vite",    ".vs",         "packages",    "coverage", "__pycache__", "TestResults",
    ".angular",     ".gradle",  ".nx",         ".turbo",      ".mypy_cache", ".pytest_cache"};

// Independent of the locale, and bytes of multi-byte UTF-8 characters pass through unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Both slashes separate, and empty components are delivered too: "a//b" gives "a", "" and "b". The
// loop runs one step past the last byte so that the final component is delivered without a closing
// separator.
template <class F>
void for_each_component(std::string_view path, F&& f) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      f(path.substr(start, i - start));
      start = i + 1;
    }
  }
}

// The views point into bytes, which must outlive them. Text that ends in NUL yields an empty last
// piece, "a\0b\0" giving "a", "b" and "", so callers have to expect it.
std::vector<std::string_view> split_nul(std::string_view bytes) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\0') {
      out.push_back(bytes.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(bytes.substr(start));
  return out;
}

std::string slashed(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// lstat of the worktree entry: none when it cannot be read.
std::optional<struct stat> entry_stat(const fs::path& worktree, const std::string& rel) {
  struct stat st {};
  const std::string p = (worktree / rel).string();
  // A NUL inside the name would end the C string early and look up a different path, so it counts
  // as unreadable. lstat keeps a symlink visible as a link instead of following it.
  if (p.find('\0') != std::string::npos || ::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// Shows raw bytes as decimals, "a/" as [97, 47], so that a log line can carry pieces that are not
// valid text. The unsigned cast keeps bytes above 127 from printing as negative numbers.
std::string byte_list(std::string_view piece) {
  std::string out = "[";
  for (std::size_t i = 0; i < piece.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(static_cast<unsigned char>(piece[i]));
  }
  return out + "]";
}

std::string trimmed_text(std::string_view bytes) { return std::string(text::trim_white_space(text::utf8_lossy(bytes))); }

}  // namespace

bool is_protected_name(std::string_view component) {
  return std::any_of(kProtected.begin(), kProtected.end(), [&](std::string_view p) { return ascii_iequal(p, component); });
}

// Only the last component counts: "src/bin" is build output, "bin/tool.txt" is not.
bool is_known_build(std::string_view rel) {
  const std::size_t cut = rel.find_last_of("/\\");
  const std::string_view last = cut == std::string_view::npos ? rel : rel.substr(cut + 1);
  if (std::any_of(kKnownBuild.begin(), kKnownBuild.end(), [&](std::string_view n) { return ascii_iequal(n, last); }))
    return true;
  const std::string lower = ascii_lowered(last);
  // The length tests demand something before the suffix: "app.user" matches, a bare ".user" does
  // not.
  return (lower.size() > 5 && lower.ends_with(".user")) || (lower.size() > 4 && lower.ends_with(".suo"));
}

std::optional<std::string> filter_candidate(std::string_view raw) {
  if (raw.empty()) return std::nullopt;
  std::string path = text::utf8_lossy(raw);
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty()) return std::nullopt;
  bool is_protected = false;
  // Tested at every depth, so "a/.git/b" is dropped just as ".git" is. This comes before the shape
  // checks, so protected names leave without a warning.
  for_each_component(path, [&](std::string_view c) { is_protected = is_protected || is_protected_name(c); });
  if (is_protected) return std::nullopt;
  if (!validate_relative_path(path)) {
    logging::warn(kTarget, "candidato de clean no confinable, se descarta: " + path);
    return std::nullopt;
  }
  // "." names the worktree itself, which must not become a candidate.
  if (path == "." || path.starts_with("./") || path.starts_with(".\\")) {
    logging::warn(kTarget, "candidato de clean con componente '.', se descarta: " + path);
    return std::nullopt;
  }
  return path;
}

// Treats any non-zero exit as a failure, with the joined arguments and git's trimmed error text.
// check_ignore runs git itself because it needs to feed input and to accept exit code 1.
errors::Result<std::string> git_output(const fs::path& worktree, const std::vector<std::string>& args) {
  platform::process::Command cmd;
  cmd.program = platform::process::program_path("git");
  cmd.args = {"-C", worktree.string()};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  auto ran = platform::process::run(cmd);
  const std::string first = args.empty() ? std::string() : args.front();
  if (!ran) return errors::fail(errors::io_error("spawn git " + first, ran.error().error));
  if (ran->exit_code != 0) {
    std::string joined;
    for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
    return errors::fail(errors::GitFailed{.command = joined, .stderr_ = trimmed_text(ran->err.bytes)});
  }
  // The move is needed: a member of a local object is not moved implicitly on return.
  return std::move(ran->out.bytes);
}

// Maps each path to the file and line of the rule that matched it. A path without a matching rule
// has no entry, and collect_candidates relies on that absence.
errors::Result<IgnoreMap> check_ignore(const fs::path& worktree, const std::vector<std::string>& rels) {
  std::string input;
  for (const auto& rel : rels) {
    if (rel.ends_with('/') || rel.ends_with('\\')) {
      logging::warn(kTarget, "check-ignore: rel con slash final, se descarta: " + rel);
      continue;
    }
    input += rel;
    input += '\0';
  }
  IgnoreMap map;
  // With no path to ask about, git is not started; the second call in collect_candidates can
  // arrive here with an empty list.
  if (input.empty()) return map;
  platform::process::Command cmd;
  cmd.program = platform::process::program_path("git");
  // -v adds the source and line of the rule, -z separates the fields with NUL so that unusual
  // names arrive unquoted, and --no-index leaves the index out of the check.
  cmd.args = {"-C", worktree.string(), "check-ignore", "-v", "-z", "--no-index", "--stdin"};
  cmd.input = std::move(input);
  auto ran = platform::process::run(cmd);
  if (!ran) {
    const bool spawn = ran.error().stage == platform::process::Failure::Stage::Spawn;
    return errors::fail(errors::io_error(spawn ? "spawn git check-ignore" : "wait git check-ignore", ran.error().error));
  }
  // A failed write is only logged; the exit code below decides whether the answer counts.
  if (ran->input_error)
    logging::debug(kTarget, "check-ignore: escritura de stdin fallo (" + ran->input_error.message() + ")");
  // Exit code 1 is git's way of saying that no path is ignored, which gives an empty map and not
  // an error.
  if (ran->exit_code != 0 && ran->exit_code != 1)
    return errors::fail(errors::GitFailed{.command = "check-ignore -v -z --no-index --stdin",
                                          .stderr_ = trimmed_text(ran->err.bytes)});
  const auto pieces = split_nul(ran->out.bytes);
  // A record is four pieces: source, line, pattern, path. The bound leaves out the empty piece
  // after the last NUL: two records make 9 pieces, read at 0 and 4.
  for (std::size_t i = 0; i + 4 <= pieces.size(); i += 4) {
    const std::string line_text = trimmed_text(pieces[i + 1]);
    std::uint32_t line = 0;
    auto [end, ec] = std::from_chars(line_text.data(), line_text.data() + line_text.size(), line);
    // The whole text must be a number that fits 32 bits, so "12x" is refused because parsing stops
    // before the end. One bad record is logged and skipped, and the others still count.
    if (ec != std::errc() || end != line_text.data() + line_text.size() || line_text.empty()) {
      logging::warn(kTarget, "check-ignore: registro con linenum invalido: [" + byte_list(pieces[i]) + ", " +
                                 byte_list(pieces[i + 1]) + ", " + byte_list(pieces[i + 2]) + ", " +
                                 byte_list(pieces[i + 3]) + "]");
      continue;
    }
    map.insert_or_assign(text::utf8_lossy(pieces[i + 3]), IgnoreMatch{text::utf8_lossy(pieces[i]), line});
  }
  return map;
}

// Holds only for a relative path ending in .gitignore that the tracked set contains. Rules from
// .git/info/exclude or from a file given by absolute path therefore count as local.
bool is_tracked_gitignore_source(std::string_view source, const TrackedGitignores& tracked) {
  const std::string s = slashed(source);
  if (s.empty() || s.front() == '/') return false;
  std::vector<std::string_view> comps;
  bool ok = true;
  for_each_component(s, [&](std::string_view c) {
    if (c.empty() || (c == "." && !comps.empty())) return;  // inner "." and repeated "/" drop out
    // A leading "." gets past the line above only to fail here, along with ".." and a drive prefix
    // such as "C:".
    if (c == "." || c == ".." || (c.size() >= 2 && c[1] == ':')) ok = false;
    comps.push_back(c);
  });
  if (!ok || comps.empty() || ascii_iequal(comps.front(), ".git") || !ascii_iequal(comps.back(), ".gitignore"))
    return false;
  // The set holds slashed, lowered paths, so the source needs the same form to be found.
  return tracked.contains(text::to_lower(s));
}

// Fills batches greedily, counting one extra byte for each pathspec. After one of 16000 bytes,
// used is 16001: another of 382 still fits at 16383, one of 383 reaches 16384 and opens a new
// batch. A pathspec longer than the limit gets a batch of its own, so none is lost.
std::vector<std::vector<std::string>> pathspec_batches(const std::vector<std::string>& pathspecs) {
  std::vector<std::vector<std::string>> batches;
  std::size_t used = 0;
  for (const auto& pathspec : pathspecs) {
    if (batches.empty() || used + pathspec.size() >= kPathspecBatchBytes) {
      batches.emplace_back();
      used = 0;
    }
    batches.back().push_back(pathspec);
    used += pathspec.size() + 1;
  }
  return batches;
}

// Answers one candidate for each path that passes the filter, in git's order. The vector local
// runs parallel to rels and is settled in passes: direct matches, folder contents, then parents of
// local paths.
errors::Result<std::vector<CleanCandidate>> collect_candidates(const fs::path& worktree) {
  // --directory shows an untracked folder as one entry instead of its contents, which is why some
  // folders need the second listing below.
  auto listing = git_output(worktree, {"ls-files", "-o", "-i", "--exclude-standard", "--directory", "-z"});
  if (!listing) return errors::fail(std::move(listing.error()));
  std::vector<std::string> rels;
  for (std::string_view piece : split_nul(*listing))
    if (auto rel = filter_candidate(piece)) rels.push_back(std::move(*rel));
  if (rels.empty()) return std::vector<CleanCandidate>{};

  // Without -o this lists the index, so a .gitignore that is itself untracked stays out of the set
  // and its rules count as local.
  auto tracked_out = git_output(worktree, {"ls-files", "-z", "--", ".gitignore", ":(glob)**/.gitignore"});
  if (!tracked_out) return errors::fail(std::move(tracked_out.error()));
  TrackedGitignores tracked;
  for (std::string_view piece : split_nul(*tracked_out))
    if (!piece.empty()) tracked.insert(text::to_lower(slashed(text::utf8_lossy(piece))));

  auto first = check_ignore(worktree, rels);
  if (!first) return errors::fail(std::move(first.error()));
  std::vector<bool> local(rels.size(), false);
  std::vector<std::size_t> undecided;
  for (std::size_t i = 0; i < rels.size(); ++i) {
    if (auto it = first->find(rels[i]); it != first->end()) {
      local[i] = !is_tracked_gitignore_source(it->second.source, tracked);
      continue;
    }
    // Local until the contents show otherwise. Plain files, symlinks and unreadable entries keep
    // this answer, since only real folders get the second look.
    local[i] = true;
    if (auto st = entry_stat(worktree, rels[i]); st && S_ISDIR(st->st_mode)) undecided.push_back(i);
  }

  if (!undecided.empty()) {
    std::vector<std::string> specs;
    // :(literal) makes git take the name as it stands; otherwise brackets or stars in a folder
    // name would act as a pattern.
    for (std::size_t i : undecided) specs.push_back(":(literal)" + rels[i]);
    std::vector<std::string> inner;
    std::vector<std::string> unreadable;
    for (const auto& batch : pathspec_batches(specs)) {
      // No --directory this time, so the files inside the folders are listed one by one.
      std::vector<std::string> args = {"ls-files", "-o", "-i", "--exclude-standard", "-z", "--"};
      args.insert(args.end(), batch.begin(), batch.end());
      auto out = git_output(worktree, args);
      if (!out) return errors::fail(std::move(out.error()));
      for (std::string_view piece : split_nul(*out)) {
        if (piece.empty()) continue;
        // check_ignore's keys are converted text, so a name that is not valid UTF-8 could not be
        // looked up. It is set aside and later counts as not shared.
        if (!text::valid_utf8(piece)) unreadable.emplace_back(piece);
        else if (!piece.ends_with('/') && !piece.ends_with('\\')) inner.emplace_back(piece);
      }
    }
    auto second = check_ignore(worktree, inner);
    if (!second) return errors::fail(std::move(second.error()));
    std::vector<bool> seen(undecided.size(), false), all_shared(undecided.size(), true);
    auto visit = [&](std::string_view entry, bool shared) {
      for (std::size_t k = 0; k < undecided.size(); ++k) {
        const std::string& rel = rels[undecided[k]];
        // The slash test keeps "out2/x" from counting as content of "out", and the length test
        // keeps the index in range.
        if (entry.size() > rel.size() && entry.starts_with(rel) && entry[rel.size()] == '/') {
          seen[k] = true;
          if (!shared) all_shared[k] = false;
        }
      }
    };
    for (const auto& entry : inner) {
      auto it = second->find(entry);
      bool shared = it != second->end() && is_tracked_gitignore_source(it->second.source, tracked);
      if (shared) {
        auto st = entry_stat(worktree, entry);
        // A symlink counts against the folder even when a tracked rule matches it.
        shared = !(st && S_ISLNK(st->st_mode));
      }
      visit(entry, shared);
    }
    for (const auto& entry : unreadable) visit(entry, false);
    // One entry that is not shared is enough to keep a folder local. seen is needed because a
    // folder without listed entries would otherwise pass with all_shared still true.
    for (std::size_t k = 0; k < undecided.size(); ++k)
      if (seen[k] && all_shared[k]) local[undecided[k]] = false;
  }

  std::vector<std::string> kept;
  for (std::size_t i = 0; i < rels.size(); ++i)
    if (local[i]) kept.push_back(slashed(rels[i]));
  // If "a/b" is local, "a" becomes local too, even when a tracked rule matches it. One pass over
  // the unchanged kept list is enough: whatever contains a folder raised here also contains the
  // kept path that raised it.
  if (!kept.empty()) {
    for (std::size_t i = 0; i < rels.size(); ++i) {
      if (local[i]) continue;
      const std::string prefix = slashed(rels[i]) + "/";
      if (std::any_of(kept.begin(), kept.end(), [&](const std::string& k) { return k.starts_with(prefix); }))
        local[i] = true;
    }
  }

  std::vector<CleanCandidate> out;
  out.reserve(rels.size());
  for (std::size_t i = 0; i < rels.size(); ++i) {
    auto st = entry_stat(worktree, rels[i]);
    // A symlink is marked as a folder whatever it points to, and an entry that cannot be read is
    // not.
    const bool is_dir = st && (S_ISDIR(st->st_mode) || S_ISLNK(st->st_mode));
    out.push_back(CleanCandidate{rels[i], is_dir, is_known_build(rels[i]), local[i]});
  }
  return out;
}

}  // namespace clean
