/*
 * Turns one section of a snapshot into pages of readable text. transcript_page has
 * snapshot_manifest check the revision and supply the section bounds, checks the cursor against
 * them, then reads whole lines until the section ends or a page limit is reached. A line that
 * parses goes through classify_record to render_record, and one that can't be shown becomes a
 * short marker. Line numbers, counters and the next cursor are advanced together in that loop, so
 * a caller can follow next_cursor from page to page without a gap or an overlap.
 */
#include "core/sessions/codex/pages.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "core/files/fd.h"
#include "core/json/write.h"
#include "core/sessions/codex/fast_json.h"
#include "core/sessions/codex/home.h"
#include "core/sessions/codex/line_reader.h"
#include "core/sessions/codex/manifest.h"
#include "core/sessions/codex/records.h"

namespace sessions::codex {

namespace fs = std::filesystem;

namespace {

// Both user labels belong to the same class and the same counter. They differ only in whether
// user_prompt_text finds a prompt in the record.
std::string_view class_label(RecordClass c, const Node& record) {
  switch (c) {
    case RecordClass::UserRole: return user_prompt_text(record) ? "user" : "user-role / runtime-injected";
    case RecordClass::Assistant: return "assistant";
    case RecordClass::Developer: return "developer";
    case RecordClass::AgentMessage: return "agent message";
    case RecordClass::ToolCall: return "tool call";
    case RecordClass::ToolOutput: return "tool output";
    case RecordClass::Reasoning: return "reasoning";
    case RecordClass::Runtime: return "Recorded runtime state";
    case RecordClass::Unclassified: break;
  }
  return "Unclassified rollout record";
}

void marker_head(std::string& out, std::uint64_t record, std::uint64_t line, std::string_view kind) {
  out += "[record " + std::to_string(record) + " | source line " + std::to_string(line) + " | ";
  out += kind;
  out += "]\n";
}

}  // namespace

void write_compact(const Node& value, std::string& out, const Node* replaced, std::string_view replacement) {
  // The comparison is by address, so exactly one node is swapped and equal values elsewhere stay.
  // It comes before the type switch, so a node of any type can be replaced, and the default null
  // pointer matches nothing.
  if (&value == replaced) {
    json_write::append_string_lossy(out, replacement);
    return;
  }
  switch (value.type) {
    case Node::Type::Null: out += "null"; return;
    case Node::Type::Bool: json_write::append_bool(out, value.boolean); return;
    case Node::Type::Int: json_write::append_i64(out, value.int_value); return;
    case Node::Type::UInt: json_write::append_u64(out, value.uint_value); return;
    case Node::Type::Float: json_write::append_f64(out, value.float_value); return;
    case Node::Type::String: json_write::append_string_lossy(out, value.string); return;
    case Node::Type::Array:
      out += '[';
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        if (i > 0) out += ',';
        write_compact(value.items[i], out, replaced, replacement);
      }
      out += ']';
      return;
    case Node::Type::Object: {
      // The map sorts the names and, through insert_or_assign, lets the last of duplicate names
      // win: {"b":1,"a":2,"b":3} is written as {"a":2,"b":3}. Its keys and pointers refer into the
      // value and are used only during this call.
      std::map<std::string_view, const Node*> sorted;
      for (const auto& [k, v] : value.members) sorted.insert_or_assign(k, &v);
      out += '{';
      bool first = true;
      for (const auto& [k, v] : sorted) {
        if (!first) out += ',';
        first = false;
        json_write::append_string_lossy(out, k);
        out += ':';
        write_compact(*v, out, replaced, replacement);
      }
      out += '}';
      return;
    }
  }
}

