/*
 * Turns CoreError values into display text, debug text and JSON, and maps error kinds to codes and
 * back. The names, templates and field visitors are made by including the same error table under
 * different macro definitions, so an index into one fits the others. visit_fields is the path
 * shared by all three outputs: each passes a callback, and overloads of plain, quoted_value and
 * json_value choose the form by the field's type.
 */
#include "core/errors.h"

#include "core/text/utf8.h"

#include <unicode/uchar.h>

#include <array>
#include <cstring>
#include <nlohmann/json.hpp>

namespace errors {

CoreError::CoreError(const CoreError&) = default;
CoreError::CoreError(CoreError&&) noexcept = default;
CoreError& CoreError::operator=(const CoreError&) = default;
CoreError& CoreError::operator=(CoreError&&) noexcept = default;
CoreError::~CoreError() = default;
bool CoreError::operator==(const CoreError&) const = default;

namespace {

constexpr std::array<std::string_view, kVariantCount> kNames = {
#define KORVANE_ERROR(Name, ...) #Name,
#include "core/error_table.inc"
#undef KORVANE_ERROR
};

constexpr std::array<std::string_view, kVariantCount> kTemplates = {
#define KORVANE_ERROR(Name, tmpl, ...) tmpl,
#include "core/error_table.inc"
#undef KORVANE_ERROR
};

// Code: the variant name split before each capital after the first, lower-cased, joined by "_".
std::string derive_code(std::string_view name) {
  std::string code;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') {
      // Every capital starts a word, even a lone one: RepoNotFound becomes repo_not_found and
      // NotAWorktreeOfRepo becomes not_a_worktree_of_repo. The first letter gets no underscore.
      if (i > 0) code += '_';
      code += static_cast<char>(c - 'A' + 'a');
    } else {
      code += c;
    }
  }
  return code;
}

const std::array<std::string, kVariantCount>& codes() {
  // Built on the first call, which the language makes thread-safe for a local static. The views
  // that code_of hands out point into these strings, so the table must stay unchanged afterwards.
  static const std::array<std::string, kVariantCount> table = [] {
    std::array<std::string, kVariantCount> t;
    for (size_t i = 0; i < kVariantCount; ++i) t[i] = derive_code(kNames[i]);
    return t;
  }();
  return table;
}

// A member written with a trailing underscore (stderr_) is keyed without it.
constexpr std::string_view field_key(std::string_view member) {
  return member.ends_with('_') ? member.substr(0, member.size() - 1) : member;
}

// Calls fn(key, value) for every field of the variant, in declaration order.
#define F(type, name) fn(field_key(#name), v.name);
// Each table entry yields one overload whose body is its field list, with F turning every field
// into a call of fn. A variant without fields gets an empty body, so fn is not called at all.
#define KORVANE_ERROR(Name, tmpl, fields)                  \
  template <class Fn>                                       \
  [[maybe_unused]] void for_each_field(const Name& v, Fn&& fn) { \
    fields                                                  \
  }
#include "core/error_table.inc"
#undef KORVANE_ERROR
#undef F

template <class Fn>
void visit_fields(const CoreError& e, Fn&& fn) {
  // The callback is instantiated for every variant, so it has to accept every field type in the
  // table; the callers pass generic lambdas for that reason.
  std::visit([&](const auto& v) { for_each_field(v, fn); }, e.variant());
}

// Both lists are indexed by the numeric value of CredentialsFileReason. A new reason must be
// inserted at the same place in the enum and in both lists, and the size 8 raised.
constexpr std::array<std::string_view, 8> kReasonNames = {
    "NotFound", "UnsupportedExtension", "NotUtf8", "Syntax", "NotFlat", "NonStringValue", "DuplicateKey", "NotSelected"};
constexpr std::array<std::string_view, 8> kReasonJson = {
    "not_found",         "unsupported_extension", "not_utf8",      "syntax",
    "not_flat",          "non_string_value",      "duplicate_key", "not_selected"};

using text::next_code_point;
using text::valid_utf8;

// Decides by Unicode category, as given by ICU, whether a character would be invisible or
// misleading when printed as it is.
bool needs_unicode_escape(int32_t cp) {
  switch (u_charType(cp)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      return cp != ' ';
    default:
      return u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND);
  }
}

void append_hex(std::string& out, uint32_t v) {
  // A 32-bit value needs at most eight hex digits and the terminator, so the text always fits.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", v);
  out += buf;
}

