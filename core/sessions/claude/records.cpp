/*
 * Finds Claude transcripts on disk and turns their records into checked values and display text.
 * For the listing, a working folder and its former paths become name candidates, these select
 * project folders, and the transcripts in those folders are gathered in a fixed order. For the
 * content, the strict readers turn a parsed line into a record, and the text helpers strip
 * terminal codes, tell prompts from inserted text and pick a title. Unreadable folders count as
 * empty, whereas a malformed record is an error for the caller to handle.
 */
#include "core/paths/lexical.h"
#include "core/sessions/paths.h"
#include "core/sessions/claude/records.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include <tbb/parallel_for.h>

#include "core/json/fields.h"
#include "core/json/write.h"
#include "core/platform/dirs.h"
#include "core/sessions/codex/records.h"
#include "core/sessions/session_file.h"
#include "core/text/concat.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace sessions::claude {

namespace fs = std::filesystem;
using json_strict::Node;

namespace {

// Written out so that the locale has no say; bytes of multi-byte characters give false.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The directory's entries as (name, is a folder by the listing's type, links not followed).
template <class Fn>
void for_each_entry(const fs::path& dir, Fn&& fn) {
  // A folder that cannot be opened produces no calls, so callers see it as empty.
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    // The view points into the entry, which the next readdir may overwrite, so fn has to copy any
    // name it keeps.
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // Some file systems do not report a type, and the lstat below then settles it. Neither way
    // follows links, so a link to a folder counts as no folder.
    bool folder = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st{};
      folder = ::lstat((dir / name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    fn(name, folder);
  }
  ::closedir(d);
}

// The comparison is case-sensitive, so "x.JSONL" is not a transcript.
bool is_transcript_name(std::string_view name) { return name.ends_with(".jsonl") && !name.starts_with("agent-"); }

json_strict::Decoded<std::optional<std::string>> optional_text(const Node& n) {
  return json_strict::read_optional<std::string>(n, json_strict::read_string);
}

bool blank(std::string_view s) { return text::trim_white_space(s).empty(); }

// The `text` of a "text" block, when both are texts.
const std::string* text_block(const Node& block) {
  // The pointer returned leads into the block and stays valid only as long as that node does.
  // Anything malformed gives null, so callers simply pass over it.
  if (!block.is_object()) return nullptr;
  const Node* type = block.find("type");
  if (!type || !type->is_string() || type->string != "text") return nullptr;
  const Node* t = block.find("text");
  return t && t->is_string() ? &t->string : nullptr;
}

}  // namespace

std::optional<fs::path> projects_root(const Provider& provider) {
  if (provider.root_override()) return provider.root_override();
  if (const char* v = std::getenv("KORVANE_CLAUDE_HOME")) return fs::path(v);
  auto home = platform::dirs::user_home();
  if (!home) return std::nullopt;
  return *home / ".claude" / "projects";
}

// The mapping loses information: "/a/b" and "/a-b" both give "-a-b". A name can therefore be
// compared with others but not turned back into a path.
std::string project_folder_name(std::string_view path_text) {
  std::string out;
  std::size_t i = 0;
  while (i < path_text.size()) {
    const char c = path_text[i];
    if (is_ascii_alnum(c)) {
      out += c;
      ++i;
      continue;
    }
    text::next_code_point(path_text, i);  // one '-' per character, however many bytes it takes
    out += '-';
  }
  return out;
}

// Each remap is tried against the folder, in order, and adds at most one former path. Duplicates
// are not removed, which does no harm since matching stops at the first hit.
std::vector<Candidate> folder_name_candidates(const fs::path& folder, const std::vector<PathRemap>& remaps) {
  std::vector<fs::path> paths;
  // A folder that is not valid UTF-8 gives no candidate of its own, though a remap may still add
  // one.
  if (text::valid_utf8(folder.native())) paths.push_back(folder);
  for (const PathRemap& remap : remaps) {
    // The folder is the remap's target or lies below it, so the rest of the path is put onto the
    // old place. With from "/old/app" and to "/w/app", the folder "/w/app/src" leaves "src" and
    // gives "/old/app/src".
    if (auto rest = sessions::relative_components(remap.to, folder)) {
      fs::path p = remap.from;
      for (const std::string& c : *rest) p /= c;
      paths.push_back(std::move(p));
    } else if (sessions::path_is_within(folder, remap.to)) {
      // The reverse case: the target lies inside the folder. For the folder "/w" and the same
      // remap, "/old/app" is added, so the sessions of the moved subfolder are still found.
      paths.push_back(remap.from);
    }
  }
  std::vector<Candidate> out;
  out.reserve(paths.size());
  for (const fs::path& p : paths) {
    // Ending separators must go, or "/w/app/" would give "-w-app-" and miss the folder "-w-app".
    // The root "/" shrinks to an empty text, so its name is empty and its prefix "-", which fits
    // the name of any absolute POSIX path.
    std::string text = json_write::path_lossy(p);
    while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    std::string name = project_folder_name(text);
    out.emplace_back(name, name + "-");
  }
  return out;
}

// The '-' at the end of the prefix marks a component border: "-w-app" accepts "-w-app-src" but not
// "-w-app2". A sibling such as "/w/app-old" is accepted as well, since its name looks like that of
// a subfolder.
bool matches_candidate(std::string_view project_folder, const std::vector<Candidate>& candidates) {
  for (const Candidate& c : candidates)
    if (project_folder == c.first || project_folder.starts_with(c.second)) return true;
  return false;
}

std::vector<ProjectFolder> project_folders(const Provider& provider) {
  std::vector<ProjectFolder> out;
  const auto root = projects_root(provider);
  if (!root) return out;
  // The path is built from the raw name, so it still opens the folder when the lossy name differs
  // from it.
  for_each_entry(*root, [&](std::string_view name, bool is_folder) {
    if (is_folder) out.push_back(ProjectFolder{.name = json_write::utf8_lossy(name), .path = *root / name});
  });
  return out;
}

std::vector<fs::path> transcript_files(const std::vector<ProjectFolder>& projects, const std::optional<fs::path>& folder,
                                       const std::vector<PathRemap>& remaps) {
  std::vector<Candidate> candidates;
  // Worked out once before the parallel part, which only reads it.
  if (folder) candidates = folder_name_candidates(*folder, remaps);
  // The folders are listed side by side; the files keep the folders' order.
  std::vector<std::vector<fs::path>> each(projects.size());
  // Each task writes to its own slot of `each`, so no lock is needed and the order does not depend
  // on which task ends first.
  tbb::parallel_for(std::size_t{0}, projects.size(), [&](std::size_t i) {
    const ProjectFolder& project = projects[i];
    if (folder && !matches_candidate(project.name, candidates)) return;
    // The entry type is ignored here, so a folder named "dir.jsonl" is returned too and callers
    // must cope with it.
    for_each_entry(project.path, [&](std::string_view name, bool) {
      if (is_transcript_name(name)) each[i].push_back(project.path / name);
    });
  });
  std::size_t total = 0;
  for (const auto& files : each) total += files.size();
  std::vector<fs::path> out;
  out.reserve(total);
  for (auto& files : each) std::move(files.begin(), files.end(), std::back_inserter(out));
  return out;
}

std::vector<fs::path> transcript_files(const Provider& provider, const std::optional<fs::path>& folder,
                                       const std::vector<PathRemap>& remaps) {
  return transcript_files(project_folders(provider), folder, remaps);
}

errors::Result<fs::path> validate_session_path(const Provider& provider, const fs::path& path) {
  return canonical_session_file("claude", path, projects_root(provider), "file is outside the provider root");
}

// The field table binds each key to a member of m. Absent keys leave the defaults in place, and on
// an error the partly filled m is dropped.
json_strict::Decoded<MessageEnvelope> read_message(const Node& node) {
  MessageEnvelope m;
  const json_strict::Field fields[] = {
      json_strict::field("model", false, m.model, optional_text),
      json_strict::field("content", false, m.content, [](const Node& n) { return json_strict::Decoded<Node>(n); }),
  };
  if (auto r = json_strict::read_record(node, "struct MessageEnvelope", fields); !r) return std::unexpected(r.error());
  return m;
}

json_strict::Decoded<FullRecord> read_full_record(const Node& node) {
  FullRecord r;
  // Despite the name, false comes from the member's default when the key is absent; a null or a
  // text is an error.
  auto bool_or_false = [](const Node& n) { return json_strict::read_bool(n); };
  const json_strict::Field fields[] = {
      json_strict::field("type", false, r.type, optional_text),
      json_strict::field("message", false, r.message,
                         [](const Node& n) { return json_strict::read_optional<MessageEnvelope>(n, read_message); }),
      json_strict::field("isMeta", false, r.is_meta, bool_or_false),
      json_strict::field("isSidechain", false, r.is_sidechain, bool_or_false),
      json_strict::field("isCompactSummary", false, r.is_compact_summary,
                         [](const Node& n) { return json_strict::Decoded<bool>(n.type == Node::Type::Bool && n.boolean); }),
      json_strict::field("timestamp", false, r.timestamp, optional_text),
      json_strict::field("gitBranch", false, r.git_branch, optional_text),
      json_strict::field("cwd", false, r.cwd, optional_text),
      json_strict::field("customTitle", false, r.custom_title, optional_text),
      json_strict::field("agentName", false, r.agent_name, optional_text),
  };
  if (auto ok = json_strict::read_record(node, "struct FullRecord", fields); !ok) return std::unexpected(ok.error());
  return r;
}

// Cleaning only removes bytes, so the input size is enough room for the result.
std::string clean_terminal_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  append_clean_terminal_text(out, s);
  return out;
}

