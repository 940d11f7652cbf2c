/*
 * Exercises the JSON, YAML and XML readers directly, then the operations that take a file path or
 * typed texts. Reader tests are tables run through one helper, which compares the whole map or the
 * whole rejection, position and key included. File tests build their input in a temporary
 * directory and match it against one shared list of declared credentials. Many expectations pin a
 * line and column, so editing an input text often means recounting its position.
 */
#include "core/configurators/credentials.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "tests/support/test_env.h"

namespace fs = std::filesystem;

namespace configurators::credentials {
namespace {

using R = errors::CredentialsFileReason;

}  // namespace

// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of
// Rejection itself; inside the unnamed namespace it would not be found. Positions are 1-based, so
// a printed 0:0 means that none was given.
void PrintTo(const Rejection& r, std::ostream* os) {
  *os << errors::reason_name(r.reason) << " " << r.line.value_or(0) << ":" << r.column.value_or(0) << " "
      << r.key.value_or("-");
}

namespace {

// The cases also use keys outside this set, such as b and z: their values are dropped, yet a
// repeat is still refused, without naming the key.
const Wanted kWanted{"a", "sqlHost", "pfxPassword", "token"};

// Fields left out stay unset and are compared as such, so rej(R::DuplicateKey, 1, 12) also demands
// that the reader name no key.
Rejection rej(R reason, std::optional<std::uint64_t> line = {}, std::optional<std::uint64_t> column = {},
              std::optional<std::string> key = {}) {
  return Rejection{.reason = reason, .line = line, .column = column, .key = std::move(key)};
}

struct Case {
  std::string text;
  std::variant<Flat, Rejection> want;
};

// A failed ASSERT returns from this helper, so the cases after it in the table do not run; a
// failed EXPECT lets the table go on.
void check(Read (*reader)(std::string_view, const Wanted&), const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Read got = reader(c.text, kWanted);
    if (const auto* flat = std::get_if<Flat>(&c.want)) {
      ASSERT_TRUE(got) << c.text << " refused: " << errors::reason_name(got.error().reason) << " "
                       << got.error().line.value_or(0) << ":" << got.error().column.value_or(0);
      EXPECT_EQ(*got, *flat) << c.text;
    } else {
      const Rejection& want = std::get<Rejection>(c.want);
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error(), want) << c.text << " gave " << errors::reason_name(got.error().reason) << " "
                                   << got.error().line.value_or(0) << ":" << got.error().column.value_or(0) << " "
                                   << got.error().key.value_or("-");
    }
  }
}

// A repeated key is placed at its value, not at the key: in {"b":1,"b":1} the second 1 is the 12th
// character. Nesting may reach 128 levels: the 129th bracket is refused at its own column, while
// 127 brackets inside the outer object make exactly 128 and pass.
TEST(CredentialsJson, ShapesReasonsAndPositions) {
  check(read_json, {
                       {R"({"a":"x","other":{"n":[1,{"m":null}]},"sqlHost":"db"})", Flat{{"a", "x"}, {"sqlHost", "db"}}},
                       {"{}", Flat{}},
                       {R"("text")", rej(R::NotFlat)},
                       {"[1]", rej(R::NotFlat)},
                       {R"({"a":"x",
"a":"y"})", rej(R::DuplicateKey, 2, 5, "a")},
                       {R"({"b":1,"b":1})", rej(R::DuplicateKey, 1, 12)},
                       {R"({"sqlHost":5432})", rej(R::NonStringValue, 1, 12, "sqlHost")},
                       {R"({"a":null})", rej(R::NonStringValue, 1, 6, "a")},
                       {R"({"a":"x"} {})", rej(R::Syntax, 1, 11)},
                       {R"({"a":"x",})", rej(R::Syntax, 1, 10)},
                       {std::string(129, '[') + std::string(129, ']'), rej(R::Syntax, 1, 129)},
                       {"{\"z\":" + std::string(127, '[') + std::string(127, ']') + "}", Flat{}},
                   });
}