// Plain and quoted forms of each field type.
void plain(std::string& out, const std::string& v) { out += v; }
// native() gives the stored bytes without conversion, so a path that is not UTF-8 passes through
// here unchanged.
void plain(std::string& out, const std::filesystem::path& v) { out += v.native(); }
void plain(std::string& out, std::uint32_t v) { out += std::to_string(v); }
void plain(std::string& out, std::int32_t v) { out += std::to_string(v); }
void plain(std::string& out, std::uint64_t v) { out += std::to_string(v); }
void quoted_value(std::string& out, const std::string& v) { quote_text(v, out); }
void quoted_value(std::string& out, const std::filesystem::path& v) { quote_text(v.native(), out); }
void quoted_value(std::string& out, std::uint32_t v) { out += std::to_string(v); }
void quoted_value(std::string& out, std::int32_t v) { out += std::to_string(v); }
void quoted_value(std::string& out, std::uint64_t v) { out += std::to_string(v); }
void quoted_value(std::string& out, CredentialsFileReason v) { out += reason_name(v); }
template <class T>
void quoted_value(std::string& out, const std::optional<T>& v) {
  if (!v) {
    out += "None";
    return;
  }
  out += "Some(";
  // Goes back to the overload for the contained type: a line of 4 becomes Some(4) and a key k
  // becomes Some("k").
  quoted_value(out, *v);
  out += ')';
}
void quoted_value(std::string& out, const std::vector<std::string>& v) {
  out += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    quote_text(v[i], out);
  }
  out += ']';
}
// Templates only use the plain form for scalars and texts; the others fall back to the quoted form.
template <class T>
void plain(std::string& out, const T& v) {
  quoted_value(out, v);
}

// JSON value of a field; a non-UTF-8 path fails the conversion.
template <class J>
std::expected<J, std::string> json_value(const std::string& v) {
  return J(v);
}
template <class J>
std::expected<J, std::string> json_value(const std::filesystem::path& v) {
  // Paths are refused rather than altered, since a replaced byte would name a different file.
  // Ordinary texts are not checked here.
  if (!valid_utf8(v.native())) return std::unexpected(std::string(kInvalidPathUtf8));
  return J(v.native());
}
template <class J, class N>
  requires std::is_integral_v<N>
std::expected<J, std::string> json_value(N v) {
  return J(v);
}
template <class J, class T>
std::expected<J, std::string> json_value(const std::optional<T>& v) {
  // An empty optional becomes null, so its key is still present in the object.
  if (!v) return J(nullptr);
  return json_value<J>(*v);
}
template <class J>
std::expected<J, std::string> json_value(const std::vector<std::string>& v) {
  J arr = J::array();
  for (const auto& s : v) arr.push_back(s);
  return arr;
}
template <class J>
std::expected<J, std::string> json_value(CredentialsFileReason v) {
  return J(std::string(reason_json(v)));
}

// J decides the key order: ordered_json keeps the order of insertion, so the code comes first,
// while json sorts its keys.
template <class J>
std::expected<J, std::string> to_json(const CoreError& e) {
  J obj = J::object();
  obj["code"] = std::string(e.code());
  std::optional<std::string> failure;
  visit_fields(e, [&](std::string_view key, const auto& value) {
    // The visit can't be stopped midway, so once one field has failed the remaining ones are
    // skipped and the first message is kept.
    if (failure) return;
    auto v = json_value<J>(value);
    if (!v) {
      failure = v.error();
      return;
    }
    obj[std::string(key)] = std::move(*v);
  });
  if (failure) return std::unexpected(*failure);
  return obj;
}

}  // namespace

// The value is used as an index without a range check, so r must be one of the declared reasons.
std::string_view reason_name(CredentialsFileReason r) { return kReasonNames[static_cast<size_t>(r)]; }
std::string_view reason_json(CredentialsFileReason r) { return kReasonJson[static_cast<size_t>(r)]; }

std::string_view code_of(Kind kind) { return codes()[static_cast<size_t>(kind)]; }

// Compares the exact text with each code in turn; an unknown code gives an empty answer, not an
// error.
std::optional<Kind> kind_of_code(std::string_view code) {
  const auto& table = codes();
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i] == code) return static_cast<Kind>(i);
  return std::nullopt;
}

std::string_view CoreError::code() const { return code_of(kind()); }
std::string_view CoreError::variant_name() const { return kNames[value_.index()]; }

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r answers a pointer that may or may not be buf.
  std::string msg = ::strerror_r(errnum, buf, sizeof buf);
  while (!msg.empty() && std::isspace(static_cast<unsigned char>(msg.back()))) msg.pop_back();
  return msg + " (os error " + std::to_string(errnum) + ")";
}

