// Semantic versions ("1.8.24", "2.0.0-beta.1+build") and their precedence.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace window::semver {

struct Version {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; build metadata is dropped
};

// Accepts an optional leading "v"; nothing else outside the semantic-version grammar.
std::optional<Version> parse(std::string_view text);
// <0, 0 or >0 by semantic-version precedence.
int compare(const Version& a, const Version& b);

}  // namespace window::semver