// Scans byte by byte, each branch moving i forward so that the loop ends. Bytes from 0x80 up are
// kept, which lets UTF-8 text through whole, and so is 0x7f. Text already in out is left as it is.
void append_clean_terminal_text(std::string& out, std::string_view s) {
  constexpr char kEsc = '\x1b';
  // The cast matters where char is signed: without it, bytes from 0x80 up would be negative and
  // dropped as control characters.
  const auto kept = [](char c) { return c == '\t' || c == '\n' || static_cast<unsigned char>(c) >= 0x20; };
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c != kEsc) {
      // Kept characters are copied a run at a time; other control characters are dropped.
      std::size_t run = i;
      while (run < s.size() && kept(s[run])) ++run;
      if (run > i) {
        out.append(s.data() + i, run - i);
        i = run;
      } else {
        ++i;
      }
      continue;
    }
    if (i + 1 >= s.size()) break;  // a lone ESC at the end
    const auto next = static_cast<unsigned char>(s[i + 1]);
    if (next == '[') {
      // Parameters run until a byte from 0x40 to 0x7e. In "\x1b[1;31mword" the scan starts at '1',
      // stops at 'm', and the step below moves on to "word". Without such a byte the rest of the
      // text is dropped.
      i += 2;
      while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7e)) ++i;
      if (i < s.size()) ++i;
    } else if (next == ']') {
      i += 2;
      // A title or link command runs to BEL or ESC; if neither comes, the rest of the text belongs
      // to it and is dropped.
      while (i < s.size()) {
        if (s[i] == '\x07') {
          ++i;
          break;
        }
        if (s[i] == kEsc) {
          // ESC '\' closes the command; ESC and anything else ends it, that character read anew.
          i += (i + 1 < s.size() && s[i + 1] == '\\') ? 2 : 1;
          break;
        }
        ++i;
      }
    } else if (next >= 0x40 && next <= 0x5f) {
      // A two-byte sequence: "\x1bD" disappears whole.
      i += 2;
    } else {
      // Drops just the ESC and lets the next round judge the byte after it, so "\x1b7b" leaves
      // "7b".
      ++i;
    }
  }
}

