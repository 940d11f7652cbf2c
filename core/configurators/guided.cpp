#include "core/configurators/guided.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "core/configurators/apply.h"
#include "core/configurators/detect.h"
#include "core/configurators/embedded.h"
#include "core/configurators/open.h"
#include "core/configurators/render.h"
#include "core/configurators/runner.h"
#include "core/configurators/triage_facts.h"
#include "core/files/no_follow.h"
#include "core/files/bounded_read.h"
#include "core/json/write.h"
#include "core/tools/launch.h"
#include "core/logging.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"
#include "core/tralvex/release.h"
#include "core/tools/user_path.h"

namespace configurators {

std::string base64_encode(std::string_view bytes) { return launch::base64(bytes); }

}  // namespace configurators

namespace configurators::guided {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "korvane_core::configurators::guided";
constexpr std::string_view kTriageBuiltin = "korvane_manager_triage";

std::string path_text(const fs::path& p) { return text::utf8_lossy(p.native()); }

errors::CoreError session_failed(std::string_view id, std::string cause) {
  return errors::GuidedSessionFailed{.id = std::string(id), .cause = std::move(cause)};
}

std::string os_cause(const std::error_code& ec) { return errors::os_error_text(ec.value()); }

// ---- secrets in input values ----

bool has_digit_and_capital(std::string_view s) {
  const bool digit = std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  const bool capital = std::any_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  return digit && capital;
}

// An API key of either vendor's form: the Anthropic prefix with any key text, or the OpenAI prefix
// followed by 37 key characters or more that hold a digit and a capital letter.
bool holds_secret(std::string_view value) {
  static const RE2 openai("(sk-[A-Za-z0-9_\\-]{37,})");
  static const RE2 anthropic("sk-ant-[A-Za-z0-9_\\-]");
  if (RE2::PartialMatch(value, anthropic)) return true;
  re2::StringPiece rest(value.data(), value.size());
  re2::StringPiece match;
  while (RE2::FindAndConsume(&rest, openai, &match))
    if (has_digit_and_capital(std::string_view(match.data(), match.size()))) return true;
  return false;
}

std::string input_label(const ConfiguratorManifest& m, const std::string& key) {
  for (const InputSpec& in : m.inputs)
    if (in.key() == key) return in.label();
  if (m.detect)
    for (const InputSpec& in : m.detect->fallback)
      if (in.key() == key) return in.label();
  return key;
}

// ---- the session folder ----

std::string stamp_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
  return buf;
}

errors::Result<fs::path> make_session_folder(const fs::path& parent, std::string_view id) {
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return errors::fail(session_failed(id, path_text(parent) + ": " + os_cause(ec)));
  const std::string stamp = stamp_now();
  for (std::uint64_t n = 1;; ++n) {
    const fs::path candidate = parent / (n == 1 ? stamp : stamp + "-" + std::to_string(n));
    if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
    if (errno != EEXIST)
      return errors::fail(session_failed(id, path_text(candidate) + ": " + errors::os_error_text(errno)));
  }
}

// ---- machine facts ----

triage::MachineFacts collect_machine_facts() {
  const std::chrono::seconds limit = runner::time_limits().fact;
  triage::MachineFacts f;
  const char* user = std::getenv("USERNAME");
  if (!user) user = std::getenv("USER");
  f.user = user ? text::utf8_lossy(user) : "unknown";
  const std::string lookup = user_path::registry_path();
  f.windows = launch::run_capture_stdout("uname", {"-sr"}, limit).value_or("not found");
  f.pwsh = "not found";
  if (auto pwsh = launch::find_executable_in("pwsh", lookup))
    f.pwsh = launch::run_capture_stdout(pwsh->string(), {"-NoProfile", "-Command", "$PSVersionTable.PSVersion.ToString()"},
                                        limit)
                 .value_or("not found");
  f.claude = "not found";
  if (auto claude = launch::find_executable_in("claude", lookup))
    f.claude = launch::run_capture_stdout(claude->string(), {"--version"}, limit).value_or("not found");
  return f;
}

