#include "core/redact.h"

#include <re2/re2.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace redact {
namespace {

// Where a match can start relative to an occurrence of the rule's lead text.
enum class Start {
  BeforeLead,        // at the character before the lead (the pattern's own prefix), or at the text's start
  AtLead,            // at the lead, which must sit at a word boundary
  SchemeBeforeLead,  // at a letter of the URL scheme that ends at the lead, at a word boundary
  InWordLead,        // at the lead, wherever it stands (the end of a longer name such as DB_PASSWORD)
};

// How far a match can reach, which bounds the text the engine is given: on a short text it skips
// its first pass over the rest of the input. A bound that is too far is only slower.
enum class End {
  LeadLine,   // no part of a match holds a line feed: it ends before the first one after the lead
  ValueLine,  // white space, ':' and '=' may follow the lead, then a value without a line feed:
              // the match ends before the first line feed after the first byte past the lead that
              // is none of these (nor a control byte, nor part of a character outside ASCII)
};

// The rules as written for a Perl-style engine with Unicode \b and \s, applied in this order. Every match
// contains its lead, so matches are looked for only around the lead's occurrences.
struct RuleText {
  std::string_view pattern;
  std::string_view replacement;
  std::string_view lead;
  Start start;
  End end;
  // Bytes in a row after the lead that every match holds, each one an ASCII letter or digit, '+',
  // '/', '=', '_', '-' or a byte outside ASCII (case folding adds letters there); 0 when none.
  std::size_t value_run = 0;
};
constexpr std::array<RuleText, 5> kRuleTexts{{
    {R"((^|[^A-Za-z0-9])sk-ant-[A-Za-z0-9_\-]+)", "${1}[REDACTED:anthropic-key]", "sk-ant-",
     Start::BeforeLead, End::LeadLine},
    {R"((^|[^A-Za-z0-9])sk-[A-Za-z0-9_\-]{20,})", "${1}[REDACTED:openai-key]", "sk-", Start::BeforeLead,
     End::LeadLine, 20},
    {R"((?i)\b(authorization\s*:[ \t]*)[^\r\n]+)", "${1}[REDACTED:authorization]", "(?i)authorization",
     Start::AtLead, End::ValueLine},
    {R"((?i)\b(token|pat|bearer)(\s*[:=]\s*|\s+)[A-Za-z0-9+/=_\-]{40,})", "${1}${2}[REDACTED:token]",
     "(?i)token|pat|bearer", Start::AtLead, End::ValueLine, 40},
    {R"((?i)\b([a-z][a-z0-9+.\-]*://)[^/\s:@]+:[^/\s@]+@)", "${1}[REDACTED:userinfo]@", "://",
     Start::SchemeBeforeLead, End::LeadLine},
}};

// The common shapes of credentials in logs, task events and reports, applied after the rules above by
// redact_all. The value of an assignment (plain, or quoted as JSON and shell write it, the quote
// escaped or not) ends at white space, a quote, ',', ';', '&' or '\'; one that starts with '[' is a
// marker an earlier rule wrote and is kept.
constexpr std::array<RuleText, 13> kSharedRuleTexts{{
    {R"((?i)\b(https?://)[^/?#\s:@]+@)", "${1}[REDACTED:userinfo]@", "(?i)http", Start::AtLead, End::LeadLine},
    {R"((^|[^A-Za-z0-9_])gh[pousr]_[A-Za-z0-9]{36,})", "${1}[REDACTED:github-token]", "gh[pousr]_",
     Start::BeforeLead, End::LeadLine, 36},
    {R"((^|[^A-Za-z0-9_])github_pat_[A-Za-z0-9_]{22,})", "${1}[REDACTED:github-token]", "github_pat_",
     Start::BeforeLead, End::LeadLine, 22},
    {R"((^|[^A-Za-z0-9_])gl(?:pat|dt|rt|ptt)-[A-Za-z0-9_\-]{20,})", "${1}[REDACTED:gitlab-token]",
     "gl(?:pat|dt|rt|ptt)-", Start::BeforeLead, End::LeadLine, 20},
    {R"((^|[^A-Za-z0-9_])xox[abposr]-[A-Za-z0-9\-]{10,})", "${1}[REDACTED:slack-token]", "xox[abposr]-",
     Start::BeforeLead, End::LeadLine, 10},
    {R"((^|[^A-Za-z0-9])(?:AKIA|ASIA)[A-Z0-9]{16,})", "${1}[REDACTED:aws-access-key]", "AKIA|ASIA",
     Start::BeforeLead, End::LeadLine, 16},
    {R"((^|[^A-Za-z0-9_\-])AIza[A-Za-z0-9_\-]{35,})", "${1}[REDACTED:google-api-key]", "AIza", Start::BeforeLead,
     End::LeadLine, 35},
    {R"((^|[^A-Za-z0-9])[rs]k_(?:live|test)_[A-Za-z0-9]{16,})", "${1}[REDACTED:stripe-key]", "[rs]k_(?:live|test)_",
     Start::BeforeLead, End::LeadLine, 16},
    {R"((^|[^A-Za-z0-9_])hf_[A-Za-z0-9]{30,})", "${1}[REDACTED:huggingface-token]", "hf_", Start::BeforeLead,
     End::LeadLine, 30},
    {R"((^|[^A-Za-z0-9_])npm_[A-Za-z0-9]{36,})", "${1}[REDACTED:npm-token]", "npm_", Start::BeforeLead,
     End::LeadLine, 36},
    {R"((^|[^A-Za-z0-9_\-])eyJ[A-Za-z0-9_\-]+\.eyJ[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]*)", "${1}[REDACTED:jwt]", "eyJ",
     Start::BeforeLead, End::LeadLine},
    {R"((?i)\b(bearer[ \t]+)[A-Za-z0-9\-._~+/]{16,}=*)", "${1}[REDACTED:bearer]", "(?i)bearer", Start::AtLead,
     End::LeadLine},
    {R"re((?i)(password|passwd|secret|token|api[_\-]?key)(\\?["']?[ \t]*[:=][ \t]*)(?:\\?"[^"\r\n]*"|'[^'\r\n]*'|[^\s"'`,;&\\\[][^\s"'`,;&\\]*))re",
     "${1}${2}[REDACTED:secret]", "(?i)password|passwd|secret|token|api", Start::InWordLead, End::LeadLine},
}};

constexpr int kMaxGroups = 2;

[[noreturn]] void broken_pattern(std::string_view pattern, const std::string& why) {
  std::fprintf(stderr, "redact: bad pattern %.*s: %s\n", static_cast<int>(pattern.size()), pattern.data(),
               why.c_str());
  std::abort();
}

// Unicode character classes as regular expressions define them; RE2's own \b and \s are ASCII-only.
struct CharClasses {
  icu::UnicodeSet word;           // alphabetic, marks, decimal digits, connector punctuation, joiners
  icu::UnicodeSet scheme_letter;  // (?i)[a-z]
  icu::UnicodeSet scheme_char;    // (?i)[a-z0-9+.\-]
  std::string space_ranges;       // white space, for use inside a bracket expression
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

icu::UnicodeSet unicode_set(const char* pattern, bool case_closed = false) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeSet set(icu::UnicodeString::fromUTF8(pattern), status);
  if (U_FAILURE(status)) broken_pattern(pattern, u_errorName(status));
  if (case_closed) set.closeOver(USET_CASE_INSENSITIVE).removeAllStrings();
  set.freeze();
  return set;
}

const CharClasses& char_classes() {
  static const CharClasses classes{
      .word = unicode_set("[[:Alphabetic:][:M:][:Nd:][:Pc:][:Join_Control:]]"),
      .scheme_letter = unicode_set("[a-z]", true),
      .scheme_char = unicode_set("[a-z0-9+.\\-]", true),
      .space_ranges = class_ranges(unicode_set("[:White_Space:]")),
  };
  return classes;
}

// A piece of a replacement text: a literal, or a reference to a capture group.
struct Piece {
  int group = -1;
  std::string_view text;
};

struct Rule {
  std::unique_ptr<RE2> lead;
  // The lead as plain words (ASCII letters, matched without regard to case when `caseless`), looked
  // for without the engine; empty when the lead is a pattern.
  std::vector<std::string> lead_words;
  bool caseless = false;
  // Bytes of characters outside ASCII that case folding equates with a letter of the words (KELVIN
  // SIGN for k, LONG S for s): a text holding them is searched with the engine instead.
  std::vector<std::string_view> fold_twins;
  std::unique_ptr<RE2> body;  // the pattern without its leading \b, matched anchored at a start
  std::vector<Piece> replacement;
  Start start = Start::AtLead;
  End end = End::LeadLine;
  std::size_t value_run = 0;
  int groups = 0;
};

std::unique_ptr<RE2> compile(const std::string& pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_unique<RE2>(pattern, options);
  if (!re->ok()) broken_pattern(pattern, re->error());
  return re;
}

// Splits "${1}[marker]" style text into literals and group references.
std::vector<Piece> split_replacement(std::string_view text, int groups) {
  std::vector<Piece> out;
  while (!text.empty()) {
    const std::size_t ref = text.find("${");
    if (ref != 0) {
      out.push_back({.text = text.substr(0, ref)});
      if (ref == std::string_view::npos) break;
      text.remove_prefix(ref);
      continue;
    }
    const std::size_t close = text.find('}');
    const int group = close == 3 ? text[2] - '0' : -1;
    if (group < 0 || group > groups) broken_pattern(text, "bad group reference");
    out.push_back({.group = group});
    text.remove_prefix(close + 1);
  }
  return out;
}

// Plain words for a lead that is text or, after "(?i)", ASCII letters separated by '|'.
void set_lead_words(Rule& rule, std::string_view lead) {
  rule.caseless = lead.starts_with("(?i)");
  if (rule.caseless) lead.remove_prefix(4);
  std::vector<std::string> words;
  for (std::size_t bar; !lead.empty(); lead.remove_prefix(bar == std::string_view::npos ? lead.size() : bar + 1)) {
    bar = rule.caseless ? lead.find('|') : std::string_view::npos;
    std::string word(lead.substr(0, bar));
    const bool plain = std::ranges::all_of(word, [&](char c) {
      return rule.caseless ? (c >= 'a' && c <= 'z') : std::string_view("()|?*+[\\.^${}").find(c) == std::string_view::npos;
    });
    if (word.empty() || !plain) return;
    if (rule.caseless && word.find('k') != std::string::npos) rule.fold_twins.push_back("\xE2\x84\xAA");
    if (rule.caseless && word.find('s') != std::string::npos) rule.fold_twins.push_back("\xC5\xBF");
    words.push_back(std::move(word));
  }
  rule.lead_words = std::move(words);
}

// Rewrites \s into Unicode white space and drops a leading \b, which the start rules check instead.
Rule compile_rule(const RuleText& text, const CharClasses& classes) {
  std::string_view pattern = text.pattern;
  std::string body;
  if (pattern.starts_with("(?i)")) {
    body = "(?i)";
    pattern.remove_prefix(4);
  }
  const bool word_start = pattern.starts_with("\\b");
  if (word_start) pattern.remove_prefix(2);
  if (word_start != (text.start == Start::AtLead || text.start == Start::SchemeBeforeLead))
    broken_pattern(text.pattern, "start rule mismatch");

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

  Rule rule{.lead = compile(std::string(text.lead)), .body = compile(body), .start = text.start, .end = text.end,
            .value_run = text.value_run};
  set_lead_words(rule, text.lead);
  rule.groups = rule.body->NumberOfCapturingGroups();
  if (rule.groups > kMaxGroups) broken_pattern(text.pattern, "too many groups");
  rule.replacement = split_replacement(text.replacement, rule.groups);
  return rule;
}

template <std::size_t N>
std::array<Rule, N> compile_rules(const std::array<RuleText, N>& texts) {
  const CharClasses& classes = char_classes();
  std::array<Rule, N> out;
  for (std::size_t i = 0; i < N; ++i) out[i] = compile_rule(texts[i], classes);
  return out;
}

const std::array<Rule, kRuleTexts.size()>& rules() {
  static const std::array<Rule, kRuleTexts.size()> compiled = compile_rules(kRuleTexts);
  return compiled;
}

const std::array<Rule, kSharedRuleTexts.size()>& shared_rules() {
  static const std::array<Rule, kSharedRuleTexts.size()> compiled = compile_rules(kSharedRuleTexts);
  return compiled;
}

// The code point before `pos` (moved to where it starts); negative for ill-formed UTF-8.
UChar32 rune_before(std::string_view text, std::size_t& pos) {
  const std::size_t base = pos >= 4 ? pos - 4 : 0;  // a code point takes at most four bytes
  auto i = static_cast<int32_t>(pos - base);
  UChar32 c;
  U8_PREV(reinterpret_cast<const uint8_t*>(text.data() + base), 0, i, c);
  pos = base + static_cast<std::size_t>(i);
  return c;
}

bool word_boundary_before(std::string_view text, std::size_t pos) {
  if (pos == 0) return true;
  const UChar32 c = rune_before(text, pos);
  return c < 0 || !char_classes().word.contains(c);
}

// Where the leftmost match around the lead at `lead` can start, no earlier than `from`.
std::optional<std::size_t> candidate_start(Start start, std::string_view text, std::size_t from,
                                           std::size_t lead) {
  switch (start) {
    case Start::BeforeLead: {
      if (lead == 0) return 0;
      std::size_t prev = lead;
      rune_before(text, prev);
      if (prev < from) return std::nullopt;  // that character ended the previous match
      return prev;
    }
    case Start::AtLead:
      if (!word_boundary_before(text, lead)) return std::nullopt;
      return lead;
    case Start::InWordLead:
      return lead;
    case Start::SchemeBeforeLead: {
      // The scheme is the run of scheme characters before "://"; a match can start at any of its letters
      // that follows a non-word character. The leftmost one wins; the rest of the match is the same.
      const CharClasses& classes = char_classes();
      std::optional<std::size_t> found;
      std::size_t i = lead;
      while (i > from) {
        std::size_t prev = i;
        const UChar32 c = rune_before(text, prev);
        if (c < 0 || prev < from || !classes.scheme_char.contains(c)) break;
        if (classes.scheme_letter.contains(c) && word_boundary_before(text, prev)) found = prev;
        i = prev;
      }
      return found;
    }
  }
  return std::nullopt;
}

// The replacements of one pass, found on the unchanged text and then written into it in place: a
// large text is then rewritten inside its own buffer instead of a fresh one per pass, which on big
// texts costs more than the search itself (new pages are faulted in on every pass).
class Edits {
 public:
  void clear() {
    edits_.clear();
    replacements_.clear();
  }
  bool empty() const { return edits_.empty(); }
  // The text's [start, end) becomes what was appended to `replacement()` since the last add.
  std::string& replacement() { return replacements_; }
  void add(std::size_t start, std::size_t end, std::size_t replacement_from) {
    edits_.push_back({start, end, replacement_from, replacements_.size() - replacement_from});
  }
  void apply(std::string& text) const;

 private:
  struct Edit {
    std::size_t start, end;           // in the text, ascending and disjoint
    std::size_t with_at, with_size;  // in replacements_
  };
  std::vector<Edit> edits_;
  std::string replacements_;
};

// Each kept run of text moves by the growth of the edits before it. Runs that move right are moved
// right to left, then runs that move left left to right: a run's new place never covers the old
// place of a run not moved yet. The replacements go in last, where no old text is still needed.
void Edits::apply(std::string& text) const {
  if (edits_.empty()) return;
  const std::size_t old_size = text.size();
  std::ptrdiff_t growth = 0;
  for (const Edit& e : edits_)
    growth += static_cast<std::ptrdiff_t>(e.with_size) - static_cast<std::ptrdiff_t>(e.end - e.start);
  const std::size_t new_size = old_size + static_cast<std::size_t>(growth);
  if (new_size > old_size) {
    if (new_size > text.capacity()) text.reserve(new_size + new_size / 8);
    text.resize(new_size);
  }
  char* data = text.data();
  // Run i is the kept text before edit i (run edits_.size() is the tail); its shift is the growth of
  // the edits before it.
  const std::size_t runs = edits_.size() + 1;
  const auto run_start = [&](std::size_t i) { return i == 0 ? 0 : edits_[i - 1].end; };
  const auto run_end = [&](std::size_t i) { return i < edits_.size() ? edits_[i].start : old_size; };
  std::vector<std::ptrdiff_t> shift(runs);
  for (std::size_t i = 1; i < runs; ++i) {
    const Edit& e = edits_[i - 1];
    shift[i] = shift[i - 1] + static_cast<std::ptrdiff_t>(e.with_size) - static_cast<std::ptrdiff_t>(e.end - e.start);
  }
  const auto move_run = [&](std::size_t i) {
    const std::size_t from = run_start(i);
    const std::size_t size = run_end(i) - from;
    if (size > 0 && shift[i] != 0)
      std::memmove(data + static_cast<std::ptrdiff_t>(from) + shift[i], data + from, size);
  };
  for (std::size_t i = runs; i-- > 0;)
    if (shift[i] > 0) move_run(i);
  for (std::size_t i = 0; i < runs; ++i)
    if (shift[i] < 0) move_run(i);
  for (std::size_t i = 0; i < edits_.size(); ++i) {
    const Edit& e = edits_[i];
    std::memcpy(data + static_cast<std::ptrdiff_t>(e.start) + shift[i], replacements_.data() + e.with_at, e.with_size);
  }
  if (new_size < old_size) text.resize(new_size);
}

// Appends the replacement with its ${N} references filled from the groups (an unset group gives nothing).
void expand(std::string& out, const std::vector<Piece>& replacement, const re2::StringPiece* groups) {
  for (const Piece& piece : replacement) {
    if (piece.group < 0) {
      out += piece.text;
    } else {
      out.append(groups[piece.group].data(), groups[piece.group].size());
    }
  }
}

using Groups = std::array<re2::StringPiece, kMaxGroups + 1>;

std::size_t find_from(std::string_view text, std::string_view needle, std::size_t from) {
  const std::size_t n = needle.size();
#ifdef __SSE2__
  // Sixteen starts at a time: only those whose first and last byte fit are compared in full.
  if (n >= 2 && text.size() >= n && from <= text.size() - n) {
    const std::size_t last = text.size() - n;
    const char* data = text.data();
    const __m128i head = _mm_set1_epi8(needle.front());
    const __m128i tail = _mm_set1_epi8(needle.back());
    std::size_t i = from;
    for (; i + 15 <= last; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + n - 1));
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, head), _mm_cmpeq_epi8(b, tail))));
      for (; mask != 0; mask &= mask - 1) {
        const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
        if (std::memcmp(data + at + 1, needle.data() + 1, n - 2) == 0) return at;
      }
    }
    from = i;
  }