// A plain scalar is judged by its resolved type: 1234 is refused for a wanted key, while quotes or
// the !!str tag make the same characters a text. An empty document, or a second one after the
// first, is Syntax without a position. An empty value is placed just after its colon.
TEST(CredentialsYaml, ShapesReasonsAndPositions) {
  check(read_yaml, {
                       {"a: x\nsqlHost: 'db'\nother: {n: [1, 2]}\n", Flat{{"a", "x"}, {"sqlHost", "db"}}},
                       {"a: \"1234\"\n", Flat{{"a", "1234"}}},
                       {"a: !!str 1234\n", Flat{{"a", "1234"}}},
                       {"a: |\n  line\n", Flat{{"a", "line\n"}}},
                       {"base: &v secret\na: *v\n", Flat{{"a", "secret"}}},
                       // A key that is no string skips its entry, value included.
                       {"1: [x]\ntrue: y\n~: z\na: ok\n", Flat{{"a", "ok"}}},
                       {"a: 1234\n", rej(R::NonStringValue, 1, 4, "a")},
                       {"x: 1\na: true\n", rej(R::NonStringValue, 2, 4, "a")},
                       {"a: null\n", rej(R::NonStringValue, 1, 4, "a")},
                       {"a:\n", rej(R::NonStringValue, 1, 3, "a")},
                       {"a: [x]\n", rej(R::NonStringValue, 1, 4, "a")},
                       {"a: x\na: y\n", rej(R::DuplicateKey, 2, 4, "a")},
                       {"b: x\nb: [1]\n", rej(R::DuplicateKey, 2, 4)},
                       {"", rej(R::Syntax)},
                       {"# only a comment\n", rej(R::Syntax)},
                       {"a: x\n---\na: y\n", rej(R::Syntax)},
                       {"- a\n- b\n", rej(R::NotFlat)},
                       {"just text\n", rej(R::NotFlat)},
                       {"a: [x\n", rej(R::Syntax, 2, 1)},
                       {"a: *missing\n", rej(R::Syntax, 1, 4)},
                       {"a: x\n\tb: y\n", rej(R::Syntax, 2, 1)},
                   });
}

// The 128 lists sit inside the root map, which makes 129 levels. The position is not compared
// here.
TEST(CredentialsYaml, DeepNestingAndAliasBombsAreSyntaxAtOnce) {
  std::string deep = "z: " + std::string(128, '[') + std::string(128, ']') + "\n";
  Read r = read_yaml(deep, kWanted);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().reason, R::Syntax);

  // Nine levels of ten aliases each: 10^9 nodes when expanded.
  std::string bomb = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  // For i = 1 this appends l1 as a list of ten aliases to l0. Each round multiplies the expanded
  // size by ten while the text grows by one short line, so the refusal has to come before full
  // expansion.
  for (int i = 1; i <= 9; ++i) {
    bomb += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) bomb += (j ? ", *l" : "*l") + std::to_string(i - 1);
    bomb += "]\n";
  }
  r = read_yaml(bomb, kWanted);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().reason, R::Syntax);
  // Aliases within the bound are followed.
  EXPECT_TRUE(read_yaml("l0: &l0 [x, x]\nl1: [*l0, *l0]\na: y\n", kWanted));
}

// A repeated key is placed at its element: 13 characters of root tag and 21 of the first
// credential put the second one at column 35. Text in a credential is joined across comments,
// references and CDATA sections, with its spaces kept. A document without a root is refused one
// past its end.
TEST(CredentialsXml, ShapesReasonsAndPositions) {
  const std::string root = "<credentials>";
  check(read_xml, {
                      {R"(<credentials><credential key="pfxPassword">s3cret</credential></credentials>)",
                       Flat{{"pfxPassword", "s3cret"}}},
                      {R"(<?xml version="1.0"?><credentials><credential key="a">  x  </credential></credentials>)",
                       Flat{{"a", "  x  "}}},
                      {R"(<credentials><credential key="a">one<!-- c -->two</credential></credentials>)",
                       Flat{{"a", "onetwo"}}},
                      {R"(<credentials><credential key="a">a&amp;b&#65;<![CDATA[<&>]]></credential></credentials>)",
                       Flat{{"a", "a&bA<&>"}}},
                      {R"(<credentials><credential key="a"/><credential other="1" key="token">t</credential></credentials>)",
                       Flat{{"a", ""}, {"token", "t"}}},
                      {"<credentials/>", Flat{}},
                      {"<credentials>\n  <credential>x</credential>\n</credentials>", rej(R::NotFlat, 2, 3)},
                      {R"(<credentials><credential key="a" key="b">x</credential></credentials>)", rej(R::Syntax, 1, 34)},
                      {R"(<secrets><credential key="a">x</credential></secrets>)", rej(R::NotFlat, 1, 1)},
                      {"<credentials></credentials>\n<credentials></credentials>", rej(R::NotFlat, 2, 1)},
                      {"<!-- nothing -->", rej(R::NotFlat, 1, 17)},
                      {"", rej(R::NotFlat, 1, 1)},
                      {R"(<credentials><credential key="a">x</credential>
<credential key="a">y</credential></credentials>)", rej(R::DuplicateKey, 2, 1, "a")},
                      {R"(<credentials><credential key="b"/><credential key="b"/></credentials>)", rej(R::DuplicateKey, 1, 35)},
                      {R"(<credentials><credential key="a"><b/></credential></credentials>)", rej(R::NotFlat, 1, 34)},
                      {R"(<credentials><credentials/></credentials>)", rej(R::NotFlat, 1, 14)},
                      {R"(<credentials>stray</credentials>)", rej(R::NotFlat, 1, 14)},
                      {R"(<credentials>&#32;</credentials>)", rej(R::NotFlat, 1, 14)},
                      {R"(<credentials><![CDATA[x]]></credentials>)", rej(R::NotFlat, 1, 14)},
                      {R"(<credentials><credential key="a">&bogus;</credential></credentials>)", rej(R::Syntax, 1, 34)},
                      {"<credentials><credential key=\"a\">x</credential>", rej(R::Syntax, 1, 48)},
                      {R"(<credentials><credential key="a">x</credentials>)", rej(R::Syntax, 1, 37)},
                  });
}

