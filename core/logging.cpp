/*
 * Formats log events as JSON lines and console text and hands them to the installed outputs.
 * Filter and outputs live in one State that install swaps in atomically; event loads it once and
 * keeps to that snapshot even if another thread replaces it. Open spans form a stack per thread,
 * pushed and popped by Span, which both formatters print. Messages and text values pass through
 * scrub on the way.
 */
#include "core/logging.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/json/write.h"
#include "core/redact.h"

namespace logging {
namespace {

// Built in full by install and read-only once published, so readers need no lock.
struct State {
  Filter filter;
  bool console = false;
  std::shared_ptr<Output> file;
};

// A null pointer means that nothing is installed. The function-local static is created on first
// use, so code running during static initialization can log too.
std::atomic<std::shared_ptr<const State>>& state() {
  static std::atomic<std::shared_ptr<const State>> s;
  return s;
}

// Keeps console lines from different threads from mixing.
std::mutex& console_mutex() {
  static std::mutex m;
  return m;
}

// Outermost span first. Being thread-local it needs no lock, and a new thread starts without its
// creator's spans.
thread_local std::vector<FormattedSpan> t_spans;

// Three outcomes: a level; none with `off` set for "off"; none with `off` clear for an unknown
// word. ASCII case is ignored, so "WARN" matches, but "warning" does not.
std::optional<Level> parse_level(std::string_view s, bool& off) {
  off = false;
  auto eq = [&](std::string_view w) {
    if (s.size() != w.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
      char c = s[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != w[i]) return false;
    }
    return true;
  };
  if (eq("trace")) return Level::Trace;
  if (eq("debug")) return Level::Debug;
  if (eq("info")) return Level::Info;
  if (eq("warn")) return Level::Warn;
  if (eq("error")) return Level::Error;
  if (eq("off")) off = true;
  return std::nullopt;
}

// ':' is allowed for module paths such as "korvane_core::listing"; blanks and '=' are not.
bool valid_target(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
              c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Secrets never reach a log line: texts pass through every rule of the redactor.
std::string scrub(std::string_view text) { return redact::redact_all({}, text); }

void append_number(std::string& out, double d) {
  // JSON has no NaN or infinity.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  std::array<char, 32> buf{};
  auto [p, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), d);
  std::string_view s(buf.data(), static_cast<size_t>(p - buf.data()));
  out += s;
  // Keeps whole doubles recognizable as floating point: 3 becomes "3.0", while "1e+20" stays as it
  // is.
  if (s.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

template <class Int>
void append_int(std::string& out, Int i) {
  // The longest 64-bit value, "-9223372036854775808", takes 20 characters.
  std::array<char, 24> buf{};
  auto [p, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), i);
  out.append(buf.data(), p);
}

void append_json_value(std::string& out, const FieldValue& f) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string_view> || std::is_same_v<T, std::string>) {
          json_write::append_string_lossy(out, scrub(v));
        } else if constexpr (std::is_same_v<T, bool>) {
          // bool needs its own branch because std::to_chars does not accept it.
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          append_number(out, v);
        } else {
          append_int(out, v);
        }
      },
      f.v);
}

void append_console_value(std::string& out, const FieldValue& f) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string_view> || std::is_same_v<T, std::string>) {
          // Texts are written as JSON strings here too, so a value containing blanks still reads
          // as one value.
          json_write::append_string_lossy(out, scrub(v));
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          append_number(out, v);
        } else {
          append_int(out, v);
        }
      },
      f.v);
}

void append_json_fields(std::string& out, std::initializer_list<Field> fields) {
  for (const Field& f : fields) {
    // The leading comma relies on the caller having already written a member; format_json_line
    // writes "message" first.
    out += ',';
    json_write::append_string_lossy(out, f.key);
    out += ':';
    append_json_value(out, f.value);
  }
}