std::string triage_sheet(const AppFacts& app, const triage::MachineFacts& machine) {
  return triage::build_fact_sheet(
      triage::GuidedAppPaths{.app_version = app.version, .data_dir = app.data_dir, .log_file = app.log_file}, machine);
}

std::string credentials_present(const credentials::ResolvedCredentials& c, std::vector<std::string>* keys) {
  std::string joined;
  auto add = [&](const std::string& k) {
    if (!joined.empty()) joined += ';';
    joined += k;
    keys->push_back(k);
  };
  for (const auto& [k, v] : c.strings) add(k);
  for (const auto& [k, v] : c.files) add(k);
  return joined;
}

std::string session_json(const ConfiguratorManifest& m, const GuidedPlan& plan, const AppFacts& facts,
                         const std::vector<std::string>& present, const std::string& prompt) {
  using ojson = nlohmann::ordered_json;
  auto lossy = [](std::string_view s) { return json_write::utf8_lossy(s); };
  ojson inputs = ojson::object();
  for (const auto& [k, v] : plan.values) inputs[lossy(k)] = lossy(v);
  ojson keys = ojson::array();
  for (const std::string& k : present) keys.push_back(lossy(k));
  ojson doc = ojson::object();
  doc["configurator_id"] = lossy(m.id);
  doc["kind"] = "guided";
  doc["created_at"] = tralvex_release::now_rfc3339();
  doc["app_version"] = lossy(facts.version);
  doc["log_file"] = json_write::path_lossy(facts.log_file);
  doc["inputs"] = std::move(inputs);
  doc["credentials_present"] = std::move(keys);
  doc["launch_prompt"] = lossy(prompt);
  return doc.dump(2) + "\n";
}

// The top-level .ps1 files of the shared library into assets/lib.
errors::Result<void> copy_library(const fs::path& folder, const fs::path& assets) {
  const fs::path parent = folder.parent_path();
  if (parent.empty() || parent == folder) return {};
  const fs::path lib = parent / "_lib";
  const fs::path dest = assets / "lib";
  auto failed = [&](const std::error_code& ec) {
    return errors::fail(errors::io_error_owned("copy the shared library to " + path_text(dest), ec));
  };
  std::error_code ec;
  fs::directory_iterator it(lib, ec);
  if (ec == std::errc::no_such_file_or_directory) return {};
  if (ec) return failed(ec);
  fs::create_directories(dest, ec);
  if (ec) return failed(ec);
  std::vector<fs::path> entries;
  for (fs::directory_iterator end; it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) return failed(ec);
  std::sort(entries.begin(), entries.end());
  for (const fs::path& entry : entries) {
    if (!text::ascii_iequal(entry.extension().string(), ".ps1")) continue;
    const fs::file_status st = fs::symlink_status(entry, ec);
    if (ec) return failed(ec);
    if (!fs::is_regular_file(st)) continue;
    fs::copy_file(entry, dest / entry.filename(), fs::copy_options::overwrite_existing, ec);
    if (ec) return failed(ec);
  }
  return {};
}

// The configurator's own context sections.
errors::Result<std::string> context_sections(const ConfiguratorManifest& m, const fs::path& assets,
                                             const apply::EnvMap& context_env,
                                             const std::vector<redact::NamedSecret>& needles, const AppFacts& app,
                                             const triage::MachineFacts& machine) {
  std::string out;
  if (!m.context) return out;
  const std::uint64_t limit = runner::time_limits().context.count();
  for (const ContextSource& source : *m.context) {
    out += '\n';
    if (source.builtin) {
      if (*source.builtin == kTriageBuiltin)
        out += triage_sheet(app, machine);
      else
        out += "## " + *source.builtin + "\n\nThis Korvane Manager version does not collect `" + *source.builtin +
               "` yet.\n";
      continue;
    }
    const std::string script = source.script.value_or("");
    const std::string title = source.label.value_or(script);
    auto ran = detect::run_script_in_job(assets, join_relative(assets, script), "context", context_env, std::nullopt,
                                         limit);
    if (!ran)
      return errors::fail(
          session_failed(m.id, "context script '" + title + "' failed: " + errors::fmt_core_error(ran.error())));
    const std::string err = limit_output(needles, ran->err);
    if (ran->exit_code && *ran->exit_code != 0)
      return errors::fail(session_failed(m.id, "context script '" + title + "' exited with code " +
                                                   std::to_string(*ran->exit_code) + ": " +
                                                   std::string(text::trim_white_space(err))));
    std::string section = limit_output(needles, ran->out);
    if (!ran->exit_code) section += "\n[timed out after " + std::to_string(limit) + " seconds; output until then]";
    if (!text::trim_white_space(err).empty())
      section += "\n[the script wrote errors]\n" + std::string(text::trim_white_space(err));
    out += "## " + title + "\n\n```text\n" + section + "\n```\n";
  }
  return out;
}

}  // namespace

