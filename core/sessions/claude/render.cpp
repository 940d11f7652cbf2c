/*
 * Turns a session file into a single text, one line at a time. Each line must pass UTF-8
 * validation, strict JSON parsing and record reading before the running state sees it; a line that
 * fails is logged and passed over. That state gathers titles, times and metadata while appending
 * rendered messages to one output string, so record order decides both the text and which value
 * wins. Message content goes block by block through a renderer that emits nothing for kinds it
 * does not know. After the last line the state is moved into the transcript.
 */
#include "core/sessions/claude/render.h"

#include <fcntl.h>

#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/files/fd.h"
#include "core/json/write.h"
#include "core/logging.h"
#include "core/sessions/claude/records.h"
#include "core/sessions/codex/line_reader.h"
#include "core/sessions/codex/records.h"
#include "core/text/concat.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace sessions::claude {

namespace fs = std::filesystem;
using json_strict::Node;

namespace {

constexpr std::string_view kTarget = "korvane_core::sessions::claude";
constexpr std::string_view kFence = "```";

// The pointer reaches into `n` and lives no longer than it. Null stands both for a missing key and
// for a value that is not a string.
const std::string* string_member(const Node& n, std::string_view key) {
  const Node* v = n.find(key);
  return v && v->is_string() ? &v->string : nullptr;
}

void append_cleaned(std::string& out, std::string_view text) { append_clean_terminal_text(out, text); }

// The `replace` handler makes dump() substitute bytes that are not UTF-8 instead of throwing.
std::string indented_json(const Node& value) {
  return json_strict::to_value(value).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A block without a string `type`, or of a kind not handled below such as an image, appends
// nothing, so a message made only of these renders blank and is not counted.
void render_block(std::string& out, const Node& block) {
  const std::string* type = block.is_object() ? string_member(block, "type") : nullptr;
  if (!type) return;
  if (*type == "text") {
    if (const std::string* t = string_member(block, "text")) {
      append_cleaned(out, *t);
      out += "\n\n";
    }
  } else if (*type == "thinking") {
    if (const std::string* t = string_member(block, "thinking")) {
      out += "### thinking\n\n";
      append_cleaned(out, *t);
      out += "\n\n";
    }
  } else if (*type == "tool_use") {
    const std::string* name = string_member(block, "name");
    out += "> tool: ";
    out += name ? *name : "tool";
    out += "\n\n";
    out += kFence;
    out += "json\n";
    const Node* input = block.find("input");
    // A tool call without `input` still gets its fenced block, holding `null`.
    append_cleaned(out, indented_json(input ? *input : Node{}));
    out += '\n';
    out += kFence;
    out += "\n\n";
  } else if (*type == "tool_result") {
    const Node* is_error = block.find("is_error");
    // Only the JSON boolean true marks an error; a string or number under `is_error` gives the
    // plain heading.
    out += is_error && is_error->type == Node::Type::Bool && is_error->boolean ? "-> result (error)\n\n" : "-> result\n\n";
    std::string body;
    if (const Node* content = block.find("content")) {
      if (content->is_string()) {
        body = content->string;
      } else if (content->is_array()) {
        bool first = true;
        for (const Node& item : content->items) {
          const std::string* t = item.is_object() ? string_member(item, "text") : nullptr;
          if (!t) continue;
          // The separator goes in only between texts that were found: the items "x", an image and
          // "y" give "x\ny", with no gap for the image.
          if (!first) body += '\n';
          body += *t;
          first = false;
        }
      }
    }
    out += kFence;
    out += '\n';
    append_cleaned(out, body);
    out += '\n';
    out += kFence;
    out += "\n\n";
  }
}

bool blank(std::string_view s) { return text::trim_white_space(s).empty(); }

std::optional<std::string> trimmed_nonblank(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::string_view t = text::trim_white_space(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The running state of one read.
struct Reader {
  // `custom` follows the last title that is not blank; the others keep the first value accepted.
  std::optional<std::string> custom, agent, first_prompt, cwd, branch, model;
  std::optional<std::int64_t> earliest, latest;
  // Counts what was written to `out`, commands and their output included, not the records read.
  std::uint64_t entries = 0;
  std::string out;

  void add_entry(std::string_view heading, const std::string& rendering) {
    out += heading;
    out += rendering;
    ++entries;
  }

  // A special user text: a caveat (hidden), a slash command or its output. False for other texts.
  bool special_user_text(std::string_view t) {
    // True means the text is dealt with, even when nothing was written, so that the caller does
    // not render it again as a message.
    if (t.starts_with("<local-command-caveat")) return true;
    if (t.starts_with("<command-name>")) {
      const std::string name(text::trim_white_space(tag_inner_text(t, "command-name").value_or("")));
      const std::string args(text::trim_white_space(tag_inner_text(t, "command-args").value_or("")));
      if (name.empty()) return true;
      out += "$ " + name;
      if (!args.empty()) out += " " + args;
      out += "\n\n";
      ++entries;
      return true;
    }
    for (std::string_view tag : {"local-command-stdout", "local-command-stderr"}) {
      if (!t.starts_with(text::concat({"<", tag, ">"}))) continue;
      auto inner = tag_inner_text(t, tag);
      if (!inner) return true;
      // Cleaning comes before trimming because a text such as " \x1b[0m " only becomes blank once
      // its escape sequence is gone. `body` is a view into `cleaned`, which must outlive it.
      const std::string cleaned = clean_terminal_text(*inner);
      const std::string_view body = text::trim_white_space(cleaned);
      if (body.empty()) return true;
      const std::vector<std::string> lines = indent_lines(body);
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
      }
      out += "\n\n";
      ++entries;
      return true;
    }
    return false;
  }

  void apply(const FullRecord& r) {
    // This comes before the times are noted, so a sidechain record cannot widen the session's time
    // span.
    if (r.is_sidechain) return;
    if (r.timestamp)
      if (auto t = codex::parse_timestamp(*r.timestamp)) {
        // On the first time seen, value_or compares it with itself, so both bounds start there.
        // Records of other types, such as system ones, count too because the type is looked at
        // later.
        earliest = std::min(earliest.value_or(*t), *t);
        latest = std::max(latest.value_or(*t), *t);
      }
    const std::string type = r.type.value_or("");
    if (type == "agent-name") {
      if (!agent) agent = trimmed_nonblank(r.agent_name);
      return;
    }
    if (type == "custom-title") {
      if (auto t = trimmed_nonblank(r.custom_title)) custom = std::move(t);
      return;
    }
    if (type != "user" && type != "assistant") return;
    // Meta records supply these as well, since they are left out only further down. An empty cwd
    // is kept as the first one, while an empty branch is passed over and a later record may fill
    // it.
    if (!cwd && r.cwd) cwd = r.cwd;
    if (!branch && r.git_branch && !r.git_branch->empty()) branch = r.git_branch;
    if (!r.message) return;
    const Node& content = r.message->content;
    if (type == "assistant") {
      if (!model && r.message->model) model = r.message->model;
      const std::string rendering = render_content(content);
      if (!blank(rendering)) add_entry("## Assistant\n\n", rendering);
      return;
    }
    // A compaction summary gives no title but is still rendered; a meta record gives neither.
    if (!r.is_meta && !r.is_compact_summary && !first_prompt) first_prompt = prompt_text(content);
    if (r.is_meta) return;
    // Array content leaves `t` empty, so it matches no tag and goes on to the block renderer.
    const std::string_view t = content.is_string() ? text::trim_white_space(content.string) : std::string_view{};
    if (special_user_text(t)) return;
    const std::string rendering = render_content(content);
    // Content without human text, such as tool results alone, gets no heading and so reads on
    // under the previous one.
    if (!blank(rendering)) add_entry(has_human_text(content) ? "## You\n\n" : "", rendering);
  }
};

}  // namespace

std::string render_content(const Node& content) {
  std::string out;
  if (content.is_string()) {
    append_cleaned(out, content.string);
    out += "\n\n";
  } else if (content.is_array()) {
    for (const Node& block : content.items) render_block(out, block);
  }
  return out;
}

std::vector<std::string> indent_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    // The result has one element more than the text has newlines, so an empty text gives one empty
    // line, not an empty vector.
    const std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    out.push_back(line.empty() ? std::string() : "  " + std::string(line));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

errors::Result<SessionTranscript> read_session(const Provider& provider, const fs::path& path) {
  auto checked = validate_session_path(provider, path);
  if (!checked) return errors::fail(std::move(checked.error()));
  const fs::path& file = *checked;
  const std::string context = "leyendo sesion " + file.string();
  files::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errors::fail(errors::io_error_errno(context, errno));

  Reader reader;
  codex::LineReader lines(fd.get());
  std::string line;
  const std::string shown = json_write::path_lossy(file);
  auto invalid = [&](const std::string& why) { logging::warn(kTarget, "sesion " + shown + " linea invalida: " + why); };
  while (true) {
    // Both limits are the largest value of their type, so neither bounds a line in practice.
    const auto r = lines.read_line_limited(std::numeric_limits<std::uint64_t>::max(),
                                           std::numeric_limits<std::size_t>::max(), line);
    if (r.outcome == codex::LineReader::Outcome::Error) return errors::fail(errors::io_error_errno(context, r.error));
    if (r.outcome == codex::LineReader::Outcome::Eof) break;
    if (r.line.newline && line.ends_with('\r')) line.pop_back();
    // Checked before the parser sees the line; a file whose last character is only half written
    // ends up here, and the lines before it still count.
    if (!text::valid_utf8(line)) {
      invalid("invalid UTF-8");
      continue;
    }
    if (blank(line)) continue;
    auto node = json_strict::parse(line);
    if (!node) {
      invalid(node.error().with_position());
      continue;
    }
    auto record = read_full_record(*node);
    if (!record) {
      invalid(record.error().with_position());
      continue;
    }
    reader.apply(*record);
  }

  SessionTranscript t;
  t.id = json_write::utf8_lossy(file.stem().native());
  t.title = choose_title(reader.custom, reader.agent, reader.first_prompt).title;
  t.cwd = reader.cwd.value_or("");
  t.branch = reader.branch;
  t.model = reader.model;
  t.created = reader.earliest.value_or(0);
  t.last_activity = reader.latest.value_or(0);
  t.message_count = reader.entries;
  const std::string_view kept = text::trim_white_space(reader.out);
  // Only the end is cut: the new size is the distance from the start of `out` to the end of
  // `kept`. "## You\n\nhi\n\n" has 12 bytes and keeps 10. `kept` points into `out`, so the size is
  // worked out before anything is moved.
  reader.out.resize(kept.empty() ? 0 : static_cast<std::size_t>(kept.data() + kept.size() - reader.out.data()));
  t.text = std::move(reader.out);
  return t;
}

}  // namespace sessions::claude