// Writes the header from the parsed value, then one of three bodies depending on the class. Each
// body ends with an empty line, which separates it from the next record on the page.
void render_record(std::string& out, std::uint64_t record, std::uint64_t line, RecordClass c, const Node& value,
                   std::string_view raw) {
  const Node& s = subject(value);
  const std::string_view type = string_member(&value, "type").value_or("unknown");
  out += "[record " + std::to_string(record) + " | source line " + std::to_string(line) + " | ";
  out += type;
  out += '/';
  // An inner record without a type repeats the outer one, which is how "turn_context/turn_context"
  // comes about.
  out += string_member(&s, "type").value_or(type);
  out += " | ";
  out += record_timestamp(value).value_or("not recorded");
  out += " | ";
  out += class_label(c, value);
  if (auto role = string_member(&s, "role")) out += " | role=" + std::string(*role);
  if (auto turn = string_member(&s, "turn_id")) out += " | turn=" + std::string(*turn);
  const Node* call = member(&s, "call_id");
  // The second spelling is tried only when the first is absent. A call id that is not a string is
  // left out of the header.
  if (!call) call = member(&s, "callId");
  if (call && call->is_string()) out += " | call=" + call->string;
  out += "]\n";

  const std::string raw_text = json_write::utf8_lossy(raw);
  const Node* encrypted = member(&s, "encrypted_content");
  // The raw line would contain the ciphertext, so this branch writes the parsed value with that
  // one string replaced and returns before raw text is appended. A reasoning record without an
  // encrypted string takes the ordinary path below.
  if (c == RecordClass::Reasoning && encrypted && encrypted->is_string()) {
    const std::string n = std::to_string(encrypted->string.size());
    out += "Encrypted reasoning recorded (" + n + " bytes); ciphertext omitted.\n";
    write_compact(value, out, encrypted, "<encrypted reasoning omitted: " + n + " bytes>");
    out += "\n\n";
    return;
  }
  // Nothing is known about the shape of such a record, so the line is given as it stands, without
  // a content excerpt.
  if (c == RecordClass::Unclassified) {
    out += "Raw JSONL:\n" + raw_text + "\n\n";
    return;
  }
  if (const Node* content = member(&s, "content")) {
    out += "Content (JSON escaped):\n";
    write_compact(*content, out);
    out += '\n';
  }
  out += "Recorded JSONL:\n" + raw_text + "\n\n";
}

errors::Result<std::uint64_t> count_newlines(const fs::path& path, std::uint64_t from, std::uint64_t to) {
  // An empty or reversed range needs no file access.
  if (to <= from) return 0;
  // A descriptor of its own keeps the caller's file position untouched. transcript_page relies on
  // this, as it has already moved its descriptor to the cursor.
  files::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errors::fail(io_at("opening transcript", path, errno));
  if (::lseek(fd.get(), static_cast<off_t>(from), SEEK_SET) < 0) return errors::fail(io_at("seeking transcript", path, errno));
  char buf[kReadBuffer];
  std::uint64_t count = 0, at = from;
  while (at < to) {
    // The read is capped at the rest of the range, so newlines at or after `to` are not counted.
    ssize_t n = ::read(fd.get(), buf, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, to - at)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errors::fail(io_at("reading transcript", path, errno));
    // A file that ends before `to` is no error: the newlines found so far are returned.
    if (n == 0) break;
    count += static_cast<std::uint64_t>(std::count(buf, buf + n, '\n'));
    at += static_cast<std::uint64_t>(n);
  }
  return count;
}

