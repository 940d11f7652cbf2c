// The bootstrap repository list: the repositories the first-run wizard offers to clone, read from
// the YAML document stored in the program (bootstrap-repos.yaml).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace bootstrap {

struct BootstrapRepo {
  std::string name;            // display name and default folder name of the clone
  std::string url;             // clone URL
  std::string default_branch;  // the repository's main branch
  bool optional = false;       // offered switched off; cloned only when the user switches it on
  bool operator==(const BootstrapRepo&) const = default;
};

struct BootstrapRepos {
  std::vector<BootstrapRepo> repos;  // in the order offered
};

// The stored document.
std::string_view embedded_yaml();

// Reads a document of this format: keys in any order, other keys ignored; a missing required key
// or a key given twice fails with the reader's message naming it.
std::expected<BootstrapRepos, std::string> parse_bootstrap_repos(std::string_view yaml);

// The stored list; yaml {"parse bootstrap-repos.yaml", message} when it does not read.
errors::Result<BootstrapRepos> read_bootstrap_repos();

// The JSON array of the entries, each {"name", "url", "default_branch", "optional"} in this order.
void write_bootstrap_repos(std::string& out, const BootstrapRepos& list);

}  // namespace bootstrap
