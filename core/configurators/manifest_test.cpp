/*
 * Checks the manifest reader, its JSON writer and the template renderer against exact expected
 * results. The reader tests feed small JSON texts to parse_manifest and compare either the
 * resulting model or the full error message with its line and column. The writer tests start from
 * parsed text as well, so a reader failure shows up there too, and a round trip ties both
 * directions together. A seeded mutation run then feeds damaged copies of the embedded manifests
 * to the reader. The last tests cover placeholder replacement and the escaping of values that go
 * into JSON files.
 */
#include "core/configurators/manifest.h"

#include <gtest/gtest.h>

#include <random>

#include "core/configurators/embedded.h"
#include "core/configurators/render.h"

namespace configurators {
namespace {

// Returns a fixed text when parsing succeeds, so a case that should have failed appears as an
// ordinary mismatch and error() is not called on a success.
std::string error_of(std::string_view text) {
  auto m = parse_manifest(text);
  if (m) return "no error";
  return m.error().with_position();
}

// A minimal manifest with `extra` members inserted after "version".
std::string with(std::string_view extra) {
  // The comma is added only for a non-empty `extra`, since a trailing comma would be invalid JSON.
  // The fixed part is 34 characters and the comma is the 35th, so `extra` starts at column 36.
  // With "kind":"Guided" the key takes columns 36 to 41, the colon 42 and the value starts at 43,
  // which is the column the error table expects. Changing this prefix shifts the columns in that
  // table.
  return R"({"id":"x","name":"X","version":"1")" + std::string(extra.empty() ? "" : ",") + std::string(extra) + "}";
}

TEST(ManifestRead, MinimalManifestTakesEveryDefault) {
  // These three members are enough for a valid manifest; everything checked below comes from
  // defaults.
  auto m = parse_manifest(R"({"id":"a","name":"A","version":"1.0"})");
  ASSERT_TRUE(m) << m.error().with_position();
  EXPECT_EQ(m->kind, ConfiguratorKind::Apply);
  EXPECT_EQ(m->description, "");
  EXPECT_TRUE(m->targets.empty() && m->inputs.empty() && m->credentials.empty() && m->checks.empty() &&
              m->steps.empty());
  // These are optionals, so the condition tests whether a value is present. A "hidden" that was
  // set to false would fail here too.
  EXPECT_FALSE(m->playbook || m->context || m->hidden || m->credentials_required || m->detect);
}

TEST(ManifestRead, DefaultsOfVariantsAndNullAgainstMissing) {
  // The last input puts "type" after the other members and adds an undeclared "note", so the tag
  // has to be found wherever it stands in the object.
  auto m = parse_manifest(with(R"("hidden":null,"playbook":null,"credentials_required":false,
    "inputs":[{"type":"file","key":"f","label":"F"},{"type":"folder","key":"d","label":"D","must_exist":false},
              {"type":"boolean","key":"b","label":"B"},{"key":"t","label":"T","type":"text","note":1}],
    "checks":[{"type":"command_ok","command":"c","label":"L"}],
    "steps":[{"name":"s","script":"a.ps1","type":"script"}],
    "context":[{}])"));
  ASSERT_TRUE(m) << m.error().with_position();
  // An explicit null reads like a missing member for the optional ones.
  EXPECT_FALSE(m->hidden);
  EXPECT_FALSE(m->playbook);
  // Compared with false rather than tested with EXPECT_FALSE, because an unset optional is not
  // equal to false; this proves that the written false was kept.
  EXPECT_EQ(m->credentials_required, false);
  EXPECT_TRUE(std::get<FileInput>(m->inputs[0].value).must_exist);
  EXPECT_FALSE(std::get<FolderInput>(m->inputs[1].value).must_exist);
  EXPECT_FALSE(std::get<BooleanInput>(m->inputs[2].value).default_value);
  EXPECT_EQ(std::get<TextInput>(m->inputs[3].value).key, "t");
  EXPECT_TRUE(std::get<CommandOkCheck>(m->checks[0].value).args.empty());
  const auto& step = std::get<ScriptStep>(m->steps[0].value);
  EXPECT_FALSE(step.elevated);
  EXPECT_TRUE(step.args.empty());
  EXPECT_EQ(m->steps[0].type, StepSpec::Type::Script);
  ASSERT_TRUE(m->context);
  // The empty object still produces an entry, with its three members unset.
  EXPECT_EQ(m->context->at(0), ContextSource{});
}

// The whole message is compared, position included, so a change in wording or in the point where
// reading stops fails here.
TEST(ManifestRead, MessagesWithTheirPositions) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"name":"A","version":"1"})", "missing field `id` at line 1 column 26"},
      {with(R"("kind":"Guided")"), "unknown variant `Guided`, expected `apply` or `guided` at line 1 column 43"},
      {with(R"("kind":null)"), "expected value at line 1 column 43"},
      {with(R"("kind":3)"), "expected value at line 1 column 43"},
      {with(R"("kind":[])"), "expected value at line 1 column 43"},
      {with(R"("args":null,"targets":null)"), "invalid type: null, expected a sequence at line 1 column 58"},
      {R"({"id":null,"name":"X","version":"1"})", "invalid type: null, expected a string at line 1 column 7"},
      {with(R"("description":null)"), "invalid type: null, expected a string at line 1 column 50"},
      {with(R"("inputs":null)"), "invalid type: null, expected a sequence at line 1 column 45"},
      {with(R"("hidden":"true")"), "invalid type: string \"true\", expected a boolean at line 1 column 45"},
      {with(R"("description":5)"), "invalid type: integer `5`, expected a string at line 1 column 50"},
      {R"({"id":"x","id":"x","name":"X","version":"1"})", "duplicate field `id` at line 1 column 16"},
      {with(R"("note":1,"note":1)"), "duplicate field `note` at line 1 column 52"},
      {"[1]", "invalid type: sequence, expected struct ConfiguratorManifest at line 1 column 1"},
      {"{\"id\":\"x\",\n\"name\":", "EOF while parsing a value at line 2 column 7"},
      {with(R"("steps":[{"Type":"script","name":"s","script":"a"}])"), "missing field `type` at line 1 column 85"},
      {with(R"("steps":[{"name":"s","type":"shell"}])"),
       "unknown variant `shell`, expected one of `template`, `copy`, `script` at line 1 column 64"},
      {with(R"("steps":[{"type":"copy","type":"copy"}])"), "duplicate field `type` at line 1 column 67"},
      {with(R"("steps":[{"type":5}])"), "invalid type: integer `5`, expected a string at line 1 column 53"},
      // The tag is judged before any field of its object, wherever it stands.
      {with(R"("steps":[{"name":5,"type":"nope"}])"),
       "unknown variant `nope`, expected one of `template`, `copy`, `script` at line 1 column 62"},
      {with(R"("steps":["x"])"), "invalid type: string \"x\", expected internally tagged enum StepSpec at line 1 column 45"},
      {with(R"("steps":[{"type":"copy","name":"n","target":"t","source":"s"}])"), "missing field `dest` at line 1 column 96"},
      {with(R"("steps":[{"type":"script","name":"n","script":"s","name":"m"}])"),
       "duplicate field `name` at line 1 column 93"},
      {with(R"("checks":[{"type":"exe_on_path","exe":"git"}])"), "missing field `label` at line 1 column 79"},
      {with(R"("checks":[{"type":"which","exe":"git"}])"),
       "unknown variant `which`, expected `exe_on_path` or `command_ok` at line 1 column 54"},
      {with(R"("checks":[{"type":"command_ok","command":"c","label":"l","args":"a"}])"),
       "invalid type: string \"a\", expected a sequence at line 1 column 100"},
      {with(R"("checks":[{"type":"exe_on_path","exe":"git","exe":"sh","label":"l"}])"),
       "duplicate field `exe` at line 1 column 86"},
      {with(R"("checks":[{"type":"command_ok","type":"command_ok","command":"c","label":"l"}])"),
       "duplicate field `type` at line 1 column 74"},
      {with(R"("checks":[7])"), "invalid type: integer `7`, expected internally tagged enum CheckSpec at line 1 column 46"},
      {with(R"("inputs":[{"type":"Text","key":"k","label":"l"}])"),
       "unknown variant `Text`, expected one of `text`, `file`, `folder`, `select`, `boolean` at line 1 column 54"},
      {with(R"("inputs":[{"type":"text","key":"k","label":"l","key":"k"}])"),
       "duplicate field `key` at line 1 column 89"},
      {with(R"("inputs":[{"type":"boolean","key":"k","label":"l","default":null}])"),
       "invalid type: null, expected a boolean at line 1 column 96"},
      {with(R"("inputs":[{"type":"select","key":"k","label":"l","options":[{"value":"v"}]}])"),
       "missing field `label` at line 1 column 108"},
      {with(R"("inputs":[{"type":"select","key":"k","label":"l","options":[{"value":"v","value":"w","label":"l"}]}])"),
       "duplicate field `value` at line 1 column 117"},
      {with(R"("inputs":[{"type":"select","key":"k","label":"l","options":["v"]}])"),
       "invalid type: string \"v\", expected struct SelectOption at line 1 column 96"},
      {with(R"("credentials":[{"type":"secret","key":"k","label":"l"}])"),
       "unknown variant `secret`, expected `string` or `file` at line 1 column 59"},
      {with(R"("credentials":[{"type":"file","key":"k","label":"l"}])"), "missing field `name` at line 1 column 87"},
      {with(R"("credentials":[{"type":"string","key":"k","label":"l","help":"a","help":"b"}])"),
       "duplicate field `help` at line 1 column 108"},
      {with(R"("credentials":[true])"),
       "invalid type: boolean `true`, expected internally tagged enum CredentialSpec at line 1 column 51"},
      {with(R"("detect":{"script":"d.ps1"})"), "missing field `label` at line 1 column 62"},
      {with(R"("detect":{"script":"d","label":"l","label":"m"})"), "duplicate field `label` at line 1 column 79"},
      {with(R"("detect":"d.ps1")"), "invalid type: string \"d.ps1\", expected struct DetectSpec at line 1 column 45"},
      {with(R"("context":[{"builtin":"b","note":"x"}])"),
       "unknown field `note`, expected one of `builtin`, `script`, `label` at line 1 column 69"},
      {with(R"("context":[{"script":"a","script":"b"}])"), "duplicate field `script` at line 1 column 70"},
      {with(R"("context":["a"])"), "invalid type: string \"a\", expected struct ContextSource at line 1 column 47"},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the printed text tells which one
  // failed.
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(ManifestRead, UndeclaredMembersAreSkippedOutsideContextEntries) {
  // Puts an undeclared "note" in each kind of object that tolerates one, with values of different
  // JSON types, so skipping must consume whole objects and arrays as well as scalars. There is no
  // "context" here because its entries refuse such members.
  auto m = parse_manifest(with(R"("note":1,"targets":["t"],
    "steps":[{"type":"template","name":"n","target":"t","source":"s","dest":"d","note":{}}],
    "checks":[{"type":"exe_on_path","exe":"git","label":"g","note":[]}],
    "inputs":[{"type":"select","key":"k","label":"l","note":1,"options":[{"value":"v","label":"V","note":2}]}],
    "credentials":[{"type":"string","key":"k2","label":"l","note":true}],
    "detect":{"script":"d.ps1","label":"L","note":null})"));
  ASSERT_TRUE(m) << m.error().with_position();
  // The option keeps its value and label although a skipped member follows them.
  EXPECT_EQ(std::get<SelectInput>(m->inputs[0].value).options->at(0), (SelectOption{"v", "V"}));
}

TEST(ManifestRead, KindReadsBothTags) {
  auto m = parse_manifest(with(R"("kind":"guided")"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, ConfiguratorKind::Guided);
  EXPECT_EQ(kind_from_tag("apply"), ConfiguratorKind::Apply);
  // The lookup ignores no case difference, which agrees with the reader refusing "Guided".
  EXPECT_EQ(kind_from_tag("Apply"), std::nullopt);
}

// Uses EXPECT_TRUE because the fatal ASSERT macros can only be used in functions that return void.
// Execution therefore continues after a failed parse, and the check before serialize keeps it from
// using a missing manifest; the caller then compares against an empty string.
std::string json_of(std::string_view text) {
  auto m = parse_manifest(text);
  EXPECT_TRUE(m) << m.error().with_position();
  std::string out;
  if (m) m->serialize(out);
  return out;
}

TEST(ManifestJson, OmitsUnsetMembersAndWritesNullsWhereTheWindowExpectsThem) {
  // From the minimal manifest, playbook, context, hidden and credentials_required are left out,
  // while "detect" appears as null and the lists as [].
  EXPECT_EQ(json_of(R"({"id":"a","name":"A","version":"1"})"),
            R"({"id":"a","kind":"apply","name":"A","description":"","version":"1","targets":[],"detect":null,)"
            R"("inputs":[],"credentials":[],"checks":[],"steps":[]})");
  // Members come out in the order of the struct, not of the input: "hidden" is given first here
  // but written after "playbook" and "context". The false and the empty list are set values, so
  // they are written.
  EXPECT_EQ(json_of(with(R"("hidden":false,"credentials_required":true,"context":[],"playbook":"p.md")")),
            R"({"id":"x","kind":"apply","name":"X","description":"","version":"1","targets":[],"playbook":"p.md",)"
            R"("context":[],"hidden":false,"credentials_required":true,"detect":null,"inputs":[],"credentials":[],)"
            R"("checks":[],"steps":[]})");
  // Some members are deliberately out of order, such as "label" before "script" in a context entry
  // and before "value" in an option, to show that the writer restores its own order.
  const std::string body = json_of(with(R"(
    "context":[{"builtin":"b"},{},{"label":"L","script":"s"}],
    "detect":{"script":"d","label":"D","fallback":[{"type":"folder","key":"f","label":"F"}]},
    "inputs":[{"type":"text","key":"t","label":"T"},
              {"type":"file","key":"f","label":"F","extensions":["pfx"]},
              {"type":"select","key":"s","label":"S","options_script":"o.ps1","depends_on":"p","help":"h"},
              {"type":"select","key":"s2","label":"S","options":[{"label":"L","value":"v"}],"default":"v"},
              {"type":"boolean","key":"b","label":"B"}],
    "credentials":[{"type":"string","key":"k","label":"K"},{"type":"file","key":"c","label":"C","name":"c.pfx"}],
    "checks":[{"type":"command_ok","command":"docker","label":"D"}],
    "steps":[{"type":"script","name":"n","script":"s.ps1"},{"type":"copy","name":"c","target":"t","source":"a","dest":"b"}])"));
  // Looks for fragments instead of comparing the whole body, so a failure names the object that
  // differs. Most fragments run from an opening to a closing brace and therefore also fail if an
  // extra member is written: select "s" has no "options", and "s2" has no "options_script",
  // "depends_on" or "help".
  for (std::string_view part : {
           R"("context":[{"builtin":"b"},{},{"script":"s","label":"L"}])",
           R"("detect":{"script":"d","label":"D","fallback":[{"type":"folder","key":"f","label":"F","must_exist":true,"default":null}]})",
           R"({"type":"text","key":"t","label":"T","default":null,"pattern":null,"placeholder":null})",
           R"({"type":"file","key":"f","label":"F","must_exist":true,"extensions":["pfx"],"default":null})",
           R"({"type":"select","key":"s","label":"S","default":null,"options_script":"o.ps1","depends_on":"p","help":"h"})",
           R"({"type":"select","key":"s2","label":"S","options":[{"value":"v","label":"L"}],"default":"v"})",
           R"({"type":"boolean","key":"b","label":"B","default":false})",
           R"("credentials":[{"type":"string","key":"k","label":"K"},{"type":"file","key":"c","label":"C","name":"c.pfx"}])",
           R"("checks":[{"type":"command_ok","command":"docker","args":[],"label":"D"}])",
           R"({"type":"script","name":"n","script":"s.ps1","args":[],"elevated":false,"cleanup":null})",
           R"({"type":"copy","name":"c","target":"t","source":"a","dest":"b"})",
       })
    EXPECT_NE(body.find(part), std::string::npos) << part << "\n in " << body;
}

TEST(ManifestJson, WrittenObjectReadsBackAsTheSameManifest) {
  const std::string edges[] = {
      R"({"id":"a","name":"A","version":"1"})",
      with(R"("hidden":false,"credentials_required":false,"context":[],"kind":"guided","playbook":"p")"),
      with(R"("context":[{"builtin":"b"},{}],"detect":{"script":"d","label":"l"})"),
      with(R"("inputs":[{"type":"select","key":"s","label":"S"},{"type":"text","key":"t","label":"T","pattern":"^a\\d\"$"}])"),
      with(R"("description":"ñ \"q\" \\ \n\t\u0001","targets":["a","b"],
              "steps":[{"type":"script","name":"n","script":"s","args":["{{x}}"],"elevated":true,"cleanup":"c"}])"),
  };
  for (const std::string& text : edges) {
    auto first = parse_manifest(text);
    ASSERT_TRUE(first) << text;
    std::string out;
    first->serialize(out);
    auto second = parse_manifest(out);
    // Proves that the reader accepts what the writer adds by itself, such as "detect":null or
    // "default":null for an input that had none.
    ASSERT_TRUE(second) << out;
    // Compares the models and not the texts, since the output spells out defaults that the input
    // left out.
    EXPECT_EQ(*first, *second) << out;
  }
}

TEST(SelectOptions, WritesValueFirstAndAnEmptyArray) {
  std::string out;
  write_select_options(out, {});
  EXPECT_EQ(out, "[]");
  // Starts the second case from an empty string, so its expected text does not depend on the first
  // call.
  out.clear();
  write_select_options(out, {{"a", "A"}, {"b\"", "B"}});
  // The quote inside the value b" must come out escaped, or it would end the JSON string early.
  EXPECT_EQ(out, R"([{"value":"a","label":"A"},{"value":"b\"","label":"B"}])");
}

