// Creation of one worktree from a plan: optional fetch, then the one `git worktree add`, each step
// reported as an event. Nothing is rolled back and state.yaml is not touched here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/errors.h"
#include "core/worktrees/create_plan.h"
#include "core/worktrees/step_events.h"

namespace worktrees {

struct ApplyOutcome {
  std::filesystem::path dest;
  std::uint32_t applied_steps = 0;
};

inline constexpr std::string_view kFetchSuggestion = "Verificar conectividad y credenciales del remoto.";

// Blocking. The sink receives every event in order, on the calling thread.
errors::Result<ApplyOutcome> create_worktree(const ApplyPlan& plan, const StepSink& sink);

}  // namespace worktrees