errors::Result<TranscriptPage> transcript_page(const Provider& provider, const fs::path& path, std::string_view revision,
                                               std::string_view section, std::optional<std::uint64_t> cursor) {
  // The revision is checked first, and all bounds below come from this manifest, so bytes appended
  // later stay off the page.
  auto manifest = snapshot_manifest(provider, path, revision);
  if (!manifest) return errors::fail(std::move(manifest.error()));
  const auto found = std::find_if(manifest->sections.begin(), manifest->sections.end(),
                                  [&](const TranscriptSection& s) { return s.id == section; });
  if (found == manifest->sections.end()) return errors::fail(invalid_path(path, "unknown transcript section"));
  const TranscriptSection& sec = *found;
  const std::uint64_t start = cursor.value_or(sec.start_cursor);
  // The range is half open: for a section from 100 to 200, cursors 100 to 199 pass and 200 does
  // not. The section's own start passes even when the section is empty, which gives an empty page.
  if (start < sec.start_cursor || (start >= sec.end_cursor && start != sec.start_cursor))
    return errors::fail(invalid_path(path, "cursor is outside the section"));

  auto checked = validate_session_path(provider, path);
  if (!checked) return errors::fail(std::move(checked.error()));
  const fs::path& file = *checked;
  files::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errors::fail(io_at("opening transcript page", file, errno));
  // A record starts at offset 0 or right after a newline, so one byte before the cursor decides.
  // read_at reports failure as a negative errno, hence the sign change.
  if (start > 0) {
    char before = 0;
    const long long n = read_at(fd.get(), &before, 1, start - 1);
    if (n < 0) return errors::fail(io_at("validating transcript cursor", file, static_cast<int>(-n)));
    if (n == 0 || before != '\n') return errors::fail(invalid_path(path, "cursor is not on a record boundary"));
  }
  // The descriptor and the reader created below must start at the same offset, or position() would
  // not match the bytes read.
  if (::lseek(fd.get(), static_cast<off_t>(start), SEEK_SET) < 0)
    return errors::fail(io_at("seeking transcript page", file, errno));
  auto skipped = count_newlines(file, sec.start_cursor, start);
  if (!skipped) return errors::fail(std::move(skipped.error()));

  TranscriptPage page;
  page.revision = manifest->revision;
  page.section = std::string(section);
  page.cursor = start;
  page.newer_data_available = manifest->newer_data_available;
  page.source_line_start = sec.source_line_start + *skipped;
  page.source_line_end = page.source_line_start;
  page.text.reserve(kPageBytes);
  bool markers = false, more = false;
  std::uint64_t lines = 0;
  LineReader reader(fd.get(), start);
  LineParser parser;
  std::string content;
  while (reader.position() < sec.end_cursor) {
    // The byte limit is tested between lines and never before the first, so a single line larger
    // than a page still gets through and the cursor moves on.
    if (lines > 0 && page.source_bytes >= kPageBytes) {
      more = true;
      break;
    }
    // The first argument limits the read to the section, so a tail that has since been continued
    // is not read past the snapshot's end.
    const auto r = reader.read_line_limited(sec.end_cursor - reader.position(), kRecordLineMax, content);
    if (r.outcome == LineReader::Outcome::Error) return errors::fail(io_at("reading transcript page", file, r.error));
    if (r.outcome == LineReader::Outcome::Eof) break;
    const std::uint64_t line_no = page.source_line_start + lines;
    const std::uint64_t number = page.record_count + 1;
    const std::uint64_t bytes = r.line.consumed;
    bool numbered = true;
    // Each marker counts as invalid and makes the page "incomplete". It uses the record number
    // that the shared step after the chain then takes up.
    auto marker = [&](std::string_view kind, std::string_view body) {
      marker_head(page.text, number, line_no, kind);
      page.text += body;
      ++page.record_counts.invalid;
      markers = true;
    };
    if (r.line.over_max) {
      marker("omitted", "Record omitted: " + std::to_string(bytes) + " bytes exceeds the 8 MiB limit.\n\n");
    } else if (line_no == 1 && bytes > kMetaLineMax) {
      marker("omitted", "Session metadata omitted: " + std::to_string(bytes) + " bytes exceeds the 1 MiB limit.\n\n");
    } else if (!r.line.newline) {
      marker("partial tail", "Partial JSONL tail omitted.\n\n");
    } else if (auto parsed = parser.parse(content); !parsed) {
      marker("invalid JSON", "Reason: " + parsed.error().with_position() + "\nRaw JSONL:\n" +
                                 json_write::utf8_lossy(content) + "\n\n");
    } else if (is_lifecycle_event(*parsed)) {
      // A lifecycle event takes up a source line and its bytes but adds no text and no record
      // number.
      numbered = false;
    } else {
      const RecordClass c = classify_record(*parsed);
      count_record(page.record_counts, c);
      render_record(page.text, number, line_no, c, *parsed, content);
    }
    if (numbered) ++page.record_count;
    page.source_bytes += bytes;
    page.source_line_end = line_no;
    ++lines;
    if (reader.position() >= sec.end_cursor) break;
    if (lines >= kPageLines) {
      more = true;
      break;
    }
  }
  // The position just after the last line read, which is a record boundary and passes the cursor
  // check of the next call.
  if (more) page.next_cursor = reader.position();
  page.parse_status = markers ? "incomplete" : "complete";
  return page;
}

}  // namespace sessions::codex