std::string limit_output(const std::vector<redact::NamedSecret>& needles, std::string_view bytes) {
  std::string masked = redact::redact(needles, text::utf8_lossy(bytes));
  const bool cut = masked.size() > kContextLimit;
  if (cut) masked = text::utf8_lossy(std::string_view(masked).substr(0, kContextLimit));
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  while (masked.ends_with(kReplacement)) masked.resize(masked.size() - kReplacement.size());
  masked.resize(text::trim_end_white_space(masked).size());
  if (cut) masked += "\n[output truncated]";
  return masked;
}

errors::Result<void> copy_tree(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return errors::fail(errors::io_error_owned("create folder " + path_text(destination), ec));
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) return errors::fail(errors::io_error_owned("read_dir " + path_text(source), ec));
  std::sort(entries.begin(), entries.end());
  for (const fs::path& entry : entries) {
    const fs::file_status st = fs::symlink_status(entry, ec);
    if (ec) return errors::fail(errors::io_error_owned("read metadata " + path_text(entry), ec));
    if (fs::is_symlink(st)) continue;
    const fs::path target = destination / entry.filename();
    if (fs::is_directory(st)) {
      if (auto r = copy_tree(entry, target); !r) return r;
      continue;
    }
    fs::copy_file(entry, target, fs::copy_options::overwrite_existing, ec);
    if (ec) return errors::fail(errors::io_error_owned("copy " + path_text(entry) + " to " + path_text(target), ec));
  }
  return {};
}

std::vector<CredentialSpec> collect_zipped_entries(const std::vector<CredentialSpec>& credentials,
                                                   const std::vector<credentials::CredentialPresence>& presence) {
  std::vector<CredentialSpec> out;
  for (std::size_t i = 0; i < credentials.size() && i < presence.size(); ++i)
    if (presence[i].present) out.push_back(credentials[i]);
  return out;
}

