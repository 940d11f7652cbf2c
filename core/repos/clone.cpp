#include "core/repos/clone.h"

#include "core/platform/process.h"
#include "core/text/unicode.h"

namespace repo_clone {
namespace fs = std::filesystem;
namespace process = platform::process;

namespace {

constexpr std::size_t kReadChunk = 4096;

std::string trimmed_text(std::string_view bytes) { return std::string(text::trim_white_space(text::utf8_lossy(bytes))); }

// Offset and length of the "user:password" before the '@' of a URL's authority. A user name alone
// is no secret (and "git" would mask half of every line).
std::optional<std::pair<std::size_t, std::size_t>> credentials_span(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  const std::size_t start = scheme + 3;
  std::string_view authority = url.substr(start);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos || authority.substr(0, at).find(':') == std::string_view::npos) return std::nullopt;
  return std::pair{start, at};
}

}  // namespace

std::string folder_name_from_url(std::string_view url) {
  // A URL without a path would otherwise give its password as the name.
  std::string plain(url);
  if (auto span = credentials_span(plain)) plain.erase(span->first, span->second + 1);
  std::string_view s = text::trim_white_space(plain);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  if (const std::size_t cut = s.find_last_of("/:\\"); cut != std::string_view::npos) s.remove_prefix(cut + 1);
  if (s.size() >= 4 && s.ends_with(".git")) s.remove_suffix(4);
  return std::string(text::trim_white_space(s));
}

UrlRedactor::UrlRedactor(std::string_view url) {
  if (auto span = credentials_span(url)) secrets_.push_back({"userinfo", std::string(url.substr(span->first, span->second))});
}

std::string UrlRedactor::operator()(std::string_view text) const { return redact::redact_all(secrets_, text); }

std::optional<std::string> ProgressTail::take(std::string_view raw) {
  if (raw.empty()) return std::nullopt;
  std::string line = trimmed_text(raw);
  if (line.empty()) return std::nullopt;
  line = redact_(line);
  if (lines_.size() == kMaxLines) lines_.pop_front();
  lines_.push_back(line);
  return line;
}

std::string ProgressTail::joined() const {
  std::string out;
  for (const std::string& line : lines_) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

errors::Result<CloneOutcome> run_clone(const fs::path& parent, const std::string& name, const std::string& url,
                                       const CloneControl& control) {
  const UrlRedactor redactor(url);
  ProgressTail tail(redactor);
  process::Command c;
  c.program = platform::process::program_path("git");
  c.args = {"clone", "--progress", "--", url, name};
  c.cwd = parent;
  c.stdin_mode = process::Input::Inherit;
  c.out.mode = process::Output::Null;
  c.err.keep_bytes = 0;
  c.err.chunk_size = kReadChunk;
  c.err.cr_ends_line = true;
  c.err.on_line = [&](std::string_view raw) {
    if (auto line = tail.take(raw); line && control.on_progress) control.on_progress(*line);
  };
  c.cancel = control.cancel;
  c.on_start = [&](const process::ChildHandle& child) {
    if (control.on_child) control.on_child(child.pid());
    // A cancel that came before git started still ends it.
    if (control.cancel && control.cancel->load()) child.kill_tree();
  };

  auto outcome = process::run(c);
  if (!outcome) {
    const char* context = outcome.error().stage == process::Failure::Stage::Spawn ? "spawn git clone" : "wait git clone";
    return errors::fail(errors::io_error(context, outcome.error().error));
  }
  if (control.cancel && control.cancel->load()) return Cancelled{};
  if (outcome->exit_code == 0) return Completed{};
  return Failed{tail.joined()};
}

}  // namespace repo_clone