#endif
  if (from > text.size()) return std::string::npos;
  const void* at = ::memmem(text.data() + from, text.size() - from, needle.data(), n);
  return at ? static_cast<std::size_t>(static_cast<const char*>(at) - text.data()) : std::string::npos;
}

bool equal_caseless(const char* at, std::string_view lower) {
  for (std::size_t i = 0; i < lower.size(); ++i)
    if ((static_cast<unsigned char>(at[i]) | 0x20) != static_cast<unsigned char>(lower[i])) return false;
  return true;
}

// The next occurrence of a lower-case ASCII word in any case. Setting bit 0x20 lower-cases every
// letter (and maps a few other bytes onto letters, which the full comparison then rejects).
std::size_t find_caseless(std::string_view text, std::string_view word, std::size_t from) {
  const std::size_t n = word.size();
  if (text.size() < n || from > text.size() - n) return std::string_view::npos;
  const std::size_t last = text.size() - n;  // the last place the word can start
  const char* data = text.data();
  std::size_t i = from;
#ifdef __SSE2__
  // Sixteen starts at a time: only those whose first and last letter fit are compared in full.
  const __m128i bit = _mm_set1_epi8(0x20);
  const __m128i head = _mm_set1_epi8(word.front());
  const __m128i tail = _mm_set1_epi8(word.back());
  for (; i + 15 <= last; i += 16) {
    const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)), bit);
    const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + n - 1)), bit);
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, head), _mm_cmpeq_epi8(b, tail))));
    for (; mask != 0; mask &= mask - 1) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (equal_caseless(data + at, word)) return at;
    }
  }
