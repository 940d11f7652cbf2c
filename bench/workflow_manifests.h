// The manifests of the workflow benchmarks: three repositories each, and three workflows sharing
// every second of created_at, so that the slug decides among them.
#pragma once

#include <cstdio>
#include <string>

#include "core/workflows/manifest.h"

namespace bench {

inline workflows::WorkflowManifest workflow_manifest(int i, int per_day) {
  workflows::WorkflowManifest m;
  m.slug = "wf-" + std::to_string(i);
  m.name = "Workflow " + std::to_string(i);
  m.type_id = "feature";
  m.type_name = "Funcionalidad";
  m.context = "ctx";
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "2026-01-%02dT%02d:%02d:00Z", 1 + i / per_day, i / 3 / 60 % 24, i / 3 % 60);
  m.created_at = stamp;
  m.created_by = std::string(workflows::kCreatedBy);
  m.status = workflows::WorkflowStatus::Ready;
  m.docs_dir = "docs";
  for (const char* repo : {"api", "web", "infra"})
    m.repos.push_back({.name = repo, .main_repo_path = "/w/repos/" + std::string(repo), .dir = repo,
                       .branch = "feat/" + m.slug, .base_branch = "main", .created = true,
                       .origin = workflows::WorkflowRepoOrigin::Created});
  return m;
}

}  // namespace bench
