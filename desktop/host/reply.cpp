/*
 * Turns command results and errors into the JSON text of a Reply. The answer functions set ok to
 * true and the reject and error functions set it to false, while the text is valid JSON in both
 * cases. Failures of the JSON writer arrive as values and become rejections too.
 */
#include "desktop/host/reply.h"

#include <nlohmann/json.hpp>

#include "core/json/write.h"

namespace app {

Reply answer_bool(bool b) { return Reply{true, b ? "true" : "false"}; }

Reply answer_u64(std::uint64_t v) {
  std::string s;
  json_write::append_u64(s, v);
  return Reply{true, std::move(s)};
}

Reply answer_text(std::string_view text) {
  std::string s;
  json_write::append_string_lossy(s, text);
  return Reply{true, std::move(s)};
}

Reply answer_path(const std::filesystem::path& p) {
  std::string s;
  // A failed write may leave part of a string in s; answer_written then drops it and uses only the
  // message.
  auto written = json_write::append_path(s, p);
  return answer_written(std::move(s), written);
}

Reply answer_written(std::string text, const std::expected<void, std::string>& written) {
  if (!written) return reject_text("JSON error: " + written.error());
  return Reply{true, std::move(text)};
}

Reply reject_text(std::string_view text) {
  std::string s;
  json_write::append_string_lossy(s, text);
  return Reply{false, std::move(s)};
}

Reply map_command_error(const errors::CoreError& e) {
  auto value = errors::core_error_to_value(e);
  if (!value) {
    std::string s;
    json_write::append_string_lossy(s, value.error());
    return Reply{false, std::move(s)};
  }
  // Texts such as git's error output may hold bytes that are not UTF-8: they come out as U+FFFD.
  return Reply{false, value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

// With op "scan" the context reads "join scan blocking task"; an empty op leaves out the word and
// its space.
errors::CoreError join_error(std::string_view op, std::string_view cause) {
  std::string context = "join ";
  if (!op.empty()) {
    context += op;
    context += ' ';
  }
  context += "blocking task";
  return errors::Io{.context = std::move(context), .cause = std::string(cause)};
}

errors::CoreError not_implemented(std::string_view command) {
  return errors::Internal{.context = std::string(command), .cause = "not implemented"};
}

}  // namespace app
