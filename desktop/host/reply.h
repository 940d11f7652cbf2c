// What settles one command call: an answer (compact JSON text, keys in record order) or a rejection
// (the JSON text of an error value: a CoreError object with its keys in ascending byte order, or a
// string).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/errors.h"

namespace app {

struct Reply {
  bool ok = true;
  std::string json = "null";
};

inline Reply answer_json(std::string text) { return Reply{true, std::move(text)}; }
inline Reply answer_null() { return Reply{true, "null"}; }
Reply answer_bool(bool b);
Reply answer_u64(std::uint64_t v);
// A text as a JSON string (invalid UTF-8 replaced by U+FFFD).
Reply answer_text(std::string_view text);
// A path as a JSON string; a path that is not valid UTF-8 rejects with "JSON error: ...".
Reply answer_path(const std::filesystem::path& p);
// The outcome of a writer: its text, or "JSON error: <message>".
Reply answer_written(std::string text, const std::expected<void, std::string>& written);

// A rejection with a plain text (carried as a JSON string).
Reply reject_text(std::string_view text);

// The error answer of a command: the CoreError's value, its keys in ascending byte order (an io error
// reads cause, code, context); when a path field cannot be written as JSON, the writer's message as a
// JSON string.
Reply map_command_error(const errors::CoreError& e);

// A command result: the value through write (Reply(const T&)), or the error answer.
template <class T, class Write>
Reply map_command_error(const errors::Result<T>& r, Write&& write) {
  if (!r) return map_command_error(r.error());
  return write(*r);
}
inline Reply map_command_error(const errors::Result<void>& r) {
  return r ? answer_null() : map_command_error(r.error());
}

// The io error of blocking work that could not be joined: context "join <op> blocking task" (or
// "join blocking task" when op is empty), cause the join failure's text.
errors::CoreError join_error(std::string_view op, std::string_view cause);
// The internal error of a command whose feature is not built.
errors::CoreError not_implemented(std::string_view command);

}  // namespace app
