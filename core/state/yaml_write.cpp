/*
 * Turns the settings record into YAML text with a fixed order of fields. app_state_to_yaml walks
 * the record and drives an Emitter, which appends lines to one string and is told the column for
 * each of them. Free texts and paths pass a UTF-8 check and then go to append_scalar, which picks
 * the simplest notation that reads back unchanged; map keys use the same choice without blocks. A
 * failed check does not stop the walk: the first error is remembered and returned at the end in
 * place of the text.
 */
#include "core/state/yaml_write.h"

#include <cstdio>

#include "core/errors.h"
#include "core/state/yaml_doc.h"
#include "core/text/utf8.h"

namespace state {

namespace yaml_write {
namespace {

// Plain is bare text, Single and Double are the quoted forms, and Literal is a "|" block that
// keeps line feeds as real lines.
enum class Form { Plain, Single, Double, Literal };

// Characters that a YAML reader would drop, fold or refuse when written as they are.
bool needs_escape(char32_t cp) {
  // The line feed is exempt because choose handles it separately, as a block or an escape. A tab
  // does count, so a text with a tab ends up in double quotes.
  return (cp < 0x20 && cp != '\n') || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF ||
         cp == 0xFFFE || cp == 0xFFFF;
}

}  // namespace

// Tells whether a text can stand without quotes. It does not look for line feeds or control
// characters, and it reads the first character, so choose settles those texts and the empty one
// beforehand.
bool plain_safe(std::string_view t) {
  // Texts that would read as a number, a boolean or null need quotes to stay text, such as 123,
  // true or ~.
  if (yaml_doc::classify_plain(t) != yaml_doc::PlainForm::Text) return false;
  // A reader strips spaces around a plain value, so they would be lost.
  if (t.front() == ' ' || t.back() == ' ') return false;
  const char c0 = t[0];
  if (std::string_view(",[]{}#&*!|>'\"%@`").find(c0) != std::string_view::npos) return false;
  // These three are indicators only when alone or before a space: "- x" needs quotes, "-x" does
  // not.
  if ((c0 == '-' || c0 == '?' || c0 == ':') && (t.size() == 1 || t[1] == ' ')) return false;
  if (t.starts_with("---") || t.starts_with("...")) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    // A colon ends a key only before a space or at the end, so "a: b" and "key:" are quoted while
    // "C:\Users\me" stays plain.
    if (t[i] == ':' && (i + 1 == t.size() || t[i + 1] == ' ')) return false;
    // A # after a space would start a comment and cut the text short; "a#b" is unaffected.
    if (t[i] == '#' && i > 0 && t[i - 1] == ' ') return false;
  }
  return true;
}

namespace {

// Tests run from the most demanding form to the least. One character that needs escaping decides
// for Double even if there are line feeds too, so "a\r\nb" does not become a block.
Form choose(std::string_view t, bool allow_block) {
  if (t.empty()) return Form::Single;
  bool line_feed = false, other = false;
  for (std::size_t i = 0; i < t.size();) {
    const std::int32_t cp = ::text::next_code_point(t, i);
    if (cp < 0 || needs_escape(static_cast<char32_t>(cp))) return Form::Double;  // callers check validity first
    if (cp == '\n') line_feed = true;
    else other = true;
  }
  // A text made of line feeds alone has no line to carry the block's indentation, so it is written
  // as "\n" escapes. Keys pass allow_block as false, since they have to stay on one line.
  if (line_feed) return (allow_block && other) ? Form::Literal : Form::Double;
  return plain_safe(t) ? Form::Plain : Form::Single;
}

// Doubling the quote is the one escape in this form, so 'q becomes '''q'.
void append_single(std::string& out, std::string_view t) {
  out += '\'';
  for (char c : t) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
}

void append_double(std::string& out, std::string_view t) {
  out += '"';
  char buf[16];
  for (std::size_t i = 0; i < t.size();) {
    // next_code_point moves i past the character, so its start is kept for copying the original
    // bytes in the default case.
    const std::size_t start = i;
    const std::int32_t decoded = ::text::next_code_point(t, i);
    const char32_t cp = decoded < 0 ? 0xFFFD : static_cast<char32_t>(decoded);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case 0: out += "\\0"; break;
      case 0x2028: out += "\\L"; break;
      case 0x2029: out += "\\P"; break;
      default:
        if (needs_escape(cp)) {
          std::snprintf(buf, sizeof buf, cp <= 0xFF ? "\\x%02X" : "\\u%04X", static_cast<unsigned>(cp));
          out += buf;
        } else {
          out.append(t.substr(start, i - start));
        }
    }
  }
  out += '"';
}

// The text must contain something other than line feeds, which choose ensures. Column is that of
// the key or list dash, and the lines go two further in.
void append_literal(std::string& out, std::string_view t, std::size_t column) {
  std::size_t trailing = 0;
  while (trailing < t.size() && t[t.size() - 1 - trailing] == '\n') ++trailing;
  out += '|';
  // Readers take the indentation from the first non-empty line, so a leading space would be
  // counted as part of it. The explicit 2 prevents that.
  if (t[0] == ' ' || t[0] == '\n') out += '2';
  // The sign tells the reader what to do with final line feeds: "-" drops them, no sign keeps one,
  // and "+" keeps them all.
  if (trailing == 0) out += '-';
  else if (trailing > 1) out += '+';
  out += '\n';
  std::string_view body = t.substr(0, t.size() - trailing);
  const std::size_t indent = column + 2;
  for (;;) {
    const std::size_t nl = body.find('\n');
    const std::string_view line = body.substr(0, nl);
    // Blank lines get no indentation, so the block adds no trailing spaces. A line made of spaces
    // is not empty and is written with them.
    if (!line.empty()) {
      out.append(indent, ' ');
      out += line;
    }
    out += '\n';
    if (nl == std::string_view::npos) break;
    body.remove_prefix(nl + 1);
  }
  // Counting starts at 1 because the last body line has already written one break: "a\n\n" has two
  // and needs one more here.
  for (std::size_t i = 1; i < trailing; ++i) out += '\n';
}

}  // namespace

