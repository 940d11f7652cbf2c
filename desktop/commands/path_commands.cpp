// The file and folder commands: existence, deletion and creation inside a known folder, and the
// text files the interface reads and writes directly; all but existence are confined to the folders
// of file_command_roots.
#include <filesystem>
#include <vector>

#include "desktop/commands/register_all.h"
#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"
#include "desktop/workspace/rooted_path.h"
#include "desktop/workspace/work_root.h"

namespace app::commands {
namespace {

namespace fs = std::filesystem;

Reply joined_reply(rt::Joined<Reply>&& joined, std::string_view op) {
  if (!joined) return map_command_error(join_error(op, joined.error().text));
  return std::move(*joined);
}

rt::Task<Reply> path_exists(CommandContext& ctx) {
  auto op = ctx.app.runtime().blocking([path = ctx.args.path("path")] {
    std::error_code ec;
    return answer_bool(fs::exists(path, ec) && !ec);
  });
  // Awaited apart from the call: g++ 12 destroys temporaries of a co_await expression twice.
  auto joined = co_await std::move(op);
  co_return joined_reply(std::move(joined), "path_exists");
}

rt::Task<Reply> delete_path(CommandContext& ctx) {
  auto op = ctx.app.runtime().blocking([root = ctx.args.path("root"), rel = ctx.args.text("rel")] {
    return map_command_error(delete_inside(root, rel, file_command_roots()));
  });
  // Awaited apart from the call: g++ 12 destroys temporaries of a co_await expression twice.
  auto joined = co_await std::move(op);
  co_return joined_reply(std::move(joined), "delete_path");
}

rt::Task<Reply> create_directory(CommandContext& ctx) {
  auto op = ctx.app.runtime().blocking([root = ctx.args.path("root"), rel = ctx.args.text("rel")] {
    // Until a work root is chosen, the first-run wizard creates the root the user picked, wherever
    // it is; from then on folders are made only inside the known folders.
    const std::vector<fs::path> anywhere{fs::path("/")};
    return map_command_error(create_directory_inside(root, rel, work_root().empty() ? anywhere : file_command_roots()));
  });
  // Awaited apart from the call: g++ 12 destroys temporaries of a co_await expression twice.
  auto joined = co_await std::move(op);
  co_return joined_reply(std::move(joined), "create_directory");
}

rt::Task<Reply> read_text_file(CommandContext& ctx) {
  auto op = ctx.app.runtime().blocking([path = ctx.args.path("path")] {
    return map_command_error(read_confined_text(path, file_command_roots()),
                             [](const std::string& text) { return answer_text(text); });
  });
  // Awaited apart from the call: g++ 12 destroys temporaries of a co_await expression twice.
  auto joined = co_await std::move(op);
  co_return joined_reply(std::move(joined), "read_text_file");
}

rt::Task<Reply> write_text_file(CommandContext& ctx) {
  auto op = ctx.app.runtime().blocking([path = ctx.args.path("path"), content = ctx.args.text("content")] {
    return map_command_error(write_confined_text(path, content, file_command_roots()));
  });
  // Awaited apart from the call: g++ 12 destroys temporaries of a co_await expression twice.
  auto joined = co_await std::move(op);
  co_return joined_reply(std::move(joined), "write_text_file");
}

}  // namespace

void register_path_commands(CommandRegistry& r) {
  r.job("path_exists", path_exists);
  r.job("delete_path", delete_path);
  r.job("create_directory", create_directory);
  r.job("read_text_file", read_text_file);
  r.job("write_text_file", write_text_file);
}

}  // namespace app::commands