errors::Result<GuidedSession> build_guided_session(const ConfiguratorManifest& m, const fs::path& folder,
                                                   const GuidedPlan& plan, const AppFacts& facts,
                                                   const credentials::ResolvedCredentials& creds,
                                                   const fs::path& session_dir, const std::string& launch_prompt) {
  const fs::path assets = session_dir / "assets";
  // The configurator's files and the shared library.
  if (auto r = copy_tree(folder, assets); !r)
    return errors::fail(session_failed(m.id, path_text(folder) + ": " + errors::fmt_core_error(r.error())));
  if (auto r = copy_library(folder, assets); !r)
    return errors::fail(session_failed(m.id, path_text(folder) + ": " + errors::fmt_core_error(r.error())));

  // The session variables the scripts and the console see.
  std::vector<std::string> present;
  const std::string present_joined = credentials_present(creds, &present);
  const std::map<std::string, std::string> session_vars{
      {"KRM_SESSION_DIR", path_text(session_dir)},  {"KRM_SESSION_ASSETS", path_text(assets)},
      {"KRM_CONFIGURATOR_ID", m.id},                {"KRM_APP_VERSION", facts.version},
      {"KRM_DATA_DIR", path_text(facts.data_dir)},  {"KRM_LOG_FILE", path_text(facts.log_file)},
      {"KRM_CREDENTIALS_PRESENT", present_joined}};
  apply::EnvMap context_env = apply::script_env(plan.values, {}, {});
  for (const auto& [k, v] : session_vars) context_env[k] = v;
  const std::vector<redact::NamedSecret> needles = redact::secret_needles(creds.strings);

  // context.md: machine and program facts, then the configurator's sections, secrets masked.
  const triage::MachineFacts machine = collect_machine_facts();
  std::string context = "# Session context\n\n## Machine\n\n- User: " + machine.user + "\n- Windows: " + machine.windows +
                        "\n- PowerShell 7: " + machine.pwsh + "\n- Claude Code: " + machine.claude +
                        "\n\n## Korvane Manager\n\n- Version: " + facts.version + "\n- Data folder: " +
                        path_text(facts.data_dir) + "\n- Log file: " + path_text(facts.log_file) + "\n";
  auto sections = context_sections(m, assets, context_env, needles, facts, machine);
  if (!sections) return errors::fail(std::move(sections.error()));
  context += *sections;
  context = redact::redact(needles, context);

  // The playbook with its placeholders filled.
  render::Values values(plan.values.begin(), plan.values.end());
  values["session.dir"] = path_text(session_dir);
  values["session.assets"] = path_text(assets);
  values["app.version"] = facts.version;
  values["app.data_dir"] = path_text(facts.data_dir);
  const fs::path playbook_path = join_relative(assets, m.playbook.value_or(""));
  auto playbook = files::read_regular_file(playbook_path, kMaxFolderFileBytes);
  if (!playbook || !text::valid_utf8(*playbook) || !m.playbook)
    return errors::fail(errors::PlaybookMissing{.id = m.id, .path = playbook_path});
  auto rendered = render::render_template(*playbook, values);
  if (!rendered.ok()) {
    std::string names;
    for (const std::string& n : rendered.unresolved()) names += (names.empty() ? "" : ", ") + n;
    return errors::fail(session_failed(m.id, "the playbook has unresolved placeholders: " + names));
  }

  // The session's files.
  const std::pair<fs::path, std::string> outputs[] = {
      {session_dir / "playbook.md", rendered.text()},
      {session_dir / "context.md", context},
      {session_dir / "session.json", session_json(m, plan, facts, present, launch_prompt)},
      {session_dir / "launch-prompt.txt", launch_prompt + "\n"}};
  for (const auto& [path, bytes] : outputs)
    if (auto ec = files::write_no_follow(path, bytes)) return errors::fail(session_failed(m.id, path_text(path) + ": " + os_cause(ec)));

  GuidedSession session;
  session.configurator_id = m.id;
  session.session_dir = session_dir;
  session.assets_dir = assets;
  session.launch_prompt = launch_prompt;
  std::string name = m.name;
  name.erase(std::remove(name.begin(), name.end(), '%'), name.end());
  session.console_title = "Korvane Manager - " + name;
  session.env = apply::script_env(plan.values, {}, creds);
  for (const auto& [k, v] : session_vars) session.env[k] = v;
  session.env.insert_or_assign("CLAUDE_CODE_DISABLE_TERMINAL_TITLE", std::string(1, '1'));
  return session;
}

