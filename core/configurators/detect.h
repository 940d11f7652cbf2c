// Scripts run for a quick answer (options, detect, guided context), each in a job of its own: the
// script's process group, ended as soon as the script exits or its time is up, so nothing it
// started outlives the call. Also the detect run of an apply configurator and its candidates.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace configurators::detect {

// Bytes kept per stream; the rest is read and dropped, and `truncated` tells.
inline constexpr std::size_t kStreamCap = 16u << 20;

struct ScriptOutput {
  std::string out;  // standard output, bytes as written
  std::string err;  // standard error, bytes as written
  std::optional<std::int32_t> exit_code;  // none after the time-out
  bool truncated = false;                 // a stream passed kStreamCap
};

using ScriptEnv = std::map<std::string, std::string>;

// powershell -NoProfile -ExecutionPolicy Bypass -File <script> in `folder`, no input, with `env`
// over the inherited environment from which the variables beginning with `removed_prefix` (ASCII
// case ignored) are left out. Errors: io {"spawn|wait|read stdout from|read stderr from <label>
// <script>", cause}.
errors::Result<ScriptOutput> run_script_in_job(const std::filesystem::path& folder, const std::filesystem::path& script,
                                               std::string_view label, const ScriptEnv& env,
                                               std::optional<std::string_view> removed_prefix,
                                               std::uint64_t timeout_secs);

struct DetectCandidate {
  std::string label;
  std::map<std::string, std::string> values;
  bool operator==(const DetectCandidate&) const = default;
};

// The script's standard output, decoded and trimmed: empty, or one JSON array of candidates; the
// reader's message otherwise.
std::expected<std::vector<DetectCandidate>, std::string> read_candidates(std::string_view text);

// The candidates of the configurator `id` under the configurators root (an empty list without
// "detect"). Errors: those of opening it, detect_script_invalid, script_failed, io of the runner.
errors::Result<std::vector<DetectCandidate>> run_detect(const std::filesystem::path& root, std::string_view id);

// [{"label", "values": {...}}...] as the window gets them.
std::string candidates_json(const std::vector<DetectCandidate>& candidates);

}  // namespace configurators::detect
