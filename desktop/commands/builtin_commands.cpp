// The built-in exclude entries, favourite base branches and repository commands of every registered
// repository, as the configuration packs give them.
#include "core/json/write.h"
#include "core/state/app_state_json.h"
#include "core/state/storage.h"
#include "desktop/commands/register_all.h"
#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"
#include "desktop/repos/config_packs_dir.h"
#include "desktop/repos/pack_groups.h"

namespace app::commands {
namespace {

using Groups = std::map<std::string, config_packs::PackContribution>;

enum class List { Excludes, Favorites, Commands };

// Builds one JSON object keyed by repository name. Both branches walk a std::map, so the keys come
// out sorted.
std::string answer_text_of(const Groups& groups, List list) {
  if (list == List::Commands) {
    std::string out = "{";
    for (const auto& [name, group] : groups) {
      // out starts as the single character "{", so a size above 1 means that an entry has already
      // been written and a comma is due.
      if (out.size() > 1) out += ',';
      json_write::append_string_lossy(out, name);
      out += ':';
      // When the serializer returns false the value becomes an empty array, as in {"R":[]}; this
      // needs the serializer to have added nothing to out in that case.
      if (!state::serialize_repo_commands(out, group.commands)) out += "[]";
    }
    out += '}';
    return out;
  }
  std::map<std::string, std::vector<std::string>> lists;
  for (const auto& [name, group] : groups) lists.emplace(name, list == List::Excludes ? group.excludes : group.favorites);
  return write_repo_string_lists(lists);
}

// Shared body of the three commands. Both paths are resolved first, so a missing one is reported
// without starting a job. The command text is used only to label a job that did not finish; as a
// view it must outlive the suspension, which the literals passed below do.
rt::Task<Reply> builtin_list(CommandContext& ctx, List list, std::string_view command) {
  auto state_file = state::state_path();
  if (!state_file) co_return map_command_error(state_file.error());
  auto packs_dir = config_packs_dir_or_error();
  if (!packs_dir) co_return map_command_error(packs_dir.error());
  const std::filesystem::path& state_ref = *state_file;
  const std::filesystem::path& packs_ref = *packs_dir;
  // The references point at locals of this suspended coroutine, which stay alive until the job
  // returns.
  auto joined = co_await ctx.app.runtime().blocking([&state_ref, &packs_ref, list]() -> errors::Result<std::string> {
    auto groups = load_pack_groups(state_ref, packs_ref);
    // A load failure travels through the inner Result and is mapped after the join, apart from a
    // failure of the job itself.
    if (!groups) return errors::fail(std::move(groups.error()));
    return answer_text_of(*groups, list);
  });
  if (!joined) co_return map_command_error(join_error(command, joined.error().text));
  co_return map_command_error(*joined, [](const std::string& text) { return answer_json(text); });
}

rt::Task<Reply> get_builtin_excludes(CommandContext& ctx) { return builtin_list(ctx, List::Excludes, "get_builtin_excludes"); }
rt::Task<Reply> get_builtin_favorites(CommandContext& ctx) {
  return builtin_list(ctx, List::Favorites, "get_builtin_favorites");
}
rt::Task<Reply> get_builtin_commands(CommandContext& ctx) { return builtin_list(ctx, List::Commands, "get_builtin_commands"); }

}  // namespace

void register_builtin_commands(CommandRegistry& r) {
  r.job("get_builtin_excludes", get_builtin_excludes);
  r.job("get_builtin_favorites", get_builtin_favorites);
  r.job("get_builtin_commands", get_builtin_commands);
}

}  // namespace app::commands
