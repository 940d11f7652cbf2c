/*
 * Turns the argument list into one typed command or a single usage message, without printing or
 * touching any state. The first word picks the command. Words that take no options go through one
 * shared check for leftovers, while guide and triage hand the remaining arguments to the option
 * parser, whose mode decides whether credentials are allowed. Parsing stops at the first error, so
 * the order of the checks decides which message the user sees.
 */
#include "desktop/entry/command_line.h"

#include <algorithm>

namespace app {
namespace {

// Compares ASCII ranges directly, so the result does not depend on the locale as std::islower
// would.
bool lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The head opens the quote and the tail closes it: "--input '", "a" and "' is repeated" give
// "--input 'a' is repeated".
std::string quoted_message(std::string_view head, std::string_view arg, std::string_view tail = "'") {
  std::string out(head);
  out += arg;
  out += tail;
  return out;
}

}  // namespace

// The emptiness test must come before front(). Since a dash cannot come first, an option such as
// "--no-launch" is not taken for an id, while "9-lives-" passes.
bool is_configurator_id(std::string_view id) {
  if (id.empty() || !lower_or_digit(id.front())) return false;
  return std::ranges::all_of(id.substr(1), [](char c) { return lower_or_digit(c) || c == '-'; });
}

std::expected<StartOptions, std::string> parse_start_arguments(std::span<const std::string> args, StartMode mode) {
  StartOptions out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--input") {
      if (i + 1 >= args.size()) return std::unexpected("--input needs a value");
      // The next argument is consumed as the value whatever it looks like, so "--input
      // --no-launch" fails for lacking '=' instead of setting the flag.
      const std::string& value = args[++i];
      // The first '=' splits, so "k=b=c" gives key "k" and value "b=c". "a=" is a valid empty
      // value, but "=b" has no key and is refused.
      auto eq = value.find('=');
      if (eq == std::string::npos || eq == 0) return std::unexpected(quoted_message("--input expects <key>=<value>, got '", value));
      std::string key = value.substr(0, eq);
      // Keeps the promise of distinct keys made by cli::Inputs; the comparison is case-sensitive.
      if (std::ranges::any_of(out.inputs, [&](const auto& kv) { return kv.first == key; })) {
        return std::unexpected(quoted_message("--input '", key, "' is repeated"));
      }
      out.inputs.emplace_back(std::move(key), value.substr(eq + 1));
    } else if (a == "--no-launch") {
      out.no_launch = true;
    } else if (a == "--credentials" && mode == StartMode::Guide) {
      // Repetition is tested before the missing value, so a second, trailing "--credentials" is
      // reported as repeated.
      if (out.credentials) return std::unexpected("--credentials is repeated");
      if (i + 1 >= args.size()) return std::unexpected("--credentials needs a value");
      out.credentials = std::filesystem::path(args[++i]);
    } else {
      // In triage mode "--credentials" also ends up here.
      return std::unexpected(quoted_message("unknown option '", a));
    }
  }
  return out;
}

// The list must not be empty, because front() is read unconditionally.
std::expected<cli::CliCommand, std::string> parse_command_line(std::span<const std::string> args) {
  const std::string& word = args.front();
  auto rest = args.subspan(1);
  auto bare = [&](cli::CliCommand c) -> std::expected<cli::CliCommand, std::string> {
    if (!rest.empty()) return std::unexpected(quoted_message("unexpected argument '", rest.front()));
    return c;
  };
  if (word == "help" || word == "--help" || word == "-h") return bare(cli::Help{});
  if (word == "--version" || word == "-V") return bare(cli::Version{});
  if (word == "--register-user-path") return bare(cli::UserPath{true});
  if (word == "--unregister-user-path") return bare(cli::UserPath{false});
  if (word == "guide") {
    if (rest.empty()) return std::unexpected("guide needs a configurator id");
    const std::string& id = rest.front();
    if (!is_configurator_id(id)) {
      return std::unexpected(quoted_message(
          "invalid configurator id '", id, "': use lowercase letters, digits and dashes, starting with a letter or digit"));
    }
    auto opts = parse_start_arguments(rest.subspan(1), StartMode::Guide);
    if (!opts) return std::unexpected(std::move(opts.error()));
    return cli::Guide{id, std::move(opts->credentials), std::move(opts->inputs), opts->no_launch};
  }
  if (word == "triage") {
    auto opts = parse_start_arguments(rest, StartMode::Triage);
    if (!opts) return std::unexpected(std::move(opts.error()));
    return cli::Triage{std::move(opts->inputs), opts->no_launch};
  }
  return std::unexpected(quoted_message("unknown command '", word));
}

}  // namespace app