void append_scalar(std::string& out, std::string_view text, std::size_t column) {
  switch (choose(text, true)) {
    case Form::Plain: out += text; break;
    case Form::Single: append_single(out, text); break;
    case Form::Double: append_double(out, text); break;
    // A block has already ended its line, and a second line feed would add a blank line.
    case Form::Literal: append_literal(out, text, column); return;  // ends with its own line break
  }
  out += '\n';
}

}  // namespace yaml_write

namespace {

namespace fs = std::filesystem;

// Longer implicit keys are refused by YAML readers (1024 characters); such keys are written in
// the explicit "? key" form.
constexpr std::size_t kMaxImplicitKey = 1000;

// Holds the text so far and the first error. Methods that write a value end the line, so the next
// field can start at its own column.
class Emitter {
 public:
  std::string out;
  std::string error;

  // Starts a line at `col`, unless the line was already started by a list dash.
  void begin(std::size_t col) {
    // The flag serves one call: the first field of a list item continues the dash's line, and the
    // fields after it are indented normally.
    if (after_dash_) after_dash_ = false;
    else out.append(col, ' ');
  }
  void dash(std::size_t col) {
    begin(col);
    out += "- ";
  }

  void field(std::size_t col, std::string_view name) {
    begin(col);
    out += name;
    out += ':';
  }

  void map_key(std::size_t col, std::string_view key) {
    if (!check_text(key)) return;
    std::string rendered;
    switch (yaml_write::choose(key, false)) {
      case yaml_write::Form::Plain: rendered = key; break;
      case yaml_write::Form::Double: yaml_write::append_double(rendered, key); break;
      default: yaml_write::append_single(rendered, key);
    }
    begin(col);
    // The size is in bytes and includes quotes and escapes, so it is never below the character
    // count that the limit is about.
    if (rendered.size() > kMaxImplicitKey) {
      out += "? ";
      out += rendered;
      out += '\n';
      out.append(col, ' ');
    } else {
      out += rendered;
    }
    out += ':';
  }

  // The value after "key:" or "- ".
  void text_value(std::size_t col, std::string_view t, bool after_key) {
    if (!check_text(t)) return;
    // "key:" still needs a space before its value, whereas "- " already ends with one.
    if (after_key) out += ' ';
    yaml_write::append_scalar(out, t, col);
  }
  void path_value(std::size_t col, const fs::path& p, bool after_key) {
    if (!::text::valid_utf8(p.native())) return set_error(std::string(errors::kInvalidPathUtf8));
    if (after_key) out += ' ';
    yaml_write::append_scalar(out, p.native(), col);
  }
  void opt_value(std::size_t col, const OptText& t) {
    // An absent value becomes null, while an empty text goes through text_value and becomes '', so
    // the two stay distinct.
    if (t) text_value(col, *t, true);
    else out += " null\n";
  }

