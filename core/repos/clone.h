// Cloning a remote with the git executable: the folder name a URL gives, and the clone itself with
// its progress lines, cancellation and error tail. The user's git configuration is left alone.
// (libgit2 declares a global function git_clone, so this module cannot be a namespace of that name.)
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/errors.h"
#include "core/redact.h"

namespace repo_clone {

// The folder name derived from a clone URL: trimmed, trailing '/' removed, the text after the last
// '/', ':' or '\', without a final ".git", trimmed again; a "user:password@" in the URL is left out
// first. The caller checks it as a folder name.
std::string folder_name_from_url(std::string_view url);

// Masks the credentials a clone URL may carry ("https://user:password@host/...", "https://<token>@host/..."):
// the exact user:password of the URL wherever it appears, then every rule of redact::redact_all (which
// masks the user part of any http(s) URL where it stands). Everything shown, logged or stored about a
// clone goes through it; only git receives the URL as given.
class UrlRedactor {
 public:
  explicit UrlRedactor(std::string_view url);
  std::string operator()(std::string_view text) const;

 private:
  std::vector<redact::NamedSecret> secrets_;
};

// The last lines git wrote to its error stream, for the report of a failed clone.
class ProgressTail {
 public:
  static constexpr std::size_t kMaxLines = 20;
  explicit ProgressTail(const UrlRedactor& redact) : redact_(redact) {}
  // Decodes one raw line (invalid UTF-8 replaced), trims and redacts it; a non-empty result is
  // kept and answered, an empty one is dropped.
  std::optional<std::string> take(std::string_view raw);
  // The kept lines, oldest first, joined with "\n".
  std::string joined() const;

 private:
  const UrlRedactor& redact_;
  std::deque<std::string> lines_;
};

struct Completed {};
struct Cancelled {};
struct Failed {
  std::string stderr_tail;
};
using CloneOutcome = std::variant<Completed, Cancelled, Failed>;

struct CloneControl {
  const std::atomic<bool>* cancel = nullptr;  // set by a cancel request from another thread
  // Called with the id of the started git process (the leader of its own process group).
  std::function<void(std::uint32_t pid)> on_child;
  // Every non-empty, trimmed, redacted progress line; '\r' redraws count as lines of their own.
  std::function<void(const std::string& line)> on_progress;
};

// Runs `git clone --progress -- <url> <name>` in `parent`, discarding its output and reading its
// error stream. Runs on the blocking pool. Errors: io ("spawn git clone", "wait git clone").
errors::Result<CloneOutcome> run_clone(const std::filesystem::path& parent, const std::string& name,
                                       const std::string& url, const CloneControl& control);

}  // namespace repo_clone
