// The clone's eligibility (its one origin URL is the built-in origin) and the reads and writes of
// git configuration the policy feature makes, with the test that the configuration still matches
// what the policy record promised.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/policy_overrides/record.h"

namespace policy_overrides {

// The origin of the one repository the feature exists for, fixed when the program is built.
extern const std::string_view BUILTIN_ORIGIN_URL;
// BUILTIN_ORIGIN_URL, or the environment variable KORVANE_POLICY_ORIGIN_URL when it is set (tests
// point it at an origin of their own).
std::string builtin_origin_url();

// Whether the clone's single remote.origin.url (read through libgit2 at every level) names the
// built-in origin; false without one. Several values, or one not valid UTF-8, are refused.
errors::Result<bool> origin_matches(const std::filesystem::path& clone);

// True exactly when git prints "true\n"; unset is false.
errors::Result<bool> git_config_bool(const std::filesystem::path& folder, std::string_view key);
// The single value of the key in the repository's own configuration file; none when unset.
errors::Result<std::optional<std::string>> local_config_value(const std::filesystem::path& folder,
                                                              std::string_view key);
// The values other scopes give the key, each "<scope>\t<value>" in git's order; the local values git
// sees must be exactly `expected_local`.
errors::Result<std::vector<std::string>> nonlocal_config_values(const std::filesystem::path& folder,
                                                                std::string_view key,
                                                                const std::optional<std::string>& expected_local);
// Sets (or, with none, unsets) the local value and reads it back.
errors::Result<void> set_local_config(const std::filesystem::path& folder, std::string_view key,
                                      const std::optional<std::string>& desired);
// Whether the clone's configuration is still what the record's phase expects.
errors::Result<bool> managed_config_intact(const std::filesystem::path& main_worktree, const PolicyRecord& record);

}  // namespace policy_overrides