  void text(std::size_t col, std::string_view name, std::string_view t) {
    field(col, name);
    text_value(col, t, true);
  }
  void path(std::size_t col, std::string_view name, const fs::path& p) {
    field(col, name);
    path_value(col, p, true);
  }
  void opt(std::size_t col, std::string_view name, const OptText& t) {
    field(col, name);
    opt_value(col, t);
  }
  void boolean(std::size_t col, std::string_view name, bool v) {
    field(col, name);
    out += v ? " true\n" : " false\n";
  }
  void number(std::size_t col, std::string_view name, std::uint64_t v) {
    field(col, name);
    out += ' ';
    out += std::to_string(v);
    out += '\n';
  }
  // Writes the word without any quoting, so it suits fixed names such as those of the enums and
  // not free text.
  void word(std::size_t col, std::string_view name, std::string_view w) {
    field(col, name);
    out += ' ';
    out += w;
    out += '\n';
  }

  // A list under `name`; `item(col + 2, element)` writes one element after its dash.
  template <class List, class F>
  void list(std::size_t col, std::string_view name, const List& items, F&& item) {
    field(col, name);
    // An explicit [] is needed, because a key with nothing after it would be null.
    if (items.empty()) {
      out += " []\n";
      return;
    }
    out += '\n';
    for (const auto& e : items) {
      dash(col);
      after_dash_ = true;
      item(col + 2, e);
      // Items that write their value directly, like the paths in previous_paths, never call begin.
      // Clearing the flag here keeps it from swallowing the next line's indentation.
      after_dash_ = false;
    }
  }
  void texts(std::size_t col, std::string_view name, const Texts& items) {
    list(col, name, items, [&](std::size_t c, const std::string& t) {
      after_dash_ = false;
      // Passes the dash's column, two less than the item's, so that block lines land right below
      // the text after "- ".
      text_value(c - 2, t, false);
    });
  }

  // A map under `name`; `value(col + 2, entry value)` writes what follows the entry's "key:".
  template <class V, class F>
  void map(std::size_t col, std::string_view name, const OrderedMap<V>& m, F&& value) {
    field(col, name);
    map_body(col, m, value);
  }
  // Separate from map because an inner map follows a key that is data, already written by map_key,
  // and not a fixed field name.
  template <class V, class F>
  void map_body(std::size_t col, const OrderedMap<V>& m, F&& value) {
    if (m.empty()) {
      out += " {}\n";
      return;
    }
    out += '\n';
    for (const auto& [k, v] : m) {
      map_key(col + 2, k);
      value(col + 2, v);
    }
  }

  void nested(std::size_t col, std::string_view name) {
    field(col, name);
    out += '\n';
  }

 private:
  bool check_text(std::string_view t) {
    if (::text::valid_utf8(t)) return true;
    set_error("text contains invalid UTF-8 characters");
    return false;
  }
  void set_error(std::string e) {
    // Later errors are ignored, so the caller learns of the first one met in writing order.
    if (error.empty()) error = std::move(e);
  }

  bool after_dash_ = false;
};

void write_worktree_appearance(Emitter& e, std::size_t col, const WorktreeAppearance& a) {
  e.opt(col, "title", a.title);
  e.opt(col, "color", a.color);
  if (a.pr_url) e.opt(col, "pr_url", a.pr_url);
}

// Value of an appearance map entry: the record on the following lines.
auto appearance_entry(Emitter& e) {
  // The lambda refers to the emitter by reference and must not outlive it; both uses hand it
  // straight to map.
  return [&e](std::size_t col, const WorktreeAppearance& a) {
    e.out += '\n';
    write_worktree_appearance(e, col + 2, a);
  };
}

void write_repo(Emitter& e, std::size_t c, const RepoEntry& r) {
  // The name goes through begin, which puts it on the line of the list dash.
  e.text(c, "name", r.name);
  e.path(c, "path", r.path);
  e.boolean(c, "enabled", r.enabled);
  e.texts(c, "base_branch_favorites", r.base_branch_favorites);
  e.list(c, "worktree_alias_templates", r.worktree_alias_templates, [&](std::size_t ic, const AliasTemplate& t) {
    e.text(ic, "pattern", t.pattern);
    e.opt(ic, "default_color", t.default_color);
  });
  e.texts(c, "worktree_order", r.worktree_order);
  e.map(c, "worktree_appearance", r.worktree_appearance, appearance_entry(e));
  e.list(c, "commands", r.commands, [&](std::size_t ic, const RepoCommand& cmd) {
    e.text(ic, "id", cmd.id);
    e.text(ic, "name", cmd.name);
    e.text(ic, "command", cmd.command);
    e.word(ic, "category", command_category_name(cmd.category));
  });
  e.texts(c, "hidden_builtins", r.hidden_builtins);
  e.texts(c, "hidden_builtin_favorites", r.hidden_builtin_favorites);
  e.texts(c, "custom_excludes", r.custom_excludes);
  e.texts(c, "hidden_builtin_excludes", r.hidden_builtin_excludes);
  e.boolean(c, "collapsed", r.collapsed);
  e.nested(c, "clean_rules");
  e.texts(c + 2, "always_delete", r.clean_rules.always_delete);
  e.texts(c + 2, "never_touch", r.clean_rules.never_touch);
  e.nested(c, "appearance");
  e.opt(c + 2, "letters", r.appearance.letters);
  e.opt(c + 2, "color", r.appearance.color);
  e.opt(c + 2, "text_color", r.appearance.text_color);
  e.opt(c + 2, "fill", r.appearance.fill);
  // A path is written straight after the dash, so the item's column is taken back by two, as texts
  // does.
  e.list(c, "previous_paths", r.previous_paths, [&](std::size_t ic, const fs::path& p) { e.path_value(ic - 2, p, false); });
}

}  // namespace