#endif
  for (; i <= last; ++i)
    if (equal_caseless(data + i, word)) return i;
  return std::string_view::npos;
}

// An occurrence of a rule's lead.
struct Lead {
  std::size_t at, size;
};

// The occurrences of a rule's lead in text order, from a search position that only moves forward.
class LeadFinder {
 public:
  LeadFinder(const Rule& rule, std::string_view text) : rule_(rule), text_(text) {
    words_ = !rule.lead_words.empty() && std::ranges::none_of(rule.fold_twins, [&](std::string_view twin) {
      return find_from(text, twin, 0) != std::string_view::npos;
    });
    if (words_) next_.assign(rule.lead_words.size(), kUnknown);
  }

  std::optional<Lead> next(std::size_t search) {
    if (!words_) {
      re2::StringPiece lead;
      if (!rule_.lead->Match(re2::StringPiece(text_.data(), text_.size()), search, text_.size(), RE2::UNANCHORED,
                             &lead, 1))
        return std::nullopt;
      return Lead{static_cast<std::size_t>(lead.data() - text_.data()), lead.size()};
    }
    std::optional<Lead> best;
    for (std::size_t i = 0; i < next_.size(); ++i) {
      if (next_[i] == kUnknown || (next_[i] != std::string_view::npos && next_[i] < search)) {
        const std::string& word = rule_.lead_words[i];
        next_[i] = rule_.caseless ? find_caseless(text_, word, search) : find_from(text_, word, search);
      }
      if (next_[i] != std::string_view::npos && (!best || next_[i] < best->at))
        best = Lead{next_[i], rule_.lead_words[i].size()};
    }
    return best;
  }