TEST(CredentialsXml, DocumentTypeIsRefusedBeforeItsEntitiesAreRead) {
  const std::string lol = R"(<?xml version="1.0"?>
<!DOCTYPE credentials [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
<!ENTITY ext SYSTEM "file:///etc/passwd">]>
<credentials><credential key="a">&b;&ext;</credential></credentials>)";
  EXPECT_EQ(read_xml(lol, kWanted).error(), rej(R::NotFlat, 2, 1));
}

// Offset 8 is the second line feed. Four bytes precede it on its line, but they are two
// characters, hence column 3 and not 5. Offset 3 has three characters before it, hence column 4.
TEST(CredentialsPosition, CountsLineFeedsAndCharacters) {
  const std::string text = "ab\r\nñé\nx";
  EXPECT_EQ(position_at(text, 0).column, 1u);
  const Position p = position_at(text, 8);  // after "ñé" on the second line
  EXPECT_EQ(p.line, 2u);
  EXPECT_EQ(p.column, 3u);
  EXPECT_EQ(position_at(text, 3).column, 4u);  // the carriage return is a character
}

// Inspection answers in this order, which the tests rely on when they index the result or compare
// it as a whole vector.
const std::vector<CredentialSpec> kDeclared{
    {StringCredential{.key = "sqlHost", .label = "H", .help = {}}},
    {StringCredential{.key = "token", .label = "T", .help = {}}},
    {FileCredential{.key = "cert", .label = "C", .name = "service-cert.pfx"}},
};

errors::CoreError file_invalid(const fs::path& path, R reason, std::optional<std::uint64_t> line = {},
                               std::optional<std::uint64_t> column = {}) {
  return errors::CredentialsFileInvalid{.path = path, .reason = reason, .line = line, .column = column, .key = {}};
}

// None of the four names in the loop exists as a file, so UnsupportedExtension instead of NotFound
// shows that the name is judged first. std::filesystem gives .json no extension, because it takes
// a leading dot as part of the stem.
TEST(CredentialsFile, ExtensionIsJudgedBeforeTheFileIsOpened) {
  test::TempDir dir;
  for (const char* name : {"creds.txt", "creds", ".json", "creds.\xff"}) {
    auto r = inspect_credentials(kDeclared, dir / name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), file_invalid(dir / name, R::UnsupportedExtension)) << name;
  }
  EXPECT_EQ(inspect_credentials(kDeclared, dir / "creds.json").error(), file_invalid(dir / "creds.json", R::NotFound));
  fs::create_directory(dir / "folder.json");
  EXPECT_EQ(inspect_credentials(kDeclared, dir / "folder.json").error(), file_invalid(dir / "folder.json", R::NotFound));
  test::write_file(dir / "creds.YAML", "sqlHost: db\n");
  EXPECT_TRUE(inspect_credentials(kDeclared, dir / "creds.YAML"));
}