namespace {
std::string error_code_text(const std::error_code& ec) {
  // Only in these two categories is the value an errno. Other categories number their errors
  // differently, so they keep their own message and get no "os error" suffix.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}
}  // namespace

CoreError io_error(std::string_view context, const std::error_code& ec) {
  return Io{.context = std::string(context), .cause = error_code_text(ec)};
}
// Takes the context by value so that a caller with a freshly built string can have it moved into
// the error instead of copied.
CoreError io_error_owned(std::string context, const std::error_code& ec) {
  return Io{.context = std::move(context), .cause = error_code_text(ec)};
}
CoreError io_error_errno(std::string_view context, int errnum) {
  return Io{.context = std::string(context), .cause = os_error_text(errnum)};
}
CoreError io_error_msg(std::string_view context, std::string_view message) {
  return Io{.context = std::string(context), .cause = std::string(message)};
}
CoreError workflow_doc_path_invalid(std::string_view path) { return WorkflowDocPathInvalid{.path = std::string(path)}; }
CoreError policy_override_invalid(const std::filesystem::path& path, std::string_view cause) {
  return PolicyOverrideInvalid{.path = path, .cause = std::string(cause)};
}

void quote_text(std::string_view text, std::string& out) {
  out += '"';
  // next_code_point moves i past what it read, which is why the loop has no increment. start
  // remembers where the character began, for the byte escape and for the copy below.
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const int32_t cp = next_code_point(text, i);
    if (cp < 0) {
      // A byte that is not part of valid UTF-8 (paths only, on this platform).
      out += "\\x";
      char buf[4];
      std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(text[start]));
      out += buf;
      continue;
    }
    // Here continue goes on to the next character of the loop, so these short escapes bypass the
    // category check; default falls out of the switch to reach it.
    switch (cp) {
      case 0: out += "\\0"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      default: break;
    }
    if (needs_unicode_escape(cp)) {
      out += "\\u{";
      append_hex(out, static_cast<uint32_t>(cp));
      out += '}';
    } else {
      // Copies the original bytes of the character, so a multi-byte one such as é stays whole.
      out.append(text.substr(start, i - start));
    }
  }
  out += '"';
}

std::string quoted(std::string_view text) {
  std::string out;
  quote_text(text, out);
  return out;
}

void fmt_core_error(const CoreError& e, std::string& out) {
  const std::string_view tmpl = kTemplates[e.variant().index()];
  size_t i = 0;
  // Each round copies the literal text up to the next brace and then fills in one placeholder. A
  // spec such as path:? asks for the quoted form of the field path, and without the suffix the
  // plain form is used. Every opening brace in a template needs its closing one, because the spec
  // and the next start are both computed from it.
  while (i < tmpl.size()) {
    const size_t open = tmpl.find('{', i);
    if (open == std::string_view::npos) {
      out.append(tmpl.substr(i));
      break;
    }
    out.append(tmpl.substr(i, open - i));
    const size_t close = tmpl.find('}', open);
    std::string_view spec = tmpl.substr(open + 1, close - open - 1);
    const bool debug = spec.ends_with(":?");
    if (debug) spec.remove_suffix(2);
    // Values go straight to out and are not scanned again, so braces inside a value are left as
    // they are. A placeholder that matches no field writes nothing.
    visit_fields(e, [&](std::string_view key, const auto& value) {
      if (key != spec) return;
      if (debug)
        quoted_value(out, value);
      else
        plain(out, value);
    });
    i = close + 1;
  }
}

std::string fmt_core_error(const CoreError& e) {
  std::string out;
  fmt_core_error(e, out);
  return out;
}

std::string debug_core_error(const CoreError& e) {
  std::string out(e.variant_name());
  bool first = true;
  visit_fields(e, [&](std::string_view key, const auto& value) {
    out += first ? " { " : ", ";
    first = false;
    out.append(key);
    out += ": ";
    quoted_value(out, value);
  });
  // first is still true when the variant has no fields, and then the bare name is the whole
  // output, without braces.
  if (!first) out += " }";
  return out;
}

std::expected<void, std::string> serialize_core_error(const CoreError& e, std::string& out) {
  // The whole object is built before anything is appended, so a failed conversion leaves out as it
  // was.
  auto value = core_error_to_ordered(e);
  if (!value) return std::unexpected(value.error());
  // Texts such as git's error output may hold bytes that are not UTF-8: they come out as U+FFFD.
  out += value->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return {};
}

std::expected<nlohmann::json, std::string> core_error_to_value(const CoreError& e) {
  return to_json<nlohmann::json>(e);
}

std::expected<nlohmann::ordered_json, std::string> core_error_to_ordered(const CoreError& e) {
  return to_json<nlohmann::ordered_json>(e);
}

}  // namespace errors
