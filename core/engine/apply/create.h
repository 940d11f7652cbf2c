// Creation of one worktree from a plan: optional fetch, then the one `git worktree add`, each step
// reported as an event. Nothing is rolled back and state.yaml is not touched here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/engine/apply/plan.h"
#include "core/errors.h"

namespace engine::apply {

struct ApplyOutcome {
  std::filesystem::path dest;
  std::uint32_t applied_steps = 0;
};

inline constexpr std::string_view kFetchSuggestion = "Verificar conectividad y credenciales del remoto.";

// Blocking. The sink receives every event in order, on the calling thread.
errors::Result<ApplyOutcome> create_worktree(const ApplyPlan& plan, const EventSink& sink);

// A sink for callers that show progress as lines: the message of each step_started event and each
// step_log line go to `emit`; the other events are dropped.
EventSink report_git_progress(std::function<void(const std::string&)> emit);

}  // namespace engine::apply