// Files that are not plain credentials files answer at once, through both operations, as files
// that cannot be read, and leave no thread waiting in an open or a read.
TEST(CredentialsFile, FifosDevicesAndHugeFilesAreNotFoundAtOnce) {
  test::TempDir dir;
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
  // plain open would hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo.yaml").c_str(), 0600), 0);
  // The link's name has a supported extension, so the refusal must come from its target, a device
  // that supplies zero bytes without end.
  fs::create_symlink("/dev/zero", dir / "zero.yaml");
  {
    std::ofstream huge(dir / "huge.json");
    huge << "{\"sqlHost\":\"db\"}";
  }
  fs::resize_file(dir / "huge.json", std::uint64_t{100} << 20);  // sparse: nothing written
  // The YAML line takes 12 bytes with its line feed, so the filling brings the file to exactly
  // kMaxFileBytes, which is accepted. The single byte added further down turns it into NotFound.
  test::write_file(dir / "limit.yaml", "sqlHost: db\n" + std::string(kMaxFileBytes - 12, '#'));
  test::write_file(dir / "locked.json", "{}");
  fs::permissions(dir / "locked.json", fs::perms::none);
  std::vector<std::string> refused = {"fifo.yaml", "zero.yaml", "huge.json"};
  // root reads a file without permissions all the same
  if (::access((dir / "locked.json").c_str(), R_OK) != 0) refused.push_back("locked.json");
  for (const std::string& name : refused) {
    const errors::CoreError want = file_invalid(dir / name, R::NotFound);
    EXPECT_EQ(inspect_credentials(kDeclared, dir / name).error(), want) << name;
    EXPECT_EQ(resolve_credentials(kDeclared, dir / name).error(), want) << name;
  }
  auto at_limit = inspect_credentials(kDeclared, dir / "limit.yaml");
  ASSERT_TRUE(at_limit) << errors::fmt_core_error(at_limit.error());
  EXPECT_TRUE((*at_limit)[0].present);
  test::write_file(dir / "limit.yaml", test::read_file(dir / "limit.yaml") + "#");
  EXPECT_EQ(inspect_credentials(kDeclared, dir / "limit.yaml").error(), file_invalid(dir / "limit.yaml", R::NotFound));
}

TEST(CredentialsFile, ByteOrderMarkAndInvalidUtf8) {
  test::TempDir dir;
  test::write_file(dir / "c.json", "\xEF\xBB\xBF{\"sqlHost\":\n 5}");
  EXPECT_EQ(inspect_credentials(kDeclared, dir / "c.json").error(),
            (errors::CoreError(errors::CredentialsFileInvalid{
                .path = dir / "c.json", .reason = R::NonStringValue, .line = 2, .column = 2, .key = "sqlHost"})));
  test::write_file(dir / "c.yml", "\xEF\xBB\xBFsqlHost: db\ntoken: \"t\xC3\xA9\xFF\"\n");
  EXPECT_EQ(inspect_credentials(kDeclared, dir / "c.yml").error(), file_invalid(dir / "c.yml", R::NotUtf8, 2, 11));
}

// Inspection succeeds with credentials absent, while resolving fails and lists them. An empty
// token counts as absent, and the text under cert counts for nothing, since a file credential is
// looked up by its name beside the credentials file.
TEST(CredentialsFile, InspectAgainstResolve) {
  test::TempDir dir;
  test::write_file(dir / "c.json", R"({"sqlHost":"db","token":"","cert":"ignored"})");
  auto presence = inspect_credentials(kDeclared, dir / "c.json");
  ASSERT_TRUE(presence);
  EXPECT_EQ(*presence, (std::vector<CredentialPresence>{{"sqlHost", true}, {"token", false}, {"cert", false}}));
  EXPECT_EQ(resolve_credentials(kDeclared, dir / "c.json").error(),
            errors::CoreError(errors::CredentialsIncomplete{
                .path = dir / "c.json", .missing_keys = {"token"}, .missing_files = {"service-cert.pfx"}}));

  // Two spaces count as a value here: a text from a file is kept as written, unlike a typed one,
  // which is trimmed.
  test::write_file(dir / "c.json", R"({"sqlHost":"db","token":"  "})");
  test::write_file(dir / "service-cert.pfx", "pfx");
  auto resolved = resolve_credentials(kDeclared, dir / "c.json");
  ASSERT_TRUE(resolved) << errors::fmt_core_error(resolved.error());
  EXPECT_EQ(resolved->strings, (std::map<std::string, std::string>{{"sqlHost", "db"}, {"token", "  "}}));
  EXPECT_EQ(resolved->files, (std::map<std::string, fs::path>{{"cert", dir / "service-cert.pfx"}}));
}

