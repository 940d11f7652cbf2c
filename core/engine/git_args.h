// Argument lists for git built from outside values (branch, base, remote and upstream names, paths).
// Names are checked here, before any git process starts, and every list that carries such a value
// ends git's option parsing first, so that no value can be read as an option.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace engine::git_args {

inline constexpr std::string_view kEndOfOptions = "--end-of-options";

// The rules of `git check-ref-format` for a full reference name ("refs/heads/x"); with
// allow_onelevel a name without any slash passes too.
bool ref_format_ok(std::string_view name, bool allow_onelevel);

// `git check-ref-format --branch`: refs/heads/<name> is well formed, the name does not begin
// with "-" and is not "HEAD".
bool branch_name_ok(std::string_view name);
// A branch, a remote-tracking name ("origin/x"), an upstream or a remote: does not begin with "-"
// and passes the rules with one level allowed.
bool ref_name_ok(std::string_view name);

// check_failed {label, detail} naming the refused value.
errors::CoreError refused_name(std::string_view label, std::string_view name);

errors::Result<void> check_branch_name(std::string_view name, std::string_view label = "nombre de rama");
errors::Result<void> check_ref_name(std::string_view name, std::string_view label);

// Builds one git argument list. Fixed words of ours go in with word(); outside values go in with
// branch(), ref(), remote() or path(), which check the value and, before the first of them, put
// "--end-of-options" into the list. The first refused value is answered by build().
class Builder {
 public:
  Builder(std::initializer_list<std::string_view> words);

  Builder& word(std::string_view w);
  // An option with a branch name as its value ("-b", name): the value is checked, no separator.
  Builder& branch_option(std::string_view option, std::string_view branch);
  Builder& branch(std::string_view name);
  Builder& ref(std::string_view name, std::string_view label = "referencia");
  Builder& remote(std::string_view name);
  Builder& path(const std::filesystem::path& p);
  // A value made by our own code from checked names (a refspec, a config key).
  Builder& value(std::string_view v);

  // Hands the list over; the builder is empty afterwards.
  errors::Result<std::vector<std::string>> build();

 private:
  void end_options();
  std::vector<std::string> args_;
  bool options_ended_ = false;
  std::optional<errors::CoreError> error_;
};

// The git arguments joined with single blanks: the command text of errors and step messages.
std::string join(const std::vector<std::string>& args);

}  // namespace engine::git_args
