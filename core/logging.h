// Process-wide structured logging: events with a level, a target (the module path of the code that
// logs), a message and named fields, optionally inside named spans. Nothing is written until an
// output is installed (the host does that once at start).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace logging {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_name(Level level);

// One named value of an event or a span. Texts are copied when the event is formatted.
struct FieldValue {
  std::variant<std::string_view, std::string, std::int64_t, std::uint64_t, double, bool> v;
  FieldValue(std::string_view s) : v(s) {}  // NOLINT: implicit by design
  FieldValue(const char* s) : v(std::string_view(s)) {}  // NOLINT
  FieldValue(std::string s) : v(std::move(s)) {}  // NOLINT
  FieldValue(bool b) : v(b) {}  // NOLINT
  FieldValue(double d) : v(d) {}  // NOLINT
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
  FieldValue(I i) {  // NOLINT
    if constexpr (std::is_signed_v<I>) v = static_cast<std::int64_t>(i);
    else v = static_cast<std::uint64_t>(i);
  }
};

struct Field {
  std::string_view key;
  FieldValue value;
};

// Level filter: comma-separated directives, each a level ("info"), a target ("korvane_core", all
// levels) or target=level. A target matches every target it is a prefix of; the longest matching
// target decides, then the bare level. "off" disables.
class Filter {
 public:
  // None when a directive is invalid. An empty text (or only commas) gives a filter that passes
  // nothing.
  static std::optional<Filter> parse(std::string_view text);
  static Filter fallback();  // "info"
  // The filter of the process's KORVANE_LOG variable: its directives, "info" when unset, not
  // UTF-8 or invalid.
  static Filter from_env();
  bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;           // empty: every target
    std::optional<Level> max;     // none: off
  };
  std::vector<Directive> directives_;  // most specific first
};

// Where formatted events go. Both calls run on the thread that logs and must not block.
class Output {
 public:
  virtual ~Output() = default;
  // The JSON line of the event, with its final line feed.
  virtual void write_line(std::string line) = 0;
};

struct Config {
  Filter filter = Filter::fallback();
  bool console = false;              // plain-text copy on standard output
  std::shared_ptr<Output> file;      // JSON lines; none for no file
};

// Installs the process-wide outputs and filter. Later calls replace them (the host installs once;
// tests may install again).
void install(Config config);
// Drops the outputs: afterwards nothing is written.
void uninstall();

bool enabled(Level level, std::string_view target);
void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});
inline void write(Level level, std::string_view target, std::string_view message) { event(level, target, message); }

inline void trace(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Error, target, message, fields);
}

// A named span on the current thread; events logged while it lives carry it. Spans nest.
class Span {
 public:
  Span(std::string_view name, std::initializer_list<Field> fields = {});
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
};

// Formatting, exposed for tests: the JSON line (with line feed) and the console line (without).
struct FormattedSpan {
  std::string name;
  std::string fields_json;     // the span's fields as `"k":v` pairs joined with commas
  std::string fields_console;  // the span's fields as k=v joined with blanks
};
std::string format_json_line(std::string_view timestamp, Level level, std::string_view target, std::string_view message,
                             std::initializer_list<Field> fields, const std::vector<FormattedSpan>& spans);
std::string format_console_line(std::string_view timestamp, Level level, std::string_view message,
                                std::initializer_list<Field> fields, const std::vector<FormattedSpan>& spans);
// 2026-03-01T09:15:02.123456Z for the current time.
std::string now_rfc3339_micros();

}  // namespace logging
