/*
 * Edits the PATH value stored for the user and works out the PATH that the stored values give a
 * new program. The three public edits share one path through edit: read the value, compute the new
 * text with with_entry and without_entry, back the old value up, write, then log and announce.
 * Those text functions return none when nothing would change, and edit then stops before the
 * backup and the write. registry_path only reads: it joins the system and user parts, turns ';'
 * into ':' and expands the references. No state is kept between calls.
 */
#include "core/tools/user_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/files/fd.h"
#include "core/files/stale_temporaries.h"
#include "core/files/whole_file.h"
#include "core/tools/launch.h"
#include "core/logging.h"
#include "core/platform/registry.h"
#include "core/state/storage.h"
#include "core/text/unicode.h"
#include "core/text/utf16.h"
#include "core/text/utf8.h"

namespace user_path {
namespace {

namespace reg = platform::registry;
namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "korvane_core::user_path";
constexpr std::string_view kUserKey = "Environment";
constexpr std::string_view kSystemKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr std::string_view kValueName = "Path";

// A folder as this platform compares PATH entries: the text exactly, without trailing '/' (the root
// stays "/"). Letter case counts: two spellings are two folders here.
std::string_view normal_form(std::string_view s) {
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  // For example "/a//" becomes "/a", and "//" becomes "/". The result is a view into the caller's
  // text.
  return s;
}

// Keeps empty pieces, so "a;;b" gives three and the empty text gives one; without_entry relies on
// this to put the untouched rest together as it was. The pieces are views, so the text must
// outlive them.
std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (true) {
    const std::size_t j = text.find(';', i);
    out.push_back(text.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}

std::string_view strip(std::string_view s, char sep) {
  while (!s.empty() && s.front() == sep) s.remove_prefix(1);
  while (!s.empty() && s.back() == sep) s.remove_suffix(1);
  return s;
}

// A failed read and an absent value both come back as none, so registry_path falls back in the
// same way for either.
std::optional<std::string> read_text(reg::Root root, std::string_view key) {
  auto v = reg::read_value(root, key, kValueName);
  if (!v || !*v) return std::nullopt;
  return utf16_bytes_to_string((*v)->bytes);
}

errors::CoreError value_error(std::string_view verb, const std::error_code& ec) {
  return errors::io_error_msg(std::string(verb) + " " + std::string(kValueLabel), errors::os_error_text(ec.value()));
}

// The temporary file of a backup's write: ".before-<pid>-<ns>.json.backup" and six random letters.
bool is_backup_temp_name(std::string_view name) {
  // A name that passes looks like ".before-812-1700.json.backupabcdef".
  constexpr std::string_view kHead = ".before-", kTail = ".json.backup";
  // The length check leaves room for at least one stamp character and the six letters. It keeps
  // the subtractions below from wrapping around and the head from overlapping the tail.
  if (name.size() < kHead.size() + 1 + kTail.size() + 6 || !name.starts_with(kHead)) return false;
  if (!files::random_letters(name.substr(name.size() - 6))) return false;
  name.remove_suffix(6);
  if (!name.ends_with(kTail)) return false;
  const std::string_view stamp = name.substr(kHead.size(), name.size() - kHead.size() - kTail.size());
  return !stamp.empty() && stamp.find_first_not_of("0123456789-") == std::string_view::npos;
}

// Every backup has a name of its own, so a write sweeps only its own leftovers: those of earlier
// backups whose write was killed are swept here.
void sweep_backup_temporaries(const fs::path& folder) {
  // A folder that cannot be opened, or that is itself a symbolic link, is skipped without an
  // error: the sweep is a courtesy, and the backup has already been written.
  files::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir) files::remove_stale_temporaries(dir.get(), is_backup_temp_name);
}

// The previous value and its type, in a file of its own, before anything is written.
errors::Result<void> back_up(const std::optional<reg::Value>& previous, std::string_view decoded) {
  // Without a data folder there is no backup, and edit then gives up before it writes.
  auto data = state::data_dir();
  if (!data) return errors::fail(errors::io_error_msg("resolve the app data folder", "LOCALAPPDATA is not set"));
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  const fs::path file = *data / "user-path-backups" /
                        ("before-" + std::to_string(::getpid()) + "-" + std::to_string(ns) + ".json");
  // "data" holds the stored bytes in hex, so the value can be put back exactly, while "text" is
  // there for reading. "existed" tells an absent value from an empty one, as both have empty data;
  // an absent one is noted with the expandable type.
  nlohmann::ordered_json doc{{"key", "HKEY_CURRENT_USER\\Environment"},
                             {"value_name", kValueName},
                             {"existed", previous.has_value()},
                             {"type", previous ? previous->type : reg::kExpandSz},
                             {"data", previous ? reg::hex_bytes(previous->bytes) : std::string()},
                             {"text", std::string(decoded)}};
  files::AtomicWriteOptions options;
  options.temp = files::TempName::Unique;
  // This tag is the ".backup" that is_backup_temp_name looks for, so the two must change together.
  options.unique_tag = "backup";
  options.new_file_mode = 0600;
  auto written = files::write_atomic(file, doc.dump(2) + "\n", options);
  if (!written) return errors::fail(written.error().to_error());
  sweep_backup_temporaries(file.parent_path());
  return {};
}

// Only Replace uses the second folder passed to edit; the other two pass an empty one.
enum class Edit { Add, Replace, Remove };

// Reads the user value, computes the new text, backs the old one up and writes it with its type.
errors::Result<bool> edit(Edit kind, std::string_view first, std::string_view second) {
  if (auto opened = reg::open_store(); !opened) return errors::fail(value_error("open", opened.error()));
  auto current = reg::read_value(reg::Root::CurrentUser, kUserKey, kValueName);
  if (!current) return errors::fail(value_error("read", current.error()));
  bool replaced = false;
  const std::string text = *current ? utf16_bytes_to_string((*current)->bytes, &replaced) : std::string();
  // A plain string stays plain; a missing value or one of any other type is written as an
  // expandable string.
  const std::uint32_t type = *current && (*current)->type == reg::kSz ? reg::kSz : reg::kExpandSz;

  std::optional<std::string> next;
  std::string_view removed_folder;
  switch (kind) {
    case Edit::Add:
      next = with_entry(text, first);
      break;
    case Edit::Remove:
      next = without_entry(text, first);
      removed_folder = first;
      break;
    // The old folder goes first and the new one is appended to the rest, so it does not take the
    // old place: replacing b by d in "a;b;c" gives "a;c;d".
    case Edit::Replace: {
      auto removed = without_entry(text, first);
      removed_folder = first;
      next = with_entry(removed ? *removed : text, second);
      // The new folder was there already, so the removal alone is the change. If the old one was
      // absent too, this is none and nothing is written.
      if (!next) next = std::move(removed);
      break;
    }
  }
  // Comes before the decoding check, so a damaged value is an error only when the edit would have
  // rewritten it.
  if (!next) return false;
  // Writing the decoded text back would put U+FFFD in place of the original units for good.
  if (replaced)
    return errors::fail(errors::io_error_msg("read " + std::string(kValueLabel),
                                             "the value is not valid UTF-16; it is left as it is"));
  // Has to succeed before the write below, which overwrites the only other copy of the old value.
  if (auto b = back_up(*current, text); !b) return errors::fail(std::move(b.error()));
  if (auto w = reg::write_value(reg::Root::CurrentUser, kUserKey, kValueName, {type, reg::utf16_value_bytes(*next)});
      !w)
    return errors::fail(value_error("write", w.error()));
  // Walks the old text, so the log shows each removed entry in its stored spelling, such as "/a/"
  // when "/a" was asked for. A Replace that did not find the old folder logs nothing.
  if (!removed_folder.empty())
    for (std::string_view entry : split(text))
      if (same_entry(entry, removed_folder))
        logging::info(kLogTarget, "removed the entry " + text::utf8_lossy(entry) + " from the user PATH");
  broadcast_environment_change();
  return true;
}

}  // namespace

std::string utf16_bytes_to_string(std::string_view bytes, bool* replaced) {
  // A NUL left at the end would belong to the last entry and keep same_entry from matching it.
  std::string s = text::utf16le_to_utf8(bytes, replaced);
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

bool same_entry(std::string_view entry, std::string_view folder) {
  // Without this an empty folder would match the empty pieces of a text like "a;;b".
  if (entry.empty()) return false;
  return normal_form(entry) == normal_form(folder);
}

std::optional<std::string> with_entry(std::string_view path_text, std::string_view folder) {
  for (std::string_view e : split(path_text))
    if (same_entry(e, folder)) return std::nullopt;
  folder = normal_form(folder);
  std::string out(path_text);
  // A ';' already at the end serves as the separator: "/a" and "/a;" both become "/a;/b", and an
  // empty text becomes just "/b".
  if (!out.empty() && out.back() != ';') out += ';';
  out += folder;
  return out;
}

// Drops every entry that matches, not just the first. Removing the sole entry gives an empty text,
// which is a change, unlike none.
std::optional<std::string> without_entry(std::string_view path_text, std::string_view folder) {
  std::string out;
  bool matched = false, first = true;
  for (std::string_view e : split(path_text)) {
    if (same_entry(e, folder)) {
      matched = true;
      continue;
    }
    if (!first) out += ';';
    out += e;
    // A flag rather than a test for empty output, because a kept entry may itself be empty: ";a;b"
    // without a must stay ";b".
    first = false;
  }
  if (!matched) return std::nullopt;
  return out;
}

// Works in one pass, and inserted values are not searched for further references.
std::string expand_references(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find('%', i);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('%', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text.substr(i, open - i));
    const std::string name(text.substr(open + 1, close - open - 1));
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value) {
      out += value;
      i = close + 1;
    } else {
      out += '%';
      out += name;
      // With A unset and B set to x, "%A%B%" first yields "%A", then reads "%B%" from the same
      // '%', giving "%Ax". An empty name takes this branch too, so "%%" stays as it is.
      i = close;  // the closing '%' may open the next reference
    }
  }
  // Takes the rest after the last pair, including a single '%' without a partner.
  out.append(text.substr(i));
  return out;
}

