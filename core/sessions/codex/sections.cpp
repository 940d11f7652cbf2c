/*
 * Builds two cuts of one rollout side by side, by recorded turn id and by typed prompt, because
 * only the end of the rollout tells whether an id opened a turn; finish then hands out one of
 * them. Lines must be added in file order. Each cut starts with a setup section, lets its last
 * section run to the snapshot's end, and closes it when the next turn opens.
 */
#include "core/sessions/codex/sections.h"

#include <algorithm>
#include <utility>

namespace sessions::codex {

namespace {

TranscriptSection setup_section(std::uint64_t size) {
  return TranscriptSection{.id = "setup", .kind = "setup", .label = "Session setup", .end_cursor = size};
}

bool is_turn(const TranscriptSection& s, const std::string& turn_id) { return s.kind == "turn" && s.label == turn_id; }

}  // namespace

SectionCutter::SectionCutter(std::uint64_t size)
    : size_(size), by_id_{setup_section(size)}, by_prompt_{setup_section(size)} {}

void SectionCutter::open_turn(std::vector<TranscriptSection>& sections, TranscriptSection turn) {
  TranscriptSection& current = sections.back();
  current.end_cursor = turn.start_cursor;
  current.source_line_end = std::max<std::uint64_t>(turn.source_line_start - 1, 1);
  sections.push_back(std::move(turn));
}

void SectionCutter::add(const RecordFacts& f, std::uint64_t at, std::uint64_t line) {
  add_by_id(f, at, line);
  add_by_prompt(f, at, line);
}

// With last_prompt_ gone, the same prompt text after an unusable line opens a new turn.
void SectionCutter::omitted() {
  lead_.reset();
  last_prompt_.reset();
}

void SectionCutter::add_by_id(const RecordFacts& f, std::uint64_t at, std::uint64_t line) {
  if (f.turn_id) {
    if (!is_turn(by_id_.back(), *f.turn_id)) {
      std::string id = *f.turn_id;
      // ids_ already holds "setup", so a turn of that name becomes "setup#2"; the label keeps the
      // bare id, by which is_turn recognizes the current turn.
      for (unsigned n = 2; !ids_.insert(id).second; ++n) id = *f.turn_id + "#" + std::to_string(n);
      TranscriptSection turn{.id = std::move(id), .kind = "turn", .label = *f.turn_id, .start_cursor = at,
                             .end_cursor = size_, .source_line_start = line, .source_line_end = line,
                             .timestamp = f.timestamp};
      // The prompt came between the task_started and this turn context: the turn opens back there.
      const bool opened_before = pending_ && pending_->turn_id == *f.turn_id && pending_->records_since;
      if (opened_before) {
        // The prompt marked the earlier section when it came in; that mark goes back to its state
        // at the task_started, and this turn takes the prompt over.
        by_id_.back().has_human_user = pending_->human_before;
        turn.start_cursor = pending_->at;
        turn.source_line_start = pending_->line;
        turn.has_human_user = pending_->human_since;
        if (pending_->timestamp) turn.timestamp = std::move(pending_->timestamp);
      }
      open_turn(by_id_, std::move(turn));
    }
    pending_.reset();
  } else if (f.started_turn_id && !is_turn(by_id_.back(), *f.started_turn_id) &&
             !(pending_ && pending_->turn_id == *f.started_turn_id)) {
    pending_ = Pending{.turn_id = *f.started_turn_id, .at = at, .line = line, .timestamp = f.timestamp,
                       .human_before = by_id_.back().has_human_user};
  }
  by_id_.back().source_line_end = line;
  if (f.lifecycle) return;
  if (f.prompt) by_id_.back().has_human_user = true;
  if (pending_) {
    pending_->records_since = true;
    if (f.prompt) pending_->human_since = true;
  }
}

void SectionCutter::add_by_prompt(const RecordFacts& f, std::uint64_t at, std::uint64_t line) {
  if (f.turn_context) turn_context_seen_ = true;
  if (f.prompt) {
    // The app writes the prompt twice, as a user message and as its event: the second opens nothing.
    if (!(last_prompt_ && *last_prompt_ == *f.prompt)) {
      Lead start = lead_ ? std::move(*lead_) : Lead{.at = at, .line = line, .timestamp = f.timestamp};
      // The setup section counts in size(), so the first turn is number 1.
      const std::string n = std::to_string(by_prompt_.size());
      open_turn(by_prompt_, TranscriptSection{.id = " turn " + n, .kind = "turn", .label = "Turn " + n,
                                              .start_cursor = start.at, .end_cursor = size_,
                                              .source_line_start = start.line, .source_line_end = start.line,
                                              .timestamp = std::move(start.timestamp), .has_human_user = true});
    }
    lead_.reset();
    last_prompt_ = f.prompt;
  } else {
    // Context the agent injects for the coming prompt neither leads into it nor ends the lead.
    const bool neutral = f.lifecycle || f.turn_context || f.record_class == RecordClass::UserRole;
    if (f.turn_context || f.task_started) {
      if (!lead_) lead_ = Lead{.at = at, .line = line, .timestamp = f.timestamp};
    } else if (!neutral) {
      lead_.reset();
    }
    if (!neutral) last_prompt_.reset();
  }
  by_prompt_.back().source_line_end = line;
}

std::vector<TranscriptSection> SectionCutter::finish() && {
  // The prompt cut needs a turn context seen, no turn opened by id and at least one prompt;
  // otherwise the id cut stands, even with the setup alone.
  if (by_id_.size() == 1 && turn_context_seen_ && by_prompt_.size() > 1) return std::move(by_prompt_);
  return std::move(by_id_);
}

}  // namespace sessions::codex
