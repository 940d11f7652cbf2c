#include "core/configurators/options.h"

#include <algorithm>
#include <set>

#include "core/configurators/apply.h"
#include "core/configurators/credentials.h"
#include "core/configurators/detect.h"
#include "core/configurators/open.h"
#include "core/configurators/runner.h"
#include "core/json/fields.h"
#include "core/json/write.h"
#include "core/logging.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace configurators {

void RawList::serialize(std::string& out) const {
  out += "{\"options\":";
  write_select_options(out, options);
  out += ",\"default\":";
  if (default_value)
    json_write::append_string_lossy(out, *default_value);
  else
    out += "null";
  out += '}';
}

}  // namespace configurators

namespace configurators::options {

namespace fs = std::filesystem;
namespace js = json_strict;

namespace {

constexpr std::string_view kTarget = "korvane_core::configurators::options";

// ---- the answer line ----

struct RawInput {
  std::optional<std::vector<SelectOption>> options;
  std::optional<std::map<std::string, RawList>> by;
  std::optional<std::string> default_value;
};
struct RawFailure {
  std::string code, message;
};
struct RawAnswer {
  std::optional<std::map<std::string, RawInput>> inputs;
  std::optional<std::string> note;
  std::optional<RawFailure> error;
};

// A record as an object, or as an array of all its members in order.
js::Decoded<void> record(const js::Node& n, std::string_view what, std::span<const js::Field> fields) {
  if (n.is_array() && n.items.size() != fields.size())
    return std::unexpected(js::invalid_length(n, n.items.size(), what));
  return js::read_record(n, what, fields, {.allow_array_form = true});
}

// An object of records; a key given twice keeps its later value.
template <class T, class Read>
js::Decoded<std::map<std::string, T>> read_map(const js::Node& n, Read read) {
  if (!n.is_object()) return std::unexpected(js::invalid_type(n, "a map"));
  std::map<std::string, T> out;
  for (const auto& [key, value] : n.members) {
    auto v = read(value);
    if (!v) return std::unexpected(std::move(v.error()));
    out[key] = std::move(*v);
  }
  return out;
}

template <class T, class Read>
auto optional_of(Read read) {
  return [read](const js::Node& n) { return js::read_optional<T>(n, read); };
}

js::Decoded<SelectOption> read_option(const js::Node& n) {
  SelectOption o;
  const js::Field fields[] = {js::field("value", true, o.value, js::read_string),
                              js::field("label", true, o.label, js::read_string)};
  if (auto r = record(n, "struct SelectOption", fields); !r) return std::unexpected(std::move(r.error()));
  return o;
}

js::Decoded<std::vector<SelectOption>> read_options(const js::Node& n) {
  return js::read_array<SelectOption>(n, read_option);
}

js::Decoded<RawList> read_list(const js::Node& n) {
  RawList l;
  const js::Field fields[] = {js::field("options", true, l.options, read_options),
                              js::field("default", false, l.default_value, optional_of<std::string>(js::read_string))};
  if (auto r = record(n, "struct RawList", fields); !r) return std::unexpected(std::move(r.error()));
  return l;
}

js::Decoded<RawInput> read_input(const js::Node& n) {
  RawInput in;
  auto by = [](const js::Node& v) { return read_map<RawList>(v, read_list); };
  const js::Field fields[] = {
      js::field("options", false, in.options, optional_of<std::vector<SelectOption>>(read_options)),
      js::field("by", false, in.by, optional_of<std::map<std::string, RawList>>(by)),
      js::field("default", false, in.default_value, optional_of<std::string>(js::read_string))};
  if (auto r = record(n, "struct RawInput", fields); !r) return std::unexpected(std::move(r.error()));
  return in;
}

js::Decoded<RawFailure> read_failure(const js::Node& n) {
  RawFailure f;
  const js::Field fields[] = {js::field("code", true, f.code, js::read_string),
                              js::field("message", true, f.message, js::read_string)};
  if (auto r = record(n, "struct RawFailure", fields); !r) return std::unexpected(std::move(r.error()));
  return f;
}

std::optional<RawAnswer> read_answer(std::string_view line) {
  auto node = js::parse(line);
  if (!node) return std::nullopt;
  RawAnswer a;
  auto inputs = [](const js::Node& v) { return read_map<RawInput>(v, read_input); };
  const js::Field fields[] = {
      js::field("inputs", false, a.inputs, optional_of<std::map<std::string, RawInput>>(inputs)),
      js::field("note", false, a.note, optional_of<std::string>(js::read_string)),
      js::field("error", false, a.error, optional_of<RawFailure>(read_failure))};
  if (!record(*node, "struct RawAnswer", fields)) return std::nullopt;
  return a;
}

// The last line that is not blank, or the reason there is none.
std::expected<std::string, std::string> answer_line(std::string_view out) {
  std::size_t end = out.size();
  for (;;) {
    const std::size_t start = end == 0 ? std::string_view::npos : out.rfind('\n', end - 1);
    const std::size_t from = start == std::string_view::npos ? 0 : start + 1;
    const std::string_view raw = out.substr(from, end - from);
    if (!text::valid_utf8(raw)) return std::unexpected("its last line is not valid UTF-8");
    std::string_view line = text::trim_white_space(raw);
    while (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    if (!line.empty()) return std::string(line);
    if (from == 0) return std::unexpected("printed nothing");
    end = from - 1;
  }
}

bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::int32_t c = text::next_code_point(s, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

struct Member {
  std::string key;
  std::optional<std::string> depends_on;
};
struct Group {
  std::string script;
  std::vector<Member> members;
};

std::string quoted_key(std::string_view key) { return "'" + std::string(key) + "'"; }

}  // namespace

std::expected<RawList, std::string> check_list(std::string_view key, const std::vector<SelectOption>& options,
                                               const std::optional<std::string>& default_value,
                                               const std::vector<redact::NamedSecret>& needles) {
  const std::string prefix = "the input " + quoted_key(key);
  if (options.empty()) return std::unexpected(prefix + " has an empty list");
  RawList out;
  std::set<std::string> seen;
  for (const SelectOption& o : options) {
    if (o.value.empty()) return std::unexpected(prefix + " has an option with an empty value");
    if (!seen.insert(o.value).second) return std::unexpected(prefix + " repeats a value");
    if (has_control(o.value)) return std::unexpected(prefix + " has a control character in a value");
    if (auto r = redact::reject_masked_value(needles, o.value, prefix); !r) return std::unexpected(r.error());
    out.options.push_back(SelectOption{o.value, redact::redact(needles, o.label)});
  }
  if (default_value)
    if (auto r = redact::reject_masked_value(needles, *default_value, prefix); !r) return std::unexpected(r.error());
  out.default_value = default_value;
  return out;
}

std::string outcome_json(const OptionsOutcome& outcome) {
  std::string out;
  if (const auto* f = std::get_if<Failed>(&outcome)) {
    out = "{\"status\":\"failed\",\"code\":";
    json_write::append_string_lossy(out, f->code);
    out += ",\"message\":";
    json_write::append_string_lossy(out, f->message);
    out += '}';
    return out;
  }
  const Loaded& l = std::get<Loaded>(outcome);
  out = "{\"status\":\"loaded\",\"inputs\":{";
  bool first = true;
  for (const auto& [key, input] : l.inputs) {
    if (!first) out += ',';
    first = false;
    json_write::append_string_lossy(out, key);
    out += ':';
    if (const auto* list = std::get_if<RawList>(&input.value)) {
      list->serialize(out);
      continue;
    }
    out += "{\"by\":{";
    bool first_value = true;
    for (const auto& [value, list] : std::get<1>(input.value)) {
      if (!first_value) out += ',';
      first_value = false;
      json_write::append_string_lossy(out, value);
      out += ':';
      list.serialize(out);
    }
    out += "}}";
  }
  out += "},\"notes\":[";
  for (std::size_t i = 0; i < l.notes.size(); ++i) {
    if (i) out += ',';
    json_write::append_string_lossy(out, l.notes[i]);
  }
  out += "]}";
  return out;
}

errors::Result<OptionsOutcome> run_options_script(const ConfiguratorManifest& manifest, const fs::path& folder,
                                                  const std::map<std::string, std::string>& values,
                                                  const std::map<std::string, std::string>& typed) {
  if (manifest.kind != ConfiguratorKind::Guided)
    return errors::fail(errors::ConfiguratorKindMismatch{.id = manifest.id, .expected = "guided", .actual = "apply"});
  auto creds =
      credentials::resolve_typed_credentials(manifest.credentials, typed, manifest.credentials_required.value_or(true));
  if (!creds) return errors::fail(std::move(creds.error()));
  const apply::EnvMap env = apply::script_env(values, {}, *creds);
  const std::vector<redact::NamedSecret> needles = redact::secret_needles(creds->strings);

  std::vector<Group> groups;
  for (const InputSpec& declared : manifest.inputs) {
    const auto* select = std::get_if<SelectInput>(&declared.value);
    if (!select || !select->options_script) continue;
    auto g = std::find_if(groups.begin(), groups.end(),
                          [&](const Group& g) { return same_relative_path(g.script, *select->options_script); });
    if (g == groups.end()) g = groups.insert(groups.end(), Group{*select->options_script, {}});
    g->members.push_back(Member{select->key, select->depends_on});
  }

  Loaded loaded;
  const std::uint64_t limit = runner::time_limits().options.count();
  for (const Group& group : groups) {
    auto ran = detect::run_script_in_job(folder, join_relative(folder, group.script), "options", env, "KRM_", limit);
    if (!ran)
      return errors::fail(errors::OptionsScriptFailed{
          .id = manifest.id, .script = group.script, .cause = "could not run: " + errors::fmt_core_error(ran.error())});

    // Judges the answer; a reason text ends the call.
    auto judge = [&]() -> std::expected<std::optional<Failed>, std::string> {
      if (!ran->exit_code) return std::unexpected("timed out after " + std::to_string(limit) + " seconds");
      if (*ran->exit_code != 0) return std::unexpected("exited with code " + std::to_string(*ran->exit_code));
      if (ran->truncated) return std::unexpected("its last line is not the expected JSON");
      auto line = answer_line(ran->out);
      if (!line) return std::unexpected(line.error());
      auto answer = read_answer(*line);
      if (!answer) return std::unexpected("its last line is not the expected JSON");
      if (answer->inputs && answer->error) return std::unexpected("its answer has both 'inputs' and 'error'");
      if (!answer->inputs && !answer->error) return std::unexpected("its answer has neither 'inputs' nor 'error'");
      if (answer->error) {
        if (text::trim_white_space(answer->error->code).empty() || text::trim_white_space(answer->error->message).empty())
          return std::unexpected("its error has an empty code or message");
        if (!redact::reject_masked_value(needles, answer->error->code, "its error code"))
          return std::unexpected("its error code holds a value the redactor masks");
        return Failed{answer->error->code, redact::redact(needles, answer->error->message)};
      }
      std::map<std::string, LoadedInput> mine;
      for (const Member& m : group.members) {
        auto in = answer->inputs->find(m.key);
        if (in == answer->inputs->end()) return std::unexpected("its answer lacks the input " + quoted_key(m.key));
        if (!m.depends_on) {
          if (!in->second.options) return std::unexpected("the input " + quoted_key(m.key) + " has no options");
          auto list = check_list(m.key, *in->second.options, in->second.default_value, needles);
          if (!list) return std::unexpected(list.error());
          mine[m.key] = LoadedInput{std::move(*list)};
          continue;
        }
        const std::string& parent = *m.depends_on;
        if (!in->second.by)
          return std::unexpected("the input " + quoted_key(m.key) + " has no 'by' lists for " + quoted_key(parent));
        auto p = mine.find(parent);
        if (p == mine.end())
          return std::unexpected("the input " + quoted_key(m.key) + " depends on " + quoted_key(parent) +
                                 ", which has no lists");
        std::set<std::string> parent_values;
        auto add_values = [&](const RawList& l) {
          for (const SelectOption& o : l.options) parent_values.insert(o.value);
        };
        if (const auto* l = std::get_if<RawList>(&p->second.value))
          add_values(*l);
        else
          for (const auto& [v, l] : std::get<1>(p->second.value)) add_values(l);
        std::map<std::string, RawList> by;
        for (const std::string& v : parent_values) {
          auto entry = in->second.by->find(v);
          if (entry == in->second.by->end())
            return std::unexpected("the input " + quoted_key(m.key) + " has no list for an option of " +
                                   quoted_key(parent));
          auto list = check_list(m.key, entry->second.options, entry->second.default_value, needles);
          if (!list) return std::unexpected(list.error());
          by[v] = std::move(*list);
        }
        mine[m.key] = LoadedInput{std::move(by)};
      }
      if (answer->note) {
        std::string note = redact::redact(needles, text::trim_white_space(*answer->note));
        if (!text::trim_white_space(note).empty()) loaded.notes.push_back(std::move(note));
      }
      for (auto& [key, input] : mine) loaded.inputs[key] = std::move(input);
      return std::optional<Failed>{};
    };

    auto judged = judge();
    if (!judged) {
      std::string err = redact::redact(needles, text::trim_white_space(text::utf8_lossy(ran->err)));
      err = std::string(text::first_chars(err, 2000));
      logging::warn(kTarget, "options script '" + group.script + "' of " + manifest.id + " failed: " + judged.error() +
                                 "; stderr: " + err);
      return errors::fail(
          errors::OptionsScriptFailed{.id = manifest.id, .script = group.script, .cause = std::move(judged.error())});
    }
    if (*judged) return OptionsOutcome{std::move(**judged)};
  }
  return OptionsOutcome{std::move(loaded)};
}

}  // namespace configurators::options