errors::Result<GuidedSession> create_session(const ConfiguratorManifest& m, const fs::path& folder,
                                             const GuidedPlan& plan, const AppFacts& facts) {
  if (m.kind != ConfiguratorKind::Guided)
    return errors::fail(errors::ConfiguratorKindMismatch{.id = m.id, .expected = "guided", .actual = "apply"});
  std::vector<std::string> missing;
  for (const std::string& key : declared_input_keys(m))
    if (!plan.values.contains(key)) missing.push_back(key);
  if (!missing.empty()) return errors::fail(errors::PlaceholderUnresolved{.file = "inputs", .keys = missing});
  for (const auto& [key, value] : plan.values)
    if (holds_secret(value)) return errors::fail(errors::InputHoldsSecret{.input = input_label(m, key)});
  const render::Values check_values(plan.values.begin(), plan.values.end());
  for (const CheckSpec& c : m.checks)
    if (auto r = apply::run_check(c, check_values); !r) return errors::fail(std::move(r.error()));

  const bool required = m.credentials_required.value_or(true);
  const bool typed = plan.credentials && !plan.credentials->empty();
  credentials::ResolvedCredentials creds;
  if (plan.credentials_file && typed) return errors::fail(errors::CredentialsSourceConflict{});
  if (!plan.credentials_file) {
    auto r = credentials::resolve_typed_credentials(m.credentials, typed ? *plan.credentials : std::map<std::string, std::string>{},
                                                    required);
    if (!r) return errors::fail(std::move(r.error()));
    creds = std::move(*r);
  } else if (!m.credentials.empty()) {
    const fs::path file(*plan.credentials_file);
    errors::Result<credentials::ResolvedCredentials> r;
    if (required) {
      r = credentials::resolve_credentials(m.credentials, file);
    } else {
      auto presence = credentials::inspect_credentials(m.credentials, file);
      if (!presence) return errors::fail(std::move(presence.error()));
      r = credentials::resolve_credentials(collect_zipped_entries(m.credentials, *presence), file);
    }
    if (!r) return errors::fail(std::move(r.error()));
    creds = std::move(*r);
  }

  auto session_dir = make_session_folder(facts.data_dir / "guided-sessions" / m.id, m.id);
  if (!session_dir) return errors::fail(std::move(session_dir.error()));
  const std::string prompt = "Read the file " + launch::absolute_backslash_path(*session_dir / "playbook.md") +
                             " and follow its instructions exactly: it is a guided playbook from Korvane Manager, and "
                             "it starts with greeting the user in Spanish.";
  auto built = build_guided_session(m, folder, plan, facts, creds, *session_dir, prompt);
  if (!built) {
    if (std::error_code ec = embedded::remove_if_exists(*session_dir))
      logging::warn(kTarget, "removing the failed session " + path_text(*session_dir) + " failed: " + os_cause(ec));
  }
  return built;
}

std::string console_script(const fs::path& session_dir, std::string_view launch_prompt) {
  return "try {\n    Set-Location -LiteralPath " + runner::ps_quote(launch::absolute_backslash_path(session_dir)) +
         "\n    claude " + runner::ps_quote(launch_prompt) +
         "\n} finally {\n    Remove-Item -Path Env:\\KRM_CREDENTIAL_* -ErrorAction SilentlyContinue\n}\n";
}

errors::Result<void> launch_session_console(const GuidedSession& session) {
  const std::string lookup = user_path::registry_path();
  if (!launch::find_executable_in("claude", lookup))
    return errors::fail(session_failed(session.configurator_id,
                                       "executable 'claude' not found on the PATH. Check that Claude Code is installed; "
                                       "the console reads the PATH anew, so no restart is needed after installing it."));
  const std::string script = console_script(session.session_dir, session.launch_prompt);
  auto shell = launch::find_executable_in("pwsh", lookup);
  if (!shell) shell = launch::find_executable_in("powershell", lookup);
  auto launch_error = [&](std::string cause) {
    return errors::fail(session_failed(
        session.configurator_id, errors::fmt_core_error(errors::io_error_msg("launch a PowerShell script", cause))));
  };
  if (!shell) return launch_error("no PowerShell found (pwsh on the PATH or Windows PowerShell 5.1)");
  std::vector<std::string> args{path_text(*shell), "-NoExit", "-EncodedCommand",
                                launch::encode_powershell_command(script)};
  std::size_t length = session.console_title.size() + 24;
  for (const std::string& a : args) length += a.size() + 3;
  if (length > kCommandLineBudget)
    return launch_error("the console command line would have " + std::to_string(length) + " characters, more than the " +
                        std::to_string(kCommandLineBudget) + " cmd accepts; move the session folder to a shorter path");
  launch::EnvAdditions env(session.env.begin(), session.env.end());
  std::erase_if(env, [](const auto& kv) { return kv.first == "PATH"; });
  env.emplace_back("PATH", lookup);
  auto started = launch::start_console_window(args, session.session_dir, path_text(*shell), session.console_title, env);
  if (!started) return errors::fail(session_failed(session.configurator_id, errors::fmt_core_error(started.error())));
  return {};
}

}  // namespace configurators::guided
