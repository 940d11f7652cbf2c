// CoreError: the one error value of the core. Variants, fields and display templates come from
// error_table.inc; everything here is generated from that table.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace errors {

enum class CredentialsFileReason : std::uint8_t {
  NotFound,
  UnsupportedExtension,
  NotUtf8,
  Syntax,
  NotFlat,
  NonStringValue,
  DuplicateKey,
  NotSelected,
};

std::string_view reason_name(CredentialsFileReason r);  // "NotFound"
std::string_view reason_json(CredentialsFileReason r);  // "not_found"

namespace field_types {
using Text = std::string;
using Path = std::filesystem::path;
using U32 = std::uint32_t;
using I32 = std::int32_t;
using U64 = std::uint64_t;
using OptU64 = std::optional<std::uint64_t>;
using OptText = std::optional<std::string>;
using Texts = std::vector<std::string>;
using Reason = CredentialsFileReason;
}  // namespace field_types

// One aggregate per variant, built with designated initializers: errors::Io{.context = ..., .cause = ...}.
#define F(type, name) field_types::type name{};
#define KORVANE_ERROR(Name, tmpl, fields) \
  struct Name {                           \
    fields bool operator==(const Name&) const = default; \
  };
#include "core/error_table.inc"
#undef KORVANE_ERROR
#undef F

enum class Kind : std::uint8_t {
#define KORVANE_ERROR(Name, ...) Name,
#include "core/error_table.inc"
#undef KORVANE_ERROR
};

inline constexpr std::size_t kVariantCount = 0
#define KORVANE_ERROR(Name, ...) +1
#include "core/error_table.inc"
#undef KORVANE_ERROR
    ;

namespace detail {
template <class Ignored, class... Ts>
struct variant_of {
  using type = std::variant<Ts...>;
};
}  // namespace detail

class CoreError {
 public:
  using Variant = detail::variant_of<void
#define KORVANE_ERROR(Name, ...) , Name
#include "core/error_table.inc"
#undef KORVANE_ERROR
                                     >::type;

  template <class T>
    requires std::is_constructible_v<Variant, T&&>
  CoreError(T&& value) : value_(std::forward<T>(value)) {}  // NOLINT: implicit by design

  // Out of line: the variant's copy, move, destruction and comparison are instantiated once, in
  // errors.cpp, rather than in every file that handles an error.
  CoreError(const CoreError&);
  CoreError(CoreError&&) noexcept;
  CoreError& operator=(const CoreError&);
  CoreError& operator=(CoreError&&) noexcept;
  ~CoreError();

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  std::string_view code() const;          // "repo_not_found"
  std::string_view variant_name() const;  // "RepoNotFound"

  template <class T>
  const T* get() const {
    return std::get_if<T>(&value_);
  }
  template <class T>
  T* get() {
    return std::get_if<T>(&value_);
  }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value_);
  }
  const Variant& variant() const { return value_; }

  // Deep, independent copy (every field is owned, so a copy is one).
  CoreError clone() const { return *this; }

  bool operator==(const CoreError&) const;

 private:
  Variant value_;
};

template <class T>
using Result = std::expected<T, CoreError>;

inline std::unexpected<CoreError> fail(CoreError e) { return std::unexpected<CoreError>(std::move(e)); }

// The code of a variant by kind, and the kind of a code.
std::string_view code_of(Kind kind);
std::optional<Kind> kind_of_code(std::string_view code);

// io error from a context and a system error; the cause is "<message> (os error <n>)" for OS errors.
CoreError io_error(std::string_view context, const std::error_code& ec);
CoreError io_error_owned(std::string context, const std::error_code& ec);
CoreError io_error_errno(std::string_view context, int errnum);
// io error whose lower-level failure is not an OS error: the cause is its own message.
CoreError io_error_msg(std::string_view context, std::string_view message);
CoreError workflow_doc_path_invalid(std::string_view path);
// policy_override_invalid {path, cause}.
CoreError policy_override_invalid(const std::filesystem::path& path, std::string_view cause);

// "No such file or directory (os error 2)".
std::string os_error_text(int errnum);

// English display text (the template with the fields filled in).
std::string fmt_core_error(const CoreError& e);
void fmt_core_error(const CoreError& e, std::string& out);
// Diagnostic form for log lines: Name { field: value, ... }.
std::string debug_core_error(const CoreError& e);

// The message of a conversion that meets a path that is not valid UTF-8.
inline constexpr std::string_view kInvalidPathUtf8 = "path contains invalid UTF-8 characters";

// Direct form: compact JSON appended to `out`, "code" first, fields in declaration order. On a
// non-UTF-8 path what was written stays and the error message is answered.
std::expected<void, std::string> serialize_core_error(const CoreError& e, std::string& out);
// Value form: an in-memory object (keys in ascending byte order when written).
std::expected<nlohmann::json, std::string> core_error_to_value(const CoreError& e);
// Direct form as an insertion-ordered value, for records that embed an error.
std::expected<nlohmann::ordered_json, std::string> core_error_to_ordered(const CoreError& e);

// The quoted form of a text: "...", with the escapes of the display texts.
void quote_text(std::string_view text, std::string& out);
std::string quoted(std::string_view text);

}  // namespace errors
