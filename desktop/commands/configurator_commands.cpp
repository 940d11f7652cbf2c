// The configurators screen's reads: the listing, a README and its images, the credentials a file
// supplies, the detect candidates and the option lists of select inputs. Each waits for the
// configurators folder, then works on the blocking pool; none takes an application lock.
#include <filesystem>
#include <string>

#include "core/configurators/credentials.h"
#include "core/configurators/detect.h"
#include "core/configurators/open.h"
#include "core/configurators/options.h"
#include "core/json/write.h"
#include "desktop/commands/configurator_root.h"
#include "desktop/commands/register_all.h"
#include "desktop/configurators/listing.h"
#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"

namespace app::commands {
namespace {

namespace fs = std::filesystem;

using configurators::embedded::PreparedConfigurators;

// Takes no arguments, so its callback captures nothing. As in the other reads here, a failed core
// call comes back as an error value, and map_command_error turns it into the reply before the
// result is touched.
rt::Task<Reply> get_configurators(CommandContext& ctx) {
  return on_configurators_root(ctx, "get_configurators", [](const PreparedConfigurators& folder) -> Reply {
    auto listing = list_configurators(folder.dir);
    if (!listing) return map_command_error(listing.error());
    // stale was set when the folder was prepared, not by the listing, so it is passed in
    // separately.
    return answer_json(listing_json(*listing, folder.stale));
  });
}

rt::Task<Reply> get_configurator_readme(CommandContext& ctx) {
  // This function returns the task without awaiting it, so the callback can run after this frame
  // is gone. It holds ctx by reference, so ctx has to outlive the task. The same goes for each
  // callback below that captures it.
  return on_configurators_root(ctx, "get_configurator_readme", [&ctx](const PreparedConfigurators& folder) -> Reply {
    auto text = configurator_readme(folder.dir, ctx.args.text("configuratorId"));
    if (!text) return map_command_error(text.error());
    return answer_text(*text);
  });
}

rt::Task<Reply> read_configurator_asset_cmd(CommandContext& ctx) {
  return on_configurators_root(ctx, "read_configurator_asset", [&ctx](const PreparedConfigurators& folder) -> Reply {
    auto asset = read_configurator_asset(folder.dir, ctx.args.text("configuratorId"), ctx.args.text("relPath"));
    if (!asset) return map_command_error(asset.error());
    return answer_json(asset_json(*asset));
  });
}

rt::Task<Reply> inspect_configurator_credentials(CommandContext& ctx) {
  return on_configurators_root(
      ctx, "inspect_configurator_credentials", [&ctx](const PreparedConfigurators& folder) -> Reply {
        // Opening comes first because the manifest says which credentials to look for. An unknown
        // id is therefore answered before the file at "path" is read.
        auto opened = configurators::open_configurator(folder.dir, ctx.args.text("configuratorId"));
        if (!opened) return map_command_error(opened.error());
        auto presence =
            configurators::credentials::inspect_credentials(opened->manifest.credentials, ctx.args.path("path"));
        if (!presence) return map_command_error(presence.error());
        std::string out = "[";
        for (const auto& p : *presence) {
          // The text has size 1 only while it is just the opening bracket, so the first entry gets
          // no comma and each later one does.
          if (out.size() > 1) out += ',';
          // Only the key and whether it was found go into the reply, not the value from the file.
          out += "{\"key\":";
          json_write::append_string_lossy(out, p.key);
          out += ",\"present\":";
          json_write::append_bool(out, p.present);
          out += '}';
        }
        out += ']';
        return answer_json(std::move(out));
      });
}

rt::Task<Reply> run_configurator_detect(CommandContext& ctx) {
  return on_configurators_root(ctx, "run_configurator_detect", [&ctx](const PreparedConfigurators& folder) -> Reply {
    // run_detect takes the folder and the id directly, so there is no open_configurator step here,
    // unlike in the options read below.
    auto candidates = configurators::detect::run_detect(folder.dir, ctx.args.text("configuratorId"));
    if (!candidates) return map_command_error(candidates.error());
    return answer_json(configurators::detect::candidates_json(*candidates));
  });
}

rt::Task<Reply> load_configurator_options(CommandContext& ctx) {
  return on_configurators_root(ctx, "load_configurator_options", [&ctx](const PreparedConfigurators& folder) -> Reply {
    auto opened = configurators::open_configurator(folder.dir, ctx.args.text("configuratorId"));
    if (!opened) return map_command_error(opened.error());
    // Failures split two ways. An error value goes through map_command_error, while a script that
    // reports its own error still yields an outcome, which outcome_json writes with status
    // "failed".
    auto outcome = configurators::options::run_options_script(
        opened->manifest, opened->dir, ctx.args.text_map("values"), ctx.args.text_map("credentials"));
    if (!outcome) return map_command_error(outcome.error());
    return answer_json(configurators::options::outcome_json(*outcome));
  });
}

}  // namespace

// Each name is also spelled out in its handler's call to on_configurators_root, so a rename
// touches both places.
void register_configurator_commands(CommandRegistry& r) {
  r.job("get_configurators", get_configurators);
  r.job("get_configurator_readme", get_configurator_readme);
  r.job("read_configurator_asset", read_configurator_asset_cmd);
  r.job("inspect_configurator_credentials", inspect_configurator_credentials);
  r.job("run_configurator_detect", run_configurator_detect);
  r.job("load_configurator_options", load_configurator_options);
}

}  // namespace app::commands
