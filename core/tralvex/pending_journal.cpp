/*
 * Keeps a list of entries in a JSON file through whole-file reads and atomic rewrites. A change
 * reads the list, edits it in memory and writes it back, and the process-wide lock must span those
 * steps. Parsing is all or nothing, and the same parser decides three things: whether the journal
 * is used, whether its backup is used instead, and whether the old content may become the new
 * backup.
 */
#include "core/tralvex/pending_journal.h"

#include <sys/stat.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/files/whole_file.h"
#include "core/json/fields.h"
#include "core/json/strict.h"
#include "core/logging.h"
#include "core/state/storage.h"
#include "core/text/unicode.h"
#include "core/tralvex/release.h"

namespace tralvex_targets {
namespace {

namespace fs = std::filesystem;
namespace js = json_strict;

constexpr std::string_view kTarget = "korvane_core::tralvex_targets";

// All four members are required, so one entry without "noted_at" makes the whole journal
// unparsable.
js::Decoded<PendingEntry> read_entry(const js::Node& n) {
  PendingEntry e;
  const js::Field f[] = {
      js::field("path", true, e.path, js::read_string),
      js::field("context", true, e.context, js::read_string),
      js::field("label", true, e.label, js::read_string),
      js::field("noted_at", true, e.noted_at, js::read_string),
  };
  if (auto ok = js::read_record(n, "struct PendingEntry", f); !ok) return std::unexpected(std::move(ok.error()));
  return e;
}

// "entries" may be absent, which leaves the vector empty; a wrong shape inside it is an error for
// the whole text.
js::Decoded<std::vector<PendingEntry>> parse_journal(std::string_view text) {
  auto node = js::parse(text);
  if (!node) return std::unexpected(std::move(node.error()));
  std::vector<PendingEntry> entries;
  // "version" is not checked: a newer writer's journal is read as far as we understand it.
  const js::Field f[] = {
      {"version", false, [](const js::Node&) -> js::Decoded<void> { return {}; }},
      js::field("entries", false, entries,
                [](const js::Node& v) { return js::read_array<PendingEntry>(v, read_entry); }),
  };
  if (auto ok = js::read_record(*node, "struct PendingJournal", f); !ok) return std::unexpected(std::move(ok.error()));
  return entries;
}

struct JournalRead {
  std::vector<PendingEntry> entries;
  bool unparsable = false;  // the file exists and its content is no journal
};

JournalRead read_journal(const fs::path& journal) {
  struct stat st{};
  // A failed stat gives an empty list with no warning, as the journal does not exist before the
  // first note.
  if (::stat(journal.c_str(), &st) != 0) return {};
  auto bytes = files::read_whole(journal);
  if (!bytes) {
    logging::warn(kTarget, "could not read the pending unregisters journal: " + errors::os_error_text(bytes.error().value()));
    return {};
  }
  auto parsed = parse_journal(*bytes);
  if (parsed) return {std::move(*parsed), false};
  logging::warn(kTarget, "pending unregisters journal is unreadable (" + parsed.error().with_position() + "); starting empty");
  fs::path bak = journal;
  // Appends to the full name, giving "pending-unregisters.json.bak"; replace_extension would drop
  // ".json".
  bak += ".bak";
  if (auto backup = files::read_whole(bak))
    if (auto from_backup = parse_journal(*backup)) return {std::move(*from_backup), true};
  return {{}, true};
}

std::string journal_text(const std::vector<PendingEntry>& entries) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const PendingEntry& e : entries)
    list.push_back({{"path", e.path}, {"context", e.context}, {"label", e.label}, {"noted_at", e.noted_at}});
  const nlohmann::ordered_json doc = {{"version", 1}, {"entries", std::move(list)}};
  // The replace handler turns invalid UTF-8 into U+FFFD; the default one would throw, and context
  // and label come unchecked from the caller.
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool write_journal(const fs::path& journal, const std::vector<PendingEntry>& entries) {
  // An unparsable journal never replaces a good backup; it is copied aside once, before the first
  // overwrite, so that nothing of it is lost.
  std::error_code ec;
  if (fs::exists(journal, ec)) {
    auto current = files::read_whole(journal);
    if (current && !parse_journal(*current)) {
      fs::path corrupt = journal;
      corrupt += ".corrupt";
      // symlink_status makes a dangling link count as present, so the copy is not written through
      // it. An existing ".corrupt" is kept, and a failed copy does not stop the write.
      if (!fs::exists(fs::symlink_status(corrupt, ec))) fs::copy_file(journal, corrupt, ec);
    }
  }
  auto written = files::write_atomic(journal, journal_text(entries),
                                     {.backup = true, .backup_if = [](std::string_view old) {
                                        return parse_journal(old).has_value();
                                      }});
  if (written) return true;
  logging::warn(kTarget,
                "could not write the pending unregisters journal: " + errors::fmt_core_error(written.error().to_error()));
  return false;
}

}  // namespace

std::optional<fs::path> pending_unregisters_path() {
  auto dir = state::data_dir();
  if (!dir) return std::nullopt;
  return *dir / kPendingJournalFile;
}

errors::Result<fs::path> pending_unregisters_path_or_error() {
  if (auto p = pending_unregisters_path()) return *p;
  return errors::fail(errors::io_error_msg("resolve pending-unregisters.json", "LOCALAPPDATA is not set"));
}

// The mutex is not recursive: a caller that holds it must not call note_pending_unregister, which
// takes it too.
std::mutex& pending_journal_lock() {
  static std::mutex mu;
  return mu;
}

// Neither this nor write_pending_journal takes the lock, so a caller that changes the list holds
// it around both calls.
std::vector<PendingEntry> read_pending_journal(const fs::path& journal) { return read_journal(journal).entries; }

bool write_pending_journal(const fs::path& journal, const std::vector<PendingEntry>& entries) {
  return write_journal(journal, entries);
}

bool note_pending_unregister(const fs::path& journal, const fs::path& folder, const std::string& context,
                             const std::string& label) {
  // Without the lock across read and write, two notes could start from the same list and the later
  // write would drop the other's entry.
  std::lock_guard lk(pending_journal_lock());
  std::vector<PendingEntry> entries = read_journal(journal).entries;
  PendingEntry entry{.path = text::utf8_lossy(folder.native()),
                     .context = context,
                     .label = label,
                     .noted_at = tralvex_release::now_rfc3339()};
  // "C:/W/wf/api" and "c:\w\wf\api\" both give the key "c:\w\wf\api". Stored paths are normalized
  // again at each comparison because the file keeps the spelling it was given.
  const std::string key = tralvex_release::normalize_target_path(entry.path);
  auto same = std::find_if(entries.begin(), entries.end(), [&key](const PendingEntry& e) {
    return tralvex_release::normalize_target_path(e.path) == key;
  });
  // The position stays, while path, context, label and time are those of the newest note.
  if (same != entries.end()) *same = std::move(entry);
  else entries.push_back(std::move(entry));
  return write_journal(journal, entries);
}

}  // namespace tralvex_targets
