// The configuration packs of the packs folder: list, preview, import and delete. After an import or
// a deletion the exclude blocks of every registered repository are reconciled in the background,
// since packs contribute exclude entries.
#include "core/configurators/packs.h"
#include "core/json/write.h"
#include "core/repos/identity.h"
#include "core/state/storage.h"
#include "desktop/commands/register_all.h"
#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"
#include "desktop/repos/config_pack_entries.h"
#include "desktop/repos/config_packs_dir.h"
#include "desktop/repos/exclude_reconcile.h"

namespace app::commands {
namespace {

namespace fs = std::filesystem;
using config_packs::ConfigPack;

// "id", "name", "version", "generated_at" of a pack, each followed by a comma.
void append_pack_head(std::string& out, const ConfigPack& pack) {
  out += "\"id\":";
  json_write::append_string_lossy(out, pack.pack.id);
  out += ",\"name\":";
  json_write::append_string_lossy(out, pack.pack.name);
  out += ",\"version\":";
  json_write::append_u64(out, pack.pack.version);
  out += ",\"generated_at\":";
  json_write::append_string_lossy(out, pack.pack.generated_at);
  // Both callers write another key straight after this head, so the comma is never the last thing
  // in an object.
  out += ',';
}

// Builds the answer as text, which fixes the key order. An unreadable state file fails the whole
// list, while a bad pack only adds an entry to "broken" and the other packs are still shown. The
// identity index is built once and serves every pack.
errors::Result<std::string> list_answer(const fs::path& state_file, const fs::path& packs_dir) {
  auto state = state::read_state_file(state_file);
  if (!state) return errors::fail(std::move(state.error()));
  const config_packs::IdentityIndex index = repo_identity::index_registered_by_identity(state->repos);
  const config_packs::LoadedPacks loaded = config_packs::load_packs(packs_dir);

  std::string out = "{\"packs\":[";
  for (std::size_t i = 0; i < loaded.packs.size(); ++i) {
    if (i > 0) out += ',';
    out += '{';
    append_pack_head(out, loaded.packs[i]);
    // Adds the "repos" key without a comma after it, so it has to come last in the object.
    write_pack_repos_entry(out, collect_config_pack_entries(loaded.packs[i].repos, state->repos, index));
    out += '}';
  }
  out += "],\"collisions\":[";
  for (std::size_t i = 0; i < loaded.collisions.size(); ++i) {
    const config_packs::PackCollision& c = loaded.collisions[i];
    if (i > 0) out += ',';
    out += "{\"id\":";
    json_write::append_string_lossy(out, c.id);
    out += ",\"winner_pack\":";
    json_write::append_string_lossy(out, c.winner_pack);
    out += ",\"loser_pack\":";
    json_write::append_string_lossy(out, c.loser_pack);
    out += '}';
  }
  out += "],\"broken\":[";
  for (std::size_t i = 0; i < loaded.broken.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"path\":";
    // A file name need not be valid UTF-8, so the path is converted lossily before it goes into
    // the JSON.
    json_write::append_string_lossy(out, json_write::path_lossy(loaded.broken[i].path));
    out += ",\"cause\":";
    json_write::append_string_lossy(out, loaded.broken[i].cause);
    out += '}';
  }
  out += "]}";
  return out;
}

// The pack is read and parsed before the state, so a bad file is reported even when the state is
// unreadable too. Nothing is written to the packs folder.
errors::Result<std::string> preview_answer(const fs::path& file, const fs::path& state_file, const fs::path& packs_dir) {
  auto text = config_packs::read_pack_text(file);
  // A read failure gets the file name as context; a parse failure below is passed on unchanged.
  if (!text) return errors::fail(errors::io_error_msg("read pack " + file.string(), text.error()));
  auto parsed = config_packs::parse_pack(*text, file);
  if (!parsed) return errors::fail(std::move(parsed.error()));
  auto state = state::read_state_file(state_file);
  if (!state) return errors::fail(std::move(state.error()));
  const config_packs::IdentityIndex index = repo_identity::index_registered_by_identity(state->repos);
  const config_packs::LoadedPacks installed = config_packs::load_packs(packs_dir);

  const ConfigPack& pack = parsed->pack;
  std::string out = "{";
  append_pack_head(out, pack);
  out += "\"warnings\":[";
  for (std::size_t i = 0; i < parsed->warnings.size(); ++i) {
    if (i > 0) out += ',';
    json_write::append_string_lossy(out, parsed->warnings[i]);
  }
  out += "],\"replaces_version\":";
  // Compares the id inside each installed pack, not its file name. With version 2 of the same id
  // installed under some other name, the answer is 2; without a match it is null.
  auto same = std::find_if(installed.packs.begin(), installed.packs.end(),
                           [&](const ConfigPack& p) { return p.pack.id == pack.pack.id; });
  if (same == installed.packs.end()) out += "null";
  else json_write::append_u64(out, same->pack.version);
  out += ',';
  write_pack_repos_entry(out, collect_config_pack_entries(pack.repos, state->repos, index));
  out += '}';
  return out;
}

// Both paths are resolved first, then the file work runs through blocking(). The lambda may refer
// to locals because they stay in the coroutine frame until the co_await returns.
rt::Task<Reply> list_config_packs(CommandContext& ctx) {
  auto state_file = state::state_path();
  if (!state_file) co_return map_command_error(state_file.error());
  auto packs_dir = config_packs_dir_or_error();
  if (!packs_dir) co_return map_command_error(packs_dir.error());
  auto joined = co_await ctx.app.runtime().blocking([&] { return list_answer(*state_file, *packs_dir); });
  // Two layers of failure: "joined" fails when the blocking job itself did not finish, and *joined
  // holds the result of the work.
  if (!joined) co_return map_command_error(join_error("list_config_packs", joined.error().text));
  co_return map_command_error(*joined, [](const std::string& text) { return answer_json(text); });
}

// Follows the same path as the list command, with the file to preview taken from the arguments.
rt::Task<Reply> preview_config_pack(CommandContext& ctx) {
  auto state_file = state::state_path();
  if (!state_file) co_return map_command_error(state_file.error());
  auto packs_dir = config_packs_dir_or_error();
  if (!packs_dir) co_return map_command_error(packs_dir.error());
  const fs::path file = ctx.args.path("path");
  auto joined = co_await ctx.app.runtime().blocking([&] { return preview_answer(file, *state_file, *packs_dir); });
  if (!joined) co_return map_command_error(join_error("preview_config_pack", joined.error().text));
  co_return map_command_error(*joined, [](const std::string& text) { return answer_json(text); });
}

// Answers with the id of the installed pack as a JSON string. The state path is resolved before
// the import, so a failure there leaves the packs folder untouched rather than importing without a
// reconcile.
rt::Task<Reply> import_config_pack(CommandContext& ctx) {
  auto packs_dir = config_packs_dir_or_error();
  if (!packs_dir) co_return map_command_error(packs_dir.error());
  auto state_file = state::state_path();
  if (!state_file) co_return map_command_error(state_file.error());
  const fs::path file = ctx.args.path("path");
  auto joined = co_await ctx.app.runtime().blocking([&] { return config_packs::import_pack_file(file, *packs_dir); });
  if (!joined) co_return map_command_error(join_error("import_config_pack", joined.error().text));
  if (!*joined) co_return map_command_error(joined->error());
  // Spawned and not awaited, so the reply does not wait for the repositories. It is reached only
  // after a successful import.
  ctx.app.runtime().spawn(excludes_boot_pass(ctx.app, *state_file));
  std::string out;
  // The first dereference opens the job's result, the second the import's own result.
  json_write::append_string_lossy(out, **joined);
  co_return answer_json(std::move(out));
}

// Deletes by id and answers null. An id that is not installed also succeeds, and the reconcile
// still runs then.
rt::Task<Reply> delete_config_pack(CommandContext& ctx) {
  const std::string id = ctx.args.text("packId");
  // Checked before the id is used to find a file, so values such as "../x" or "a/b" cannot lead
  // out of the packs folder.
  if (!config_packs::is_valid_pack_id(id))
    co_return map_command_error(config_packs::invalid_pack_id(id));
  auto packs_dir = config_packs_dir_or_error();
  if (!packs_dir) co_return map_command_error(packs_dir.error());
  auto state_file = state::state_path();
  if (!state_file) co_return map_command_error(state_file.error());
  auto joined = co_await ctx.app.runtime().blocking([&] { return config_packs::delete_pack_file(id, *packs_dir); });
  if (!joined) co_return map_command_error(join_error("delete_config_pack", joined.error().text));
  if (!*joined) co_return map_command_error(joined->error());
  // Comes after the deletion, so that the pass sees the folder without the pack.
  ctx.app.runtime().spawn(excludes_boot_pass(ctx.app, *state_file));
  co_return answer_null();
}

}  // namespace

// These strings are the names that callers send as the command, so changing one breaks the
// callers.
void register_config_pack_commands(CommandRegistry& r) {
  r.job("list_config_packs", list_config_packs);
  r.job("preview_config_pack", preview_config_pack);
  r.job("import_config_pack", import_config_pack);
  r.job("delete_config_pack", delete_config_pack);
}

}  // namespace app::commands