// Mutations of the manifests of our set: the reader answers or refuses, never crashes (run under ASan).
TEST(ManifestRead, SurvivesAMutatedCorpus) {
  std::vector<std::string_view> seeds;
  for (const auto& [path, contents] : embedded::collect_files(embedded::builtin_tree()))
    if (path.ends_with("setup.json")) seeds.push_back(contents);
  // With no seeds the loops below would run zero times and the test would pass without checking
  // anything.
  ASSERT_FALSE(seeds.empty());
  // Mostly characters with a meaning in JSON: brackets, quotes, separators, the first letters of
  // true, null and false, and the backslash. They upset the structure more often than random
  // letters would.
  const std::string alphabet = "{}[]\":,0-tnfu \n\\";
  // The constant seed gives the same sequence of mutations on each run for the same manifests, so
  // a failure can be repeated.
  std::mt19937 rng(101);
  for (std::string_view seed : seeds) {
    for (int i = 0; i < 1500; ++i) {
      std::string text(seed);
      // Makes one to three edits. The emptiness check is repeated before each edit because an
      // erase can remove the last characters, and the modulo by text.size() below would then
      // divide by zero.
      for (int e = 1 + static_cast<int>(rng() % 3); e > 0 && !text.empty(); --e) {
        const std::size_t at = rng() % text.size();
        switch (rng() % 3) {
          case 0: text[at] = alphabet[rng() % alphabet.size()]; break;
          // Removes one to four bytes; erase stops at the end of the text if fewer remain. Edits
          // work on bytes, so they may also split a multi-byte character.
          case 1: text.erase(at, 1 + rng() % 4); break;
          default: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        }
      }
      auto m = parse_manifest(text);
      if (!m) {
        // A mutated text may still be valid, so both outcomes are accepted. For a refusal only the
        // line is checked, which counts from 1.
        EXPECT_GE(m.error().line, 1u);
      }
    }
  }
}

