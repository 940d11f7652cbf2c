// How a rollout's snapshot is cut into sections: the setup, then one section per turn.
//
// A turn opens at its turn_context. Where the desktop app writes a turn as task_started (naming the
// turn), the prompt and only then the turn_context, the turn opens at that task_started instead, so
// that the turn holds its own question; a task_started followed at once by its turn_context (the
// command line's order) leaves the turn opening at the turn_context. A turn_context of the current
// turn continues it, and a turn id that comes back after another turn gets "#2", "#3"...
//
// A rollout whose turn contexts carry no turn id at all is cut at the prompts a person typed
// instead: each prompt opens a turn (together with the turn context and lifecycle events written
// just before it) that runs up to the next prompt. Those turns are labelled "Turn 1", "Turn 2"...
// and their ids begin with a blank, which no recorded turn id does (they are trimmed).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/sessions/codex/classify.h"
#include "core/sessions/types.h"

namespace sessions::codex {

class SectionCutter {
 public:
  // `size` is the snapshot's end, where the last section ends.
  explicit SectionCutter(std::uint64_t size);

  // A parsed line that starts at byte `at` and is line number `line`.
  void add(const RecordFacts& f, std::uint64_t at, std::uint64_t line);
  // A line that could not be used (omitted or invalid): it ends a run of records before a prompt.
  void omitted();

  std::vector<TranscriptSection> finish() &&;

 private:
  // A task_started naming a turn that has not opened yet.
  struct Pending {
    std::string turn_id;
    std::uint64_t at = 0, line = 0;
    std::optional<std::string> timestamp;
    bool human_before = false;   // the current section's hasHumanUser at the task_started
    bool human_since = false;    // a prompt after it
    bool records_since = false;  // a record other than a lifecycle event after it
  };
  // The first record of the turn contexts and lifecycle events that lead into a prompt.
  struct Lead {
    std::uint64_t at = 0, line = 0;
    std::optional<std::string> timestamp;
  };

  void add_by_id(const RecordFacts& f, std::uint64_t at, std::uint64_t line);
  void add_by_prompt(const RecordFacts& f, std::uint64_t at, std::uint64_t line);
  void open_turn(std::vector<TranscriptSection>& sections, TranscriptSection turn);

  std::uint64_t size_;
  std::vector<TranscriptSection> by_id_;
  std::unordered_set<std::string> ids_{"setup"};
  std::optional<Pending> pending_;
  std::vector<TranscriptSection> by_prompt_;
  bool turn_context_seen_ = false;
  std::optional<Lead> lead_;
  std::optional<std::string> last_prompt_;  // a prompt not yet followed by another record
};

}  // namespace sessions::codex