 private:
  static constexpr std::size_t kUnknown = std::string_view::npos - 1;
  const Rule& rule_;
  std::string_view text_;
  bool words_ = false;
  std::vector<std::size_t> next_;  // per word: its next occurrence at or after the last search, or npos
};

// The end of the line at a position (its line feed, else the text's end), for positions that only
// move forward: a line is searched once however many leads it holds.
class LineEnds {
 public:
  explicit LineEnds(std::string_view text) : text_(text) {}
  std::size_t at(std::size_t from) {
    if (from > end_ || end_ == kUnknown) {
      end_ = text_.find('\n', from);
      if (end_ == std::string_view::npos) end_ = text_.size();
    }
    return end_;
  }

 private:
  static constexpr std::size_t kUnknown = std::string_view::npos;
  std::string_view text_;
  std::size_t end_ = kUnknown;
};

// Where a match around `lead` ends at the latest, by the rule's bound.
std::size_t match_bound(End end, std::string_view text, Lead lead, LineEnds& lines) {
  if (end == End::LeadLine) return lines.at(lead.at);
  std::size_t i = lead.at + lead.size;
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c > 0x20 && c < 0x80 && c != ':' && c != '=') break;
  }
  return i < text.size() ? lines.at(i) : text.size();
}

bool value_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=' || c == '_' || c == '-' || c >= 0x80;
}