using render::render_template;

TEST(RenderTemplate, ReplacesOrReportsEveryName) {
  struct Case {
    std::string text;
    render::Values values;
    // The string is the finished text; the list holds the names that had no value.
    std::variant<std::string, std::vector<std::string>> want;
  };
  // A missing name is listed once however often it occurs: {{a}} {{b}} {{a}} gives a, b. Forms
  // that are not placeholders, such as {{ a }} with spaces, {{}} or an unclosed {{a, stay as they
  // are and are not reported. In {{{a}}} the inner pair is replaced and the outer braces remain,
  // giving {x}. Inserted values are not scanned again, so a value of {{b}} stays literal even
  // though b has one. An empty value counts as present, and names are case-sensitive.
  const Case cases[] = {
      {"Hola {{name}}", {{"name", "Ana"}}, std::string("Hola Ana")},
      {"Hola {{name}}", {}, std::vector<std::string>{"name"}},
      {"{{a}} {{b}} {{a}}", {}, std::vector<std::string>{"a", "b"}},
      {"{{ a }} {{}} {{a} {a} x{{a", {}, std::string("{{ a }} {{}} {{a} {a} x{{a")},
      {"{{{a}}}", {{"a", "x"}}, std::string("{x}")},
      {"{{a}}", {{"a", "{{b}}"}, {"b", "no"}}, std::string("{{b}}")},
      {"ñ{{a}}€", {{"a", "ü"}}, std::string("ñü€")},
      {"[{{a}}]", {{"a", ""}}, std::string("[]")},
      {"{{credentials.key}} {{app.data_dir}} {{a-b_c}}", {{"credentials.key", "1"}, {"app.data_dir", "2"}, {"a-b_c", "3"}},
       std::string("1 2 3")},
      {"{{A}}", {{"a", "x"}}, std::vector<std::string>{"A"}},
  };
  // Compares the whole variant, so a text returned where a list of names is wanted is a mismatch,
  // and the other way round.
  for (const Case& c : cases) EXPECT_EQ(render_template(c.text, c.values).value, c.want) << c.text;
}

TEST(RenderTemplate, JsonDestinationsGetEscapedValues) {
  // The extension is matched without regard to case.
  EXPECT_TRUE(render::is_json_destination("conf/app.JSON"));
  EXPECT_FALSE(render::is_json_destination("conf/app.yaml"));
  // Holds a backslash, quotes, a newline and a control character, each of which JSON requires to
  // be escaped inside a string.
  const render::Values values{{"v", "C:\\dir \"q\"\n\x01"}};
  // The values are escaped before rendering, while the template text stays untouched; its own
  // quotes are the JSON syntax around the placeholder.
  EXPECT_EQ(render_template(R"({"p":"{{v}}"})", render::json_escaped(values)).text(),
            R"({"p":"C:\\dir \"q\"\n\u0001"})");
  // The same values without json_escaped are inserted byte for byte, so the caller has to choose
  // escaping according to the destination.
  EXPECT_EQ(render_template("p: {{v}}", values).text(), "p: C:\\dir \"q\"\n\x01");
}

}  // namespace
}  // namespace configurators
