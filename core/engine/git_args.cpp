#include "core/engine/git_args.h"

#include "core/text/concat.h"

namespace engine::git_args {

namespace {

// How a byte is treated inside a reference name: 0 plain, 1 ends a component, 2 a dot, 3 an
// opening brace, 4 never allowed, 5 a pattern star (never allowed here).
unsigned char disposition(unsigned char ch) {
  if (ch == 0) return 4;  // an embedded NUL would cut the name short for git
  if (ch < 0x20 || ch == 0x7f) return 4;
  switch (ch) {
    case '/': return 1;
    case '.': return 2;
    case '{': return 3;
    case ' ':
    case '~':
    case '^':
    case ':':
    case '?':
    case '[':
    case '\\': return 4;
    case '*': return 5;
    default: return 0;
  }
}

// Length of the component at the start of `s`, or -1 when it is refused.
long component_length(std::string_view s) {
  unsigned char last = 0;
  std::size_t i = 0;
  for (; i < s.size(); ++i) {
    const auto ch = static_cast<unsigned char>(s[i]);
    switch (disposition(ch)) {
      case 1: goto out;
      case 2:
        if (last == '.') return -1;
        break;
      case 3:
        if (last == '@') return -1;
        break;
      case 4:
      case 5: return -1;
      default: break;
    }
    last = ch;
  }
out:
  if (i == 0) return 0;
  if (s[0] == '.') return -1;
  if (i >= 5 && s.substr(i - 5, 5) == ".lock") return -1;
  return static_cast<long>(i);
}

}  // namespace

bool ref_format_ok(std::string_view name, bool allow_onelevel) {
  if (name == "@") return false;
  std::size_t components = 0;
  std::string_view rest = name;
  for (;;) {
    long len = component_length(rest);
    if (len <= 0) return false;
    ++components;
    const auto n = static_cast<std::size_t>(len);
    if (n == rest.size()) {
      if (rest.back() == '.') return false;
      break;
    }
    rest.remove_prefix(n + 1);
  }
  return allow_onelevel || components >= 2;
}

bool branch_name_ok(std::string_view name) {
  if (name.empty() || name.front() == '-' || name == "HEAD") return false;
  return ref_format_ok("refs/heads/" + std::string(name), false);
}

bool ref_name_ok(std::string_view name) {
  if (name.empty() || name.front() == '-') return false;
  return ref_format_ok(name, true);
}

errors::CoreError refused_name(std::string_view label, std::string_view name) {
  return errors::CheckFailed{.label = std::string(label),
                             .detail = text::concat({"'", name, "' no es un nombre valido para git"})};
}

errors::Result<void> check_branch_name(std::string_view name, std::string_view label) {
  if (!branch_name_ok(name)) return errors::fail(refused_name(label, name));
  return {};
}

errors::Result<void> check_ref_name(std::string_view name, std::string_view label) {
  if (!ref_name_ok(name)) return errors::fail(refused_name(label, name));
  return {};
}

Builder::Builder(std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) args_.emplace_back(w);
}

Builder& Builder::word(std::string_view w) {
  args_.emplace_back(w);
  return *this;
}

Builder& Builder::branch_option(std::string_view option, std::string_view branch) {
  if (!error_ && !branch_name_ok(branch)) error_ = refused_name("nombre de rama", branch);
  args_.emplace_back(option);
  args_.emplace_back(branch);
  return *this;
}

void Builder::end_options() {
  if (options_ended_) return;
  args_.emplace_back(kEndOfOptions);
  options_ended_ = true;
}

Builder& Builder::branch(std::string_view name) {
  if (!error_ && !branch_name_ok(name)) error_ = refused_name("nombre de rama", name);
  return value(name);
}

Builder& Builder::ref(std::string_view name, std::string_view label) {
  if (!error_ && !ref_name_ok(name)) error_ = refused_name(label, name);
  return value(name);
}

Builder& Builder::remote(std::string_view name) { return ref(name, "remoto"); }

Builder& Builder::path(const std::filesystem::path& p) { return value(p.string()); }

Builder& Builder::value(std::string_view v) {
  end_options();
  args_.emplace_back(v);
  return *this;
}

errors::Result<std::vector<std::string>> Builder::build() {
  if (error_) return errors::fail(std::move(*error_));
  return std::move(args_);
}

std::string join(const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    out += args[i];
  }
  return out;
}

}  // namespace engine::git_args