TEST(CredentialsFile, RelativePathFindsFilesBesideIt) {
  test::TempDir dir;
  test::write_file(dir / "sub" / "c.xml", R"(<credentials><credential key="sqlHost">h</credential>
<credential key="token">t</credential></credentials>)");
  test::write_file(dir / "sub" / "service-cert.pfx", "pfx");
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  auto resolved = resolve_credentials(kDeclared, "sub/c.xml");
  // Restored before the assertions, because a failed ASSERT leaves the test at once and later
  // tests would then run in the temporary directory.
  fs::current_path(cwd);
  ASSERT_TRUE(resolved) << errors::fmt_core_error(resolved.error());
  EXPECT_EQ(resolved->files.at("cert"), dir / "sub" / "service-cert.pfx");
}

// A typed text that is blank after trimming is left out, which passes in the first call because
// required is false. Keys are matched with case, so SQLHOST is unknown, and the error does not
// repeat it. Requiring all of kDeclared reports the certificate by its file name.
TEST(TypedCredentials, TrimsRequiresAndRefusesUnknownKeys) {
  const std::vector<CredentialSpec> strings_only{kDeclared[0], kDeclared[1]};
  auto ok = resolve_typed_credentials(strings_only, {{"sqlHost", "  db \t"}, {"token", "   "}}, false);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->strings, (std::map<std::string, std::string>{{"sqlHost", "db"}}));
  EXPECT_EQ(resolve_typed_credentials(strings_only, {{"sqlHost", "db"}}, true).error(),
            errors::CoreError(errors::CredentialsIncomplete{.path = {}, .missing_keys = {"token"}, .missing_files = {}}));
  EXPECT_EQ(resolve_typed_credentials(strings_only, {{"SQLHOST", "db"}}, false).error(),
            errors::CoreError(errors::CredentialsKeyUnknown{}));
  EXPECT_EQ(resolve_typed_credentials({}, {{"a", "b"}}, false).error(), errors::CoreError(errors::CredentialsKeyUnknown{}));
  EXPECT_EQ(resolve_typed_credentials(kDeclared, {{"sqlHost", "db"}, {"token", "t"}}, true).error(),
            errors::CoreError(
                errors::CredentialsIncomplete{.path = {}, .missing_keys = {}, .missing_files = {"service-cert.pfx"}}));
}

// A list under a wanted key is refused, and the formatted message is searched because a quoted
// piece of input would show up there.
TEST(CredentialsFile, ErrorsNeverCarryAValue) {
  test::TempDir dir;
  test::write_file(dir / "c.yaml", "token: [hunter2-secret]\n");
  auto r = resolve_credentials(kDeclared, dir / "c.yaml");
  ASSERT_FALSE(r);
  EXPECT_EQ(errors::fmt_core_error(r.error()).find("hunter2"), std::string::npos);
}

// Mutations of valid documents: every reader answers or refuses, never crashes (run under ASan).
TEST(CredentialsReaders, SurviveAMutatedCorpus) {
  const std::pair<Read (*)(std::string_view, const Wanted&), std::string> seeds[] = {
      {read_json, R"({"a":"x","sqlHost":"db","o":{"n":[1,2.5,true,null,"\u00e9"]}})"},
      {read_yaml, "a: x\nsqlHost: 'db'\no: &o {n: [1, 2]}\np: *o\nq: |\n  t\n"},
      {read_xml, R"(<?xml version="1.0"?><credentials><credential key="a">x&amp;<![CDATA[y]]></credential><credential key="b"/></credentials>)"},
  };
  const std::string alphabet = "{}[]<>\"':,&;!*-#\n \t/=?xa1\\";
  // The fixed seed makes a failure repeatable. The generator runs on from one reader to the next,
  // so changing a seed document or the number of rounds also changes the later mutations.
  std::mt19937 rng(38);
  for (const auto& [reader, seed] : seeds) {
    for (int i = 0; i < 3000; ++i) {
      std::string text = seed;
      const int edits = 1 + static_cast<int>(rng() % 4);
      // An erase can empty the text, and the modulo by its size below needs at least one
      // character.
      for (int e = 0; e < edits && !text.empty(); ++e) {
        const std::size_t at = rng() % text.size();
        switch (rng() % 3) {
          case 0: text[at] = alphabet[rng() % alphabet.size()]; break;
          case 1: text.erase(at, 1 + rng() % 3); break;
          default: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        }
      }
      Read r = reader(text, kWanted);
      if (!r && r.error().line) {
        EXPECT_GE(*r.error().line, 1u);
      }
    }
  }
}

}  // namespace
}  // namespace configurators::credentials
