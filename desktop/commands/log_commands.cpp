// The log commands: where the log is, its last lines, and the web interface's own log events.
#include <algorithm>
#include <filesystem>

#include "core/json/write.h"
#include "core/logging.h"
#include "desktop/commands/register_all.h"
#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"
#include "desktop/host/log_tail.h"
#include "desktop/host/logging.h"
#include "desktop/workspace/work_root.h"

namespace app::commands {
namespace {

namespace fs = std::filesystem;

// Builds the JSON by hand, with `written` carrying the first failed path append through to
// answer_written. Without a log directory both paths are null, file_exists is false, and the
// command still answers normally.
Reply get_log_dir(CommandContext&) {
  std::string out = "{\"path\":";
  std::expected<void, std::string> written;
  auto dir = logs_dir();
  if (!dir) {
    out += "null,\"file\":null,\"file_exists\":false}";
    return answer_json(std::move(out));
  }
  fs::path file = *dir / kLogFileName;
  written = json_write::append_path(out, *dir);
  out += ",\"file\":";
  if (written) written = json_write::append_path(out, file);
  std::error_code ec;
  // A directory of that name does not count as the log file, and a file system error yields false
  // instead of failing the command.
  bool exists = fs::exists(file, ec) && !fs::is_directory(file, ec);
  out += ",\"file_exists\":";
  json_write::append_bool(out, exists && !ec);
  out += '}';
  return answer_written(std::move(out), written);
}

Reply log_frontend_event(CommandContext& ctx) {
  const std::string& level = ctx.args.text("level");
  // Info is the fallback: a level other than "error" or "warn", such as "debug", is logged as
  // Info.
  logging::Level lv = logging::Level::Info;
  if (level == "error") lv = logging::Level::Error;
  else if (level == "warn") lv = logging::Level::Warn;
  logging::event(lv, "korvane_core::frontend", ctx.args.text("message"), {{"scope", ctx.args.text("scope")}});
  return answer_null();
}

// Runs on the blocking pool. A missing log is no error: without a directory or a regular file the
// tail is an empty string.
errors::Result<std::string> tail_log(std::size_t n) {
  auto dir = logs_dir();
  if (!dir) return std::string();
  fs::path file = *dir / kLogFileName;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::string();
  return tail_lines(file, n);
}

rt::Task<Reply> tail_log_file(CommandContext& ctx) {
  // Keeps the count within 1 to 500: 0 becomes 1 and 9000 becomes 500.
  std::size_t n = static_cast<std::size_t>(std::clamp<std::uint64_t>(ctx.args.u64("lines"), 1, 500));
  auto joined = co_await ctx.app.runtime().blocking([n] { return tail_log(n); });
  // Failure of the blocking job itself is answered here; an error from reading the file travels
  // inside *joined.
  if (!joined) co_return map_command_error(join_error("tail_log", joined.error().text));
  co_return map_command_error(*joined, [](const std::string& s) { return answer_text(s); });
}

}  // namespace

void register_log_commands(CommandRegistry& r) {
  r.inline_body("get_log_dir", get_log_dir);
  r.inline_body("log_frontend_event", log_frontend_event);
  r.job("tail_log_file", tail_log_file);
}

}  // namespace app::commands