// Cleaning comes first so that bytes of control sequences neither count towards n nor get cut in
// the middle.
std::string cut_text(std::string_view text, std::size_t n) { return collapse_and_cut(clean_terminal_text(text), n, ""); }

bool is_editor_note(std::string_view text) {
  const std::string_view t = text::trim_white_space(text);
  if (!t.starts_with("<ide_")) return false;
  const std::size_t end = t.find('>');
  if (end == std::string_view::npos) return false;
  // For "<ide_selection>" end is 14, so the 13 characters after '<' make the tag "ide_selection".
  const std::string_view tag = t.substr(1, end - 1);
  // A tag with attributes, digits or capitals is taken as ordinary text, not as a note.
  if (!std::all_of(tag.begin(), tag.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; })) return false;
  const std::string close = text::concat({"</", tag, ">"});
  return t.size() >= end + 1 + close.size() && t.ends_with(close);
}

std::optional<std::string> prompt_text(const Node& content) {
  std::optional<std::string> text;
  if (content.is_string()) {
    text = content.string;
  } else if (content.is_array()) {
    // Both lists point into content, so nothing is copied until the texts are joined.
    std::vector<const std::string*> blocks, typed;
    for (const Node& block : content.items)
      if (const std::string* t = text_block(block)) {
        blocks.push_back(t);
        if (!is_editor_note(*t)) typed.push_back(t);
      }
    // Notes beside typed text are the editor's: the prompt is what was typed.
    const auto& kept = typed.empty() ? blocks : typed;
    for (const std::string* t : kept) {
      if (text) {
        *text += '\n';
        *text += *t;
      } else {
        text = *t;
      }
    }
  }
  // Judged on the joined text, so its beginning decides. When the blocks are nothing but notes,
  // the text starts with '<' and there is no prompt.
  if (!text || !is_prompt(*text)) return std::nullopt;
  return text;
}