// Whether a value of `run` bytes can follow the lead ending at `from` before `to`: after white space,
// ':' and '=' (and bytes outside ASCII, which may be white space too), a row of value bytes that
// reaches `run`. The scan ends at the first byte that can be neither, or with the first row that
// holds an ASCII letter, digit or one of "+/_-": a text of many leads is still read about once.
bool has_value_run(std::string_view text, std::size_t from, std::size_t to, std::size_t run) {
  std::size_t seen = 0;
  bool in_value = false;
  for (std::size_t i = from; i < to; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (value_byte(c)) {
      if (++seen >= run) return true;
      in_value = in_value || (c != '=' && c < 0x80);
    } else if (!in_value && (c <= 0x20 || c == ':')) {
      seen = 0;
    } else {
      return false;
    }
  }
  return false;
}

// The leftmost match starting at or after `search` of a rule whose matches start around its lead: each
// occurrence of the lead, in text order, gives at most one start, so the first that matches is leftmost.
// The engine sees the text from one byte before the start (so that "^" holds only at the text's start)
// to the rule's bound.
std::optional<std::size_t> next_match_at_leads(const Rule& rule, LeadFinder& leads, LineEnds& lines,
                                               std::string_view text, std::size_t pos, std::size_t search,
                                               Groups& groups) {
  while (search < text.size()) {
    const std::optional<Lead> lead = leads.next(search);
    if (!lead) break;
    search = lead->at + 1;
    const std::optional<std::size_t> start = candidate_start(rule.start, text, pos, lead->at);
    if (!start) continue;
    const std::size_t from = *start > 0 ? *start - 1 : 0;
    const std::size_t to = std::max(match_bound(rule.end, text, *lead, lines), lead->at + lead->size);
    if (rule.value_run > 0 && !has_value_run(text, lead->at + lead->size, to, rule.value_run)) continue;
    const re2::StringPiece window(text.data() + from, to - from);
    // A start before the lead fixes the one group: the character before the lead (none at the text's
    // start), or the scheme with its "://"; the engine then only finds where the match ends.
    const bool fixed_group =
        (rule.start == Start::BeforeLead || rule.start == Start::SchemeBeforeLead) && rule.groups == 1;
    if (!rule.body->Match(window, *start - from, window.size(), RE2::ANCHOR_START, groups.data(),
                          fixed_group ? 1 : rule.groups + 1))
      continue;
    if (fixed_group) {
      const std::size_t group_end = rule.start == Start::BeforeLead ? lead->at : lead->at + lead->size;
      groups[1] = re2::StringPiece(text.data() + *start, group_end - *start);
    }
    return start;
  }
  return std::nullopt;
}

