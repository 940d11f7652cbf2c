#include "core/redact.h"

#include <re2/re2.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

namespace redact {
namespace {

// The rules as written for a Perl-style engine with Unicode \b and \s, applied in this order.
struct RuleText {
  std::string_view pattern;
  std::string_view replacement;
};
constexpr std::array<RuleText, 5> kRuleTexts{{
    {R"((^|[^A-Za-z0-9])sk-ant-[A-Za-z0-9_\-]+)", "${1}[REDACTED:anthropic-key]"},
    {R"((^|[^A-Za-z0-9])sk-[A-Za-z0-9_\-]{20,})", "${1}[REDACTED:openai-key]"},
    {R"((?i)\b(authorization\s*:[ \t]*)[^\r\n]+)", "${1}[REDACTED:authorization]"},
    {R"((?i)\b(token|pat|bearer)(\s*[:=]\s*|\s+)[A-Za-z0-9+/=_\-]{40,})", "${1}${2}[REDACTED:token]"},
    {R"((?i)\b([a-z][a-z0-9+.\-]*://)[^/\s:@]+:[^/\s@]+@)", "${1}[REDACTED:userinfo]@"},
}};

constexpr int kMaxGroups = 2;

[[noreturn]] void broken_pattern(std::string_view pattern, const std::string& why) {
  std::fprintf(stderr, "redact: pattern %.*s does not compile: %s\n", static_cast<int>(pattern.size()),
               pattern.data(), why.c_str());
  std::abort();
}

// Word characters (alphabetic, marks, decimal digits, connector punctuation, joiners) and white space,
// as Unicode defines them for regular expressions. RE2's own \b and \s are ASCII-only.
struct CharClasses {
  icu::UnicodeSet word;
  std::string word_ranges;
  std::string space_ranges;
};

void append_code_point(std::string& out, UChar32 c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(c));
  out += buf;
}

std::string class_ranges(const icu::UnicodeSet& set) {
  std::string out;
  for (int32_t i = 0; i < set.getRangeCount(); ++i) {
    append_code_point(out, set.getRangeStart(i));
    if (set.getRangeEnd(i) != set.getRangeStart(i)) {
      out += '-';
      append_code_point(out, set.getRangeEnd(i));
    }
  }
  return out;
}

icu::UnicodeSet unicode_set(const char* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeSet set(icu::UnicodeString::fromUTF8(pattern), status);
  if (U_FAILURE(status)) broken_pattern(pattern, u_errorName(status));
  set.freeze();
  return set;
}

const CharClasses& char_classes() {
  static const CharClasses classes = [] {
    CharClasses c{.word = unicode_set("[[:Alphabetic:][:M:][:Nd:][:Pc:][:Join_Control:]]")};
    c.word_ranges = class_ranges(c.word);
    c.space_ranges = class_ranges(unicode_set("[:White_Space:]"));
    return c;
  }();
  return classes;
}

// A compiled rule. A leading \b (the rules' matches start with a word character there) becomes a test of
// the character before the match: `body` is tried anchored where that character is not a word character,
// and `after_non_word` ([^\w] followed by the body) finds the next start further on. This keeps matches
// that start right after the previous match, whose last character the engine has already consumed.
struct Rule {
  std::unique_ptr<RE2> body;
  std::unique_ptr<RE2> after_non_word;  // only for word-start rules
  std::string_view replacement;
  int groups = 0;
};

std::unique_ptr<RE2> compile(const std::string& pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(64 << 20);
  auto re = std::make_unique<RE2>(pattern, options);
  if (!re->ok()) broken_pattern(pattern, re->error());
  return re;
}

// Rewrites Unicode \s into explicit ranges and splits off a leading \b (after the inline flags).
Rule compile_rule(const RuleText& text, const CharClasses& classes) {
  std::string_view pattern = text.pattern;
  std::string flags;
  if (pattern.starts_with("(?i)")) {
    flags = "(?i)";
    pattern.remove_prefix(4);
  }
  const bool word_start = pattern.starts_with("\\b");
  if (word_start) pattern.remove_prefix(2);

  std::string body = flags;
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char ch = pattern[i];
    if (ch == '\\' && i + 1 < pattern.size()) {
      const char next = pattern[++i];
      if (next == 's') {
        body += in_class ? classes.space_ranges : "[" + classes.space_ranges + "]";
      } else if (next == 'b') {
        broken_pattern(text.pattern, "\\b is supported only at the start");
      } else {
        body += ch;
        body += next;
      }
      continue;
    }
    if (ch == '[') in_class = true;
    if (ch == ']') in_class = false;
    body += ch;
  }

  Rule rule{.body = compile(body), .replacement = text.replacement};
  if (word_start) rule.after_non_word = compile("[^" + classes.word_ranges + "]" + body);
  rule.groups = rule.body->NumberOfCapturingGroups();
  if (rule.groups > kMaxGroups) broken_pattern(text.pattern, "too many groups");
  return rule;
}

const std::array<Rule, kRuleTexts.size()>& rules() {
  static const std::array<Rule, kRuleTexts.size()> compiled = [] {
    const CharClasses& classes = char_classes();
    std::array<Rule, kRuleTexts.size()> out;
    for (std::size_t i = 0; i < kRuleTexts.size(); ++i) out[i] = compile_rule(kRuleTexts[i], classes);
    return out;
  }();
  return compiled;
}