std::expected<std::string, std::string> app_state_to_yaml(const AppState& s) {
  Emitter e;
  e.out.reserve(4096 + s.repos.size() * 1024);
  e.number(0, "schema_version", s.schema_version);
  e.number(0, "revision", s.revision);
  e.path(0, "root", s.root);
  e.list(0, "repos", s.repos, [&](std::size_t c, const RepoEntry& r) { write_repo(e, c, r); });
  e.map(0, "recent", s.recent, [&](std::size_t c, const RepoRecent& r) {
    // With both fields absent nothing would follow the key, and the entry would read as null, so
    // {} is written.
    if (!r.last_template && !r.last_branch_base) {
      e.out += " {}\n";
      return;
    }
    e.out += '\n';
    if (r.last_template) e.opt(c + 2, "last_template", r.last_template);
    if (r.last_branch_base) e.opt(c + 2, "last_branch_base", r.last_branch_base);
  });
  e.boolean(0, "reveal_worktree_in_explorer", s.reveal_worktree_in_explorer);
  e.text(0, "locale", s.locale);
  e.boolean(0, "tour_seen", s.tour_seen);
  e.text(0, "default_ide", s.default_ide);
  e.text(0, "tortoisegit_path", s.tortoisegit_path);
  e.boolean(0, "pre_trust_claude_workspace", s.pre_trust_claude_workspace);
  e.boolean(0, "policy_overrides_enabled", s.policy_overrides_enabled);
  e.word(0, "clean_guard_mode", clean_guard_mode_name(s.clean_guard_mode));
  e.number(0, "clean_stall_timeout_min", s.clean_stall_timeout_min);
  e.number(0, "clean_parallel_deletes", s.clean_parallel_deletes);
  e.nested(0, "configurators");
  e.map(2, "remembered_inputs", s.configurators.remembered_inputs,
        [&](std::size_t c, const OrderedMap<std::string>& inputs) {
          // Two levels of data keys: outer entries stand at column 4 and inner ones at column 6.
          e.map_body(c, inputs, [&](std::size_t ic, const std::string& v) { e.text_value(ic, v, true); });
        });
  e.map(2, "credentials_files", s.configurators.credentials_files,
        [&](std::size_t c, const fs::path& p) { e.path_value(c, p, true); });
  e.nested(0, "workflows");
  e.map(2, "appearance", s.workflows.appearance, appearance_entry(e));
  e.texts(2, "order", s.workflows.order);
  e.opt(2, "last_type_id", s.workflows.last_type_id);
  e.opt(2, "last_pull_strategy", s.workflows.last_pull_strategy);
  e.nested(0, "repo_modes");
  e.list(2, "modes", s.repo_modes.modes, [&](std::size_t c, const RepoMode& m) {
    e.text(c, "id", m.id);
    e.text(c, "name", m.name);
    e.texts(c, "repos", m.repos);
  });
  e.opt(2, "active_id", s.repo_modes.active_id);
  e.boolean(0, "config_packs_migration_seen", s.config_packs_migration_seen);
  // Checked once, after the walk. With an error set, the text may lack keys or values and is
  // dropped.
  if (!e.error.empty()) return std::unexpected(std::move(e.error));
  return std::move(e.out);
}

}  // namespace state