// Replaces every non-overlapping match, leftmost first.
void apply(const Rule& rule, std::string& text, Edits& edits) {
  edits.clear();
  Groups groups;
  LeadFinder leads(rule, text);
  LineEnds lines(text);
  std::size_t pos = 0;  // end of the last match
  while (pos < text.size()) {
    const std::optional<std::size_t> start = next_match_at_leads(rule, leads, lines, text, pos, pos, groups);
    if (!start) break;
    const std::size_t from = edits.replacement().size();
    expand(edits.replacement(), rule.replacement, groups.data());
    pos = *start + groups[0].size();
    edits.add(*start, pos, from);
  }
  edits.apply(text);
}

void replace_known(const NamedSecret& secret, std::string& text, Edits& edits) {
  if (secret.value.empty()) return;
  edits.clear();
  for (std::size_t at = find_from(text, secret.value, 0); at != std::string::npos;
       at = find_from(text, secret.value, at + secret.value.size())) {
    const std::size_t from = edits.replacement().size();
    edits.replacement().append("[REDACTED:").append(secret.name).append("]");
    edits.add(at, at + secret.value.size(), from);
  }
  edits.apply(text);
}

std::string json_string_inside(const std::string& value) {
  const std::string quoted =
      nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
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

bool ends_url(char c) {
  return std::isspace(static_cast<unsigned char>(c)) || c == '\'' || c == '"' || c == '`' || c == '<' || c == '>';
}

// Appends the query `query` (without its '?') with every parameter's value masked.
void append_masked_query(std::string& out, std::string_view query) {
  constexpr std::string_view kMask = "[REDACTED:query]";
  for (bool first = true; ; first = false) {
    const std::size_t amp = query.find('&');
    const std::string_view param = query.substr(0, amp);
    if (!first) out += '&';
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos) {
      if (!param.empty()) out += kMask;
    } else {
      out.append(param.substr(0, eq + 1));
      if (eq + 1 < param.size()) out += kMask;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
}

// The known secrets, then the fixed rules.
void redact_into(std::span<const NamedSecret> secrets, std::string_view text, std::string& out, Edits& edits) {
  // Room for what the markers add, so that a pass that grows the text does not move it.
  out.reserve(text.size() + text.size() / 8 + 64);
  out.assign(text);
  for (const NamedSecret& secret : secrets) replace_known(secret, out, edits);
  for (const Rule& rule : rules()) apply(rule, out, edits);
}

std::string mask_url_queries(std::string text) {
  std::size_t scheme = text.find("://");
  if (scheme == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 32);
  std::size_t pos = 0;
  while (scheme != std::string::npos) {
    std::size_t end = scheme + 3;
    while (end < text.size() && !ends_url(text[end])) ++end;
    const std::string_view url = std::string_view(text).substr(scheme, end - scheme);
    const std::size_t question = url.find('?');
    if (question != std::string_view::npos) {
      const std::size_t query_start = scheme + question + 1;
      const std::size_t query_end = std::min(end, text.find('#', query_start));
      out.append(text, pos, query_start - pos);
      append_masked_query(out, std::string_view(text).substr(query_start, query_end - query_start));
      pos = query_end;
    }
    scheme = text.find("://", end);
  }
  out.append(text, pos);
  return out;
}

}  // namespace

std::string redact_all(std::span<const NamedSecret> secrets, std::string_view text) {
  std::string out;
  Edits edits;
  redact_into(secrets, text, out, edits);
  for (const Rule& rule : shared_rules()) apply(rule, out, edits);
  return mask_url_queries(std::move(out));
}

std::string redact(std::span<const NamedSecret> secrets, std::string_view text) {
  std::string out;
  Edits edits;
  redact_into(secrets, text, out, edits);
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
  std::stable_sort(out.begin(), out.end(), [](const NamedSecret& a, const NamedSecret& b) {
    return a.value.size() > b.value.size();
  });
  return out;
}

}  // namespace redact