std::string registry_path() {
  const std::optional<std::string> system = read_text(reg::Root::LocalMachine, kSystemKey);
  const std::optional<std::string> user = read_text(reg::Root::CurrentUser, kUserKey);
  const char* env = std::getenv("PATH");
  // A PATH that is not valid UTF-8 counts as empty.
  const std::string process = env && text::valid_utf8(env) ? std::string(env) : std::string();
  // Here the process's PATH is returned untouched, neither stripped nor expanded.
  if (!system && !user) return process;
  // The stored values keep the Windows ';' form; the answer is this platform's ':' form.
  auto native = [](std::string_view s) {
    std::string out(strip(s, ';'));
    for (char& c : out)
      if (c == ';') c = launch::kPathSeparator;
    return out;
  };
  const std::string sys = system ? native(*system) : std::string(strip(process, launch::kPathSeparator));
  const std::string usr = user ? native(*user) : std::string();
  // The separator goes in only between two non-empty parts, since a stray ':' would add an empty
  // entry.
  std::string joined = !sys.empty() && !usr.empty() ? sys + launch::kPathSeparator + usr : sys.empty() ? usr : sys;
  // Expansion follows the change of separators, so a ';' inside a variable's value is left alone.
  std::string expanded = expand_references(joined);
  while (!expanded.empty() && expanded.back() == '\0') expanded.pop_back();
  return expanded;
}

errors::Result<bool> add_to_user_path(std::string_view folder) { return edit(Edit::Add, folder, {}); }

// False means that the old folder was not listed and the new one already was.
errors::Result<bool> replace_in_user_path(std::string_view old_folder, std::string_view new_folder) {
  return edit(Edit::Replace, old_folder, new_folder);
}

errors::Result<bool> remove_from_user_path(std::string_view folder) { return edit(Edit::Remove, folder, {}); }

void broadcast_environment_change() {}

}  // namespace user_path
