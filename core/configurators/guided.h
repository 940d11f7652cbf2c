// Guided sessions: a fresh folder under the data folder's guided-sessions with a copy of the
// configurator, its rendered playbook, the machine facts and context output (secrets masked), the
// session record and the launch prompt; then the console in which Claude Code starts there.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/configurators/credentials.h"
#include "core/configurators/manifest.h"
#include "core/errors.h"
#include "core/redact.h"

namespace configurators {

// Standard base64 of the bytes.
std::string base64_encode(std::string_view bytes);

}  // namespace configurators

namespace configurators::guided {

struct GuidedPlan {
  std::string configurator_id;
  std::optional<std::string> credentials_file;
  std::optional<std::map<std::string, std::string>> credentials;  // typed string credentials
  std::map<std::string, std::string> values;
};

struct AppFacts {
  std::string version;
  std::filesystem::path data_dir;  // the folder of state.yaml
  std::filesystem::path log_file;
};

struct GuidedSession {
  std::string configurator_id;
  std::filesystem::path session_dir;
  std::filesystem::path assets_dir;
  std::string launch_prompt;
  std::string console_title;
  std::map<std::string, std::string> env;  // what the console receives
};

// Bytes a context stream keeps in context.md.
inline constexpr std::size_t kContextLimit = 204'800;

// Checks the plan, resolves the credentials and builds a new session folder. Nothing is created
// before the checks pass; a failure after the folder exists removes it.
errors::Result<GuidedSession> create_session(const ConfiguratorManifest& manifest, const std::filesystem::path& folder,
                                             const GuidedPlan& plan, const AppFacts& facts);

// Fills a created session folder.
errors::Result<GuidedSession> build_guided_session(const ConfiguratorManifest& manifest,
                                                   const std::filesystem::path& folder, const GuidedPlan& plan,
                                                   const AppFacts& facts,
                                                   const credentials::ResolvedCredentials& credentials,
                                                   const std::filesystem::path& session_dir,
                                                   const std::string& launch_prompt);

// A script's output as context.md shows it: decoded, masked, cut at kContextLimit bytes
// ("\n[output truncated]" then), trailing U+FFFD and white space removed.
std::string limit_output(const std::vector<redact::NamedSecret>& needles, std::string_view bytes);

// Copies a folder tree; links are skipped, files replace files of the same name.
errors::Result<void> copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination);

// The declared credentials the presence list marks present, in declared order.
std::vector<CredentialSpec> collect_zipped_entries(const std::vector<CredentialSpec>& credentials,
                                                   const std::vector<credentials::CredentialPresence>& presence);

// The console script and its command-line estimate, for the checks before a start.
std::string console_script(const std::filesystem::path& session_dir, std::string_view launch_prompt);
inline constexpr std::size_t kCommandLineBudget = 8191;

// Opens the console: PowerShell in the session folder running claude with the launch prompt, the
// session's variables and the registry's current PATH in its environment. guided_session_failed.
errors::Result<void> launch_session_console(const GuidedSession& session);

}  // namespace configurators::guided
