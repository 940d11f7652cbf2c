/*
 * Runs a configurator's detect script through PowerShell under a time limit and turns its standard
 * output into a list of labelled value maps. run_detect drives the path: it opens the
 * configurator, checks that the script file is there and hands it to run_script_in_job. It then
 * judges the outcome in a fixed order, time-out, exit code, truncation and empty text, before
 * read_candidates parses the JSON. candidates_json goes the other way and writes such a list as
 * compact JSON.
 */
#include "core/configurators/detect.h"

#include <algorithm>
#include <chrono>

#include "core/configurators/open.h"
#include "core/configurators/runner.h"
#include "core/json/fields.h"
#include "core/json/write.h"
#include "core/platform/process.h"
#include "core/text/unicode.h"

namespace configurators::detect {

namespace fs = std::filesystem;
namespace proc = platform::process;

namespace {

// Builds the context of an io error, such as "read stdout from detect /data/d/find.ps1". Path
// bytes that are not valid UTF-8 are replaced, so the message is readable but may not name the
// exact file.
std::string io_context(std::string_view action, std::string_view label, const fs::path& script) {
  std::string out(action);
  out += ' ';
  out += label;
  out += ' ';
  out += text::utf8_lossy(script.native());
  return out;
}

std::string decoded_trimmed(std::string_view bytes) {
  return std::string(text::trim_white_space(text::utf8_lossy(bytes)));
}

}  // namespace

errors::Result<ScriptOutput> run_script_in_job(const fs::path& folder, const fs::path& script, std::string_view label,
                                               const ScriptEnv& env, std::optional<std::string_view> removed_prefix,
                                               std::uint64_t timeout_secs) {
  proc::Command c;
  c.program = "powershell";
  c.args = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", script.string()};
  c.cwd = folder;
  for (const auto& [name, value] : env) c.env.push_back({name, value});
  if (removed_prefix) c.drop_inherited_prefix = std::string(*removed_prefix);
  c.out.keep_bytes = kStreamCap;
  c.err.keep_bytes = kStreamCap;
  c.out.chunk_size = c.err.chunk_size = 8192;
  // Seconds beyond any real wait are clamped rather than overflowing the clock.
  c.time_limit = std::chrono::seconds(std::min<std::uint64_t>(timeout_secs, 10'000'000));
  c.end_tree_at_exit = true;
  auto ran = proc::run(c);
  if (!ran) {
    // A script that could not be started goes through runner::spawn_error, which is also given the
    // program name. A failure at another stage is reported as a failed wait.
    if (ran.error().stage == proc::Failure::Stage::Spawn)
      return errors::fail(runner::spawn_error(io_context("spawn", label, script), c.program, ran.error().error));
    return errors::fail(errors::io_error(io_context("wait", label, script), ran.error().error));
  }
  // A read error fails the call even when the script exited normally, so that partial output is
  // not taken for the whole. Standard output is checked first and is the one reported when both
  // streams failed.
  if (ran->out.read_error)
    return errors::fail(errors::io_error(io_context("read stdout from", label, script), ran->out.read_error));
  if (ran->err.read_error)
    return errors::fail(errors::io_error(io_context("read stderr from", label, script), ran->err.read_error));
  ScriptOutput output;
  output.out = std::move(ran->out.bytes);
  output.err = std::move(ran->err.bytes);
  output.truncated = ran->out.truncated || ran->err.truncated;
  // Death by a signal is folded into the shell convention of 128 plus its number: signal 9 becomes
  // 137, which callers then treat as any other non-zero exit.
  if (!ran->timed_out) output.exit_code = ran->signal != 0 ? 128 + ran->signal : ran->exit_code;
  return output;
}

std::expected<std::vector<DetectCandidate>, std::string> read_candidates(std::string_view text) {
  namespace js = json_strict;
  auto parsed = js::parse(text);
  if (!parsed) return std::unexpected(parsed.error().with_position());
  auto candidates = js::read_array<DetectCandidate>(*parsed, [&](const js::Node& n) -> js::Decoded<DetectCandidate> {
    DetectCandidate c;
    // The order of these fields matters: with allow_array_form a candidate may also come as
    // ["Second", {}], matched by position, so the label has to stay first.
    const js::Field fields[] = {js::field("label", true, c.label, js::read_string),
                                js::field("values", true, c.values, js::read_text_map)};
    if (auto r = js::read_record(n, "struct DetectCandidate", fields, {.allow_array_form = true}); !r)
      return std::unexpected(std::move(r.error()));
    return c;
  });
  // The text was valid JSON but of the wrong shape; like the syntax error above, this one carries
  // its position.
  if (!candidates) return std::unexpected(candidates.error().with_position());
  return std::move(*candidates);
}

errors::Result<std::vector<DetectCandidate>> run_detect(const fs::path& root, std::string_view id) {
  auto opened = open_configurator(root, id);
  if (!opened) return errors::fail(std::move(opened.error()));
  const auto& detect = opened->manifest.detect;
  if (!detect) return std::vector<DetectCandidate>{};
  const fs::path script = join_relative(opened->dir, detect->script);
  std::error_code ec;
  // The overload with an error code does not throw; a path that cannot be examined gives false and
  // is reported as a missing script.
  if (!fs::is_regular_file(script, ec))
    return errors::fail(errors::DetectScriptInvalid{.script = detect->script, .cause = "the script does not exist"});
  std::uint64_t unblocked = 0;
  unblock_scripts(opened->dir, unblocked);
  const std::uint64_t limit = runner::time_limits().detect.count();
  auto ran = run_script_in_job(opened->dir, script, "detect", {}, std::nullopt, limit);
  if (!ran) return errors::fail(std::move(ran.error()));
  // No exit code means the time ran out, so this test has to come before the value is dereferenced
  // below. The -1 fills the place of the code that was not obtained.
  if (!ran->exit_code)
    return errors::fail(errors::ScriptFailed{
        .path = detect->script, .exit_code = -1, .stderr_ = "timed out after " + std::to_string(limit) + " seconds"});
  // This comes before the truncation test, so a script that fails after flooding its output is
  // reported with its exit code and its standard error.
  if (*ran->exit_code != 0)
    return errors::fail(
        errors::ScriptFailed{.path = detect->script, .exit_code = *ran->exit_code, .stderr_ = decoded_trimmed(ran->err)});
  // The flag covers both streams: more than 16,777,216 bytes on standard error fail the detection
  // too, although that stream is not parsed.
  if (ran->truncated)
    return errors::fail(errors::DetectScriptInvalid{
        .script = detect->script, .cause = "the output passed " + std::to_string(kStreamCap) + " bytes"});
  const std::string shown = decoded_trimmed(ran->out);
  // Empty text is not valid JSON, so a script that printed nothing or just white space has to be
  // caught before parsing.
  if (shown.empty()) return std::vector<DetectCandidate>{};
  auto candidates = read_candidates(shown);
  if (!candidates) return errors::fail(errors::DetectScriptInvalid{.script = detect->script, .cause = candidates.error()});
  return std::move(*candidates);
}

std::string candidates_json(const std::vector<DetectCandidate>& candidates) {
  std::string out = "[";
  for (const DetectCandidate& c : candidates) {
    // The text starts as "[" with length 1, so a greater length means that a candidate has been
    // written and a comma is due.
    if (out.size() > 1) out += ',';
    out += "{\"label\":";
    json_write::append_string_lossy(out, c.label);
    out += ",\"values\":{";
    bool first = true;
    for (const auto& [key, value] : c.values) {
      if (!first) out += ',';
      first = false;
      json_write::append_string_lossy(out, key);
      out += ':';
      json_write::append_string_lossy(out, value);
    }
    out += "}}";
  }
  out += ']';
  return out;
}

}  // namespace configurators::detect