// Fields come before the name, as in {"id":7,"name":"scan"}; without fields the comma must go too.
void append_span_object(std::string& out, const FormattedSpan& s) {
  out += '{';
  if (!s.fields_json.empty()) {
    out += s.fields_json;
    out += ',';
  }
  out += "\"name\":";
  json_write::append_string_lossy(out, s.name);
  out += '}';
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

// One bad directive rejects the whole text, while empty pieces are skipped. For example,
// "info,korvane_core=debug,noise=off" ends up as korvane_core (debug), noise (off), then the empty
// target (info).
std::optional<Filter> Filter::parse(std::string_view text) {
  Filter f;
  while (true) {
    size_t comma = text.find(',');
    std::string_view piece = trim(text.substr(0, comma));
    if (!piece.empty()) {
      Directive d;
      bool off = false;
      size_t eq = piece.find('=');
      if (eq != std::string_view::npos) {
        std::string_view target = trim(piece.substr(0, eq));
        std::string_view level = trim(piece.substr(eq + 1));
        if (!valid_target(target)) return std::nullopt;
        auto lv = parse_level(level, off);
        if (!lv && !off) return std::nullopt;
        d.target = std::string(target);
        d.max = lv;
      } else {
        // A lone word is tried as a level first, so "info" is never a target; "verbose" is no
        // level and becomes a target with all levels.
        auto lv = parse_level(piece, off);
        if (lv || off) {
          d.max = lv;
        } else if (valid_target(piece)) {
          d.target = std::string(piece);
          d.max = Level::Trace;
        } else {
          return std::nullopt;
        }
      }
      // A later directive for the same target replaces the earlier one.
      std::erase_if(f.directives_, [&](const Directive& x) { return x.target == d.target; });
      f.directives_.push_back(std::move(d));
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // enabled stops at the first match, so longer targets must come first; the bare level has an
  // empty target and lands last.
  std::stable_sort(f.directives_.begin(), f.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  return f;
}

Filter Filter::fallback() { return *parse("info"); }

Filter Filter::from_env() {
  const char* v = std::getenv("KORVANE_LOG");
  if (!v) return fallback();
  std::string_view text(v);
  if (!json_write::is_utf8(text)) return fallback();
  auto f = parse(text);
  return f ? *f : fallback();
}

// The first directive whose target is a prefix decides alone, even when it refuses. The prefix is
// compared by characters, so "korvane_core" also covers "korvane_core2". With no match, as when
// there is no bare level, the event is refused.
bool Filter::enabled(Level level, std::string_view target) const {
  for (const Directive& d : directives_) {
    if (target.substr(0, d.target.size()) != d.target) continue;
    if (!d.max) return false;
    // Relies on Level being declared from least to most severe: with Info (2) as the limit, Warn
    // (3) passes and Debug (1) does not.
    return static_cast<int>(level) >= static_cast<int>(*d.max);
  }
  return false;
}

void install(Config config) {
  auto s = std::make_shared<State>();
  s->filter = std::move(config.filter);
  s->console = config.console;
  s->file = std::move(config.file);
  // An event that has already loaded the old State keeps it alive, so the previous output may
  // still receive a line after this store.
  state().store(std::move(s));
}

void uninstall() { state().store(nullptr); }

bool enabled(Level level, std::string_view target) {
  auto s = state().load();
  return s && (s->console || s->file) && s->filter.enabled(level, target);
}

void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  auto s = state().load();
  if (!s || !(s->console || s->file) || !s->filter.enabled(level, target)) return;
  // Taken once, so the console and JSON copies of an event carry the same time.
  std::string ts = now_rfc3339_micros();
  if (s->console) {
    std::string line = format_console_line(ts, level, message, fields, t_spans);
    line += '\n';
    // The line is already formatted, so the lock covers just the write and flush.
    std::lock_guard lk(console_mutex());
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  // Runs outside the console mutex, so an Output can be called from several threads at once.
  if (s->file) s->file->write_line(format_json_line(ts, level, target, message, fields, t_spans));
}

// Fields are formatted right away, so the texts passed in need not outlive the constructor, and
// later changes to them do not show in the log.
Span::Span(std::string_view name, std::initializer_list<Field> fields) {
  FormattedSpan s;
  s.name = std::string(name);
  bool first = true;
  for (const Field& f : fields) {
    if (!first) {
      s.fields_json += ',';
      s.fields_console += ' ';
    }
    first = false;
    json_write::append_string_lossy(s.fields_json, f.key);
    s.fields_json += ':';
    append_json_value(s.fields_json, f.value);
    s.fields_console += f.key;
    s.fields_console += '=';
    append_console_value(s.fields_console, f.value);
  }
  t_spans.push_back(std::move(s));
}

// Removes the top entry whichever span that is, so spans must end on their own thread in reverse
// order of creation, as local variables do.
Span::~Span() {
  if (!t_spans.empty()) t_spans.pop_back();
}

std::string format_json_line(std::string_view timestamp, Level level, std::string_view target, std::string_view message,
                             std::initializer_list<Field> fields, const std::vector<FormattedSpan>& spans) {
  std::string out;
  out.reserve(128 + message.size());
  out += "{\"timestamp\":";
  json_write::append_string_lossy(out, timestamp);
  out += ",\"level\":\"";
  out += level_name(level);
  out += "\",\"fields\":{\"message\":";
  json_write::append_string_lossy(out, scrub(message));
  append_json_fields(out, fields);
  out += "},\"target\":";
  json_write::append_string_lossy(out, target);
  if (!spans.empty()) {
    out += ",\"span\":";
    // "span" is the innermost one, and it appears again as the last entry of "spans".
    append_span_object(out, spans.back());
    out += ",\"spans\":[";
    for (size_t i = 0; i < spans.size(); ++i) {
      if (i) out += ',';
      append_span_object(out, spans[i]);
    }
    out += ']';
  }
  out += "}\n";
  return out;
}

std::string format_console_line(std::string_view timestamp, Level level, std::string_view message,
                                std::initializer_list<Field> fields, const std::vector<FormattedSpan>& spans) {
  std::string out(timestamp);
  out += ' ';
  std::string_view name = level_name(level);
  // Right-aligns the level to five characters, giving " INFO" and "ERROR". The subtraction is
  // unsigned, so a level name longer than five letters would wrap around.
  out.append(5 - name.size(), ' ');
  out += name;
  out += ' ';
  // Spans "load" and "scan" with id 7 give "load:scan{id=7}: " before the message.
  for (const FormattedSpan& s : spans) {
    out += s.name;
    if (!s.fields_console.empty()) {
      out += '{';
      out += s.fields_console;
      out += '}';
    }
    out += ':';
  }
  if (!spans.empty()) out += ' ';
  out += scrub(message);
  for (const Field& f : fields) {
    out += ' ';
    out += f.key;
    out += '=';
    append_console_value(out, f.value);
  }
  return out;
}

std::string now_rfc3339_micros() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  // Gives UTC, as the final 'Z' states, and fills a local buffer instead of one shared between
  // threads.
  gmtime_r(&ts.tv_sec, &t);
  char buf[96];
  // tm counts years from 1900 and months from 0. Nanoseconds are cut, not rounded, to
  // microseconds: 123456789 gives 123456.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, static_cast<long>(ts.tv_nsec / 1000) % 1000000);
  return buf;
}

}  // namespace logging