bool is_prompt(std::string_view text) {
  // The emptiness test has to come before front(), which is undefined on an empty view.
  const std::string_view trimmed = text::trim_white_space(text);
  // The agent writes "[Request interrupted by user]" (and "... for tool use]") as a user text when
  // the person presses Escape.
  return !trimmed.empty() && trimmed.front() != '<' && !trimmed.starts_with("[Request interrupted by user");
}

// Looser than prompt_text: a tagged text such as "<command-name>" counts here although it is no
// prompt.
bool has_human_text(const Node& content) {
  if (content.is_string()) return !blank(content.string);
  if (!content.is_array()) return false;
  for (const Node& block : content.items)
    if (const std::string* t = text_block(block); t && !blank(*t)) return true;
  return false;
}

// The tag must be written exactly, without attributes. The closing tag is sought from the end of
// the opening one, so in "</a><a> x </a>" the first "</a>" is passed over and " x " is returned
// untrimmed.
std::optional<std::string> tag_inner_text(std::string_view text, std::string_view tag) {
  const std::string open = text::concat({"<", tag, ">"});
  const std::string close = text::concat({"</", tag, ">"});
  const std::size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t inner = start + open.size();
  const std::size_t end = text.find(close, inner);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(inner, end - inner));
}

// Presence decides, not content: an empty custom title still wins over the agent name. Only the
// prompt is cleaned and cut to 80 characters; the other two are used as they are.
Title choose_title(const std::optional<std::string>& custom, const std::optional<std::string>& agent,
                   const std::optional<std::string>& first_prompt) {
  if (custom) return {*custom, "custom"};
  if (agent) return {*agent, "agent_name"};
  if (first_prompt) return {cut_text(*first_prompt, 80), "first_prompt"};
  return {"untitled", "untitled"};
}

}  // namespace sessions::claude