bool word_char_before(std::string_view text, std::size_t pos) {
  if (pos == 0) return false;
  auto i = static_cast<int32_t>(pos);
  UChar32 c;
  U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, i, c);
  return c >= 0 && char_classes().word.contains(c);
}

std::size_t rune_length(std::string_view text, std::size_t pos) {
  auto i = static_cast<int32_t>(pos);
  U8_FWD_1(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()));
  return static_cast<std::size_t>(i) - pos;
}

// Appends `replacement` with ${N} filled from the groups (an unset group gives nothing).
void expand(std::string& out, std::string_view replacement, const re2::StringPiece* groups, int count) {
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    if (replacement[i] == '$' && i + 3 < replacement.size() && replacement[i + 1] == '{') {
      const std::size_t close = replacement.find('}', i + 2);
      const int n = replacement[i + 2] - '0';
      if (close == i + 3 && n >= 0 && n <= count) {
        out.append(groups[n].data(), groups[n].size());
        i = close;
        continue;
      }
    }
    out += replacement[i];
  }
}

// Replaces every non-overlapping match, leftmost first. Returns false (text untouched) when none matched.
bool apply(const Rule& rule, std::string& text) {
  const re2::StringPiece input(text);
  std::array<re2::StringPiece, kMaxGroups + 1> groups;
  const int n = rule.groups + 1;
  std::string out;
  std::size_t pos = 0;
  bool matched = false;
  while (pos < text.size()) {
    std::size_t start = 0;
    if (!rule.after_non_word) {
      if (!rule.body->Match(input, pos, text.size(), RE2::UNANCHORED, groups.data(), n)) break;
      start = static_cast<std::size_t>(groups[0].data() - text.data());
    } else if (!word_char_before(text, pos) &&
               rule.body->Match(input, pos, text.size(), RE2::ANCHOR_START, groups.data(), n)) {
      start = pos;
    } else if (rule.after_non_word->Match(input, pos, text.size(), RE2::UNANCHORED, groups.data(), n)) {
      start = static_cast<std::size_t>(groups[0].data() - text.data());
      start += rune_length(text, start);
    } else {
      break;
    }
    const std::size_t end = static_cast<std::size_t>(groups[0].data() - text.data()) + groups[0].size();
    if (!matched) {
      out.reserve(text.size());
      matched = true;
    }
    out.append(text, pos, start - pos);
    expand(out, rule.replacement, groups.data(), rule.groups);
    pos = end;
  }
  if (!matched) return false;
  out.append(text, pos);
  text = std::move(out);
  return true;
}

void replace_known(std::string& text, const NamedSecret& secret) {
  if (secret.value.empty()) return;
  std::size_t at = text.find(secret.value);
  if (at == std::string::npos) return;
  const std::string marker = "[REDACTED:" + secret.name + "]";
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (at != std::string::npos) {
    out.append(text, pos, at - pos);
    out += marker;
    pos = at + secret.value.size();
    at = text.find(secret.value, pos);
  }
  out.append(text, pos);
  text = std::move(out);
}

std::string json_string_inside(const std::string& value) {
  const std::string quoted = nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

// The JSON form with the characters that HTML-safe JSON writers escape as well.
std::string html_safe_json(std::string_view json) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kEscapes{{
      {"'", "\\u0027"},
      {"<", "\\u003c"},
      {">", "\\u003e"},
      {"&", "\\u0026"},
      {"\xC2\x85", "\\u0085"},
      {"\xE2\x80\xA8", "\\u2028"},
      {"\xE2\x80\xA9", "\\u2029"},
  }};
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size();) {
    bool escaped = false;
    for (const auto& [raw, escape] : kEscapes) {
      if (json.substr(i).starts_with(raw)) {
        out += escape;
        i += raw.size();
        escaped = true;
        break;
      }
    }
    if (!escaped) out += json[i++];
  }
  return out;
}

}  // namespace

std::string redact(std::span<const NamedSecret> secrets, std::string_view text) {
  std::string out(text);
  for (const NamedSecret& secret : secrets) replace_known(out, secret);
  for (const Rule& rule : rules()) apply(rule, out);
  return out;
}

std::expected<std::string, std::string> reject_masked_value(std::span<const NamedSecret> secrets,
                                                            std::string_view value, std::string_view name) {
  if (redact(secrets, value) != value) {
    return std::unexpected(std::string(name) + " holds a value the redactor masks");
  }
  return std::string(value);
}

std::vector<NamedSecret> named_secrets(const std::map<std::string, std::string>& credentials) {
  std::vector<NamedSecret> out;
  for (const auto& [name, value] : credentials) {
    if (value.empty()) continue;
    const std::size_t first = out.size();
    const auto add = [&](std::string form) {
      const bool seen = std::any_of(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
                                    [&](const NamedSecret& s) { return s.value == form; });
      if (!seen) out.push_back({.name = name, .value = std::move(form)});
    };
    std::string json = json_string_inside(value);
    std::string html_safe = html_safe_json(json);
    add(value);
    add(std::move(json));
    add(std::move(html_safe));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const NamedSecret& a, const NamedSecret& b) { return a.value.size() > b.value.size(); });
  return out;
}

}  // namespace redact
