/*
 * Runs the configurator commands end to end against a temporary configurators folder and checks
 * the replies, often down to the exact JSON text. A test writes manifests, READMEs or scripts
 * under c.root, publishes the prepared folder through a cell, and then calls commands by name
 * through c.h. The first tests control the moment of publication themselves, since commands issued
 * earlier must wait for it; the two fixtures publish in SetUp. Script tests put a stub in place of
 * PowerShell, so script bodies are shell code even though the files end in .ps1.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/configurators/guided.h"
#include "core/configurators/runner.h"
#include "desktop/commands/configurator_fixtures.h"

namespace {

namespace fs = std::filesystem;
using configurators::embedded::PreparedConfigurators;
using nlohmann::json;

// With the default of zero this only polls. It does not consume the future, so get() can still be
// called afterwards.
bool settled(std::future<app::Reply>& f, std::chrono::milliseconds within = std::chrono::milliseconds(0)) {
  return f.wait_for(within) == std::future_status::ready;
}

// Works for successes and errors alike, as both carry their JSON in the same field. The result
// type sorts its keys, so comparisons made through it ignore the order in which they were written.
json parsed(const app::Reply& r) { return json::parse(r.json); }

// ---- the preparation cell

TEST(ConfiguratorsPreparation, CommandsIssuedBeforeThePublicationAnswerAfterItWithoutHoldingAWorker) {
  test::ConfiguratorsApp c(1);  // one worker: waiting jobs must give it back
  c.apply_configurator("one", "One");
  std::vector<std::future<app::Reply>> waiting;
  for (int i = 0; i < 3; ++i) waiting.push_back(c.h.start("get_configurators"));
  waiting.push_back(c.h.start("get_configurator_readme", R"({"configuratorId":"one"})"));
  // Another command still runs on the one worker meanwhile.
  EXPECT_EQ(c.h.ok("list_tasks"), nlohmann::ordered_json::array());
  // Gives a command that wrongly answers early the time to do so; without the pause the check
  // below could pass just because nothing had run yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (auto& f : waiting) EXPECT_FALSE(settled(f));

  // The argument is the stale flag, which each waiting listing must then report.
  c.publish(true);
  for (int i = 0; i < 3; ++i) {
    const app::Reply r = waiting[i].get();
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_EQ(parsed(r)["stale"], true);
    EXPECT_EQ(parsed(r)["configurators"][0]["id"], "one");
  }
  // Folder "one" has no README, so this waiter ends in an error. Its context names the full path
  // under c.root, which shows that the command resumed with the published folder.
  EXPECT_EQ(parsed(waiting[3].get())["context"], "leer README " + (c.root / "one" / "README.md").string());
  // A late reader gets the value at once.
  EXPECT_EQ(c.h.ok("get_configurators")["stale"], true);
}

TEST(ConfiguratorsPreparation, APublishedFailureAndADroppedPublisherAnswerEveryWaiter) {
  {
    test::ConfiguratorsApp c;
    // Issued before the failure is published, while the commands in the loop below come after it.
    // Both sides must get the same error.
    auto before = c.h.start("run_configurator_detect", R"({"configuratorId":"x"})");
    const errors::CoreError failure =
        errors::ConfiguratorsExtractionFailed{.path = "/data/configurators", .cause = "disk full"};
    // The publisher is a temporary and is destroyed at the end of this statement. The commands in
    // the loop below still get the published failure, so its destruction must not replace the
    // result.
    app::ConfiguratorsPublisher(c.cell()).publish(errors::fail(failure));
    const json want = {
        {"code", "configurators_extraction_failed"}, {"path", "/data/configurators"}, {"cause", "disk full"}};
    EXPECT_EQ(parsed(before.get()), want);
    // start_triage_session is not one of the reads above but depends on the same preparation, so
    // it has to report the same failure.
    for (const char* name : {"get_configurators", "start_triage_session"}) EXPECT_EQ(c.h.error(name), want) << name;
  }
  {
    test::ConfiguratorsApp c;
    // Held in an optional so that the test can choose the moment of destruction with reset().
    std::optional<app::ConfiguratorsPublisher> publisher(std::in_place, c.cell());
    auto first = c.h.start("get_configurators");
    auto second = c.h.start("load_configurator_options", R"({"configuratorId":"x","values":{},"credentials":{}})");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(settled(first));
    publisher.reset();  // the start-up thread ended without publishing
    // No folder was ever handed over, so the path is empty and the cause is a fixed text.
    const json interrupted = {
        {"code", "configurators_extraction_failed"}, {"path", ""}, {"cause", "the folder preparation was interrupted"}};
    EXPECT_EQ(parsed(first.get()), interrupted);
    EXPECT_EQ(parsed(second.get()), interrupted);
  }
}

// ---- listing, README and images

class ConfiguratorListing : public ::testing::Test {
 protected:
  test::ConfiguratorsApp c;
  // Publishing comes before any configurator is written. That works because the commands read the
  // disk on each call, so folders added later in a test are still seen.
  void SetUp() override { c.publish(); }
};

TEST_F(ConfiguratorListing, OrderSkippedFoldersLinksAndInvalidManifests) {
  // Names in byte order: upper case first, a prefix before what it prefixes; ids are the folders.
  const std::vector<std::pair<std::string, std::string>> named = {
      {"c1", "b"}, {"c2", "beta"}, {"c3", "abc"}, {"c4", "alpha"}, {"c5", "B"}, {"c6", "ab"}, {"c7", "Alpha"}};
  for (const auto& [id, name] : named) c.apply_configurator(id, name);
  test::write_file(c.root / "c3" / "README.md", "# abc\n");
  c.apply_configurator("_lib", "library");  // "_" and "." folders are never listed nor invalid
  c.apply_configurator(".hidden", "hidden");
  fs::create_directories(c.root / "empty");  // no setup.json
  test::write_file(c.root / "plain-file", "x");
  test::TempDir elsewhere;
  // The manifest is complete and its id matches the folder name, which leaves the link itself as
  // the reason for the refusal.
  test::write_file(
      elsewhere / "linked" / "setup.json",
      R"({"id":"linked","name":"L","version":"1","targets":["a"],"steps":[{"type":"script","name":"s","script":"s.ps1"}]})");
  fs::create_directory_symlink(elsewhere / "linked", c.root / "linked");
  c.manifest("zbroken", "{not json");
  // A well-formed manifest whose id differs from its folder name is invalid, as the folder name is
  // the id.
  c.manifest(
      "mismatch",
      R"({"id":"other","name":"M","version":"1","targets":["a"],"steps":[{"type":"script","name":"s","script":"s.ps1"}]})");

  const auto listing = c.h.ok("get_configurators");
  std::vector<std::string> names;
  for (const auto& s : listing["configurators"]) names.push_back(s["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "B", "ab", "abc", "alpha", "b", "beta"}));
  const auto& abc = listing["configurators"][3];
  EXPECT_EQ(abc["has_readme"], true);
  EXPECT_EQ(listing["configurators"][0]["has_readme"], false);
  EXPECT_EQ(abc["path"], (c.root / "c3").string());

  // The folder without setup.json and the plain file appear in neither list. The three invalid
  // entries come in byte order of their folder names.
  ASSERT_EQ(listing["invalid"].size(), 3u) << listing.dump();
  EXPECT_EQ(listing["invalid"][0]["dir_name"], "linked");
  // Comparing the dumped text also fixes the key order: code, path, cause. Comparing key-sorted
  // values would not notice a change there.
  EXPECT_EQ(listing["invalid"][0]["error"].dump(),
            nlohmann::ordered_json({{"code", "manifest_invalid"},
                                    {"path", (c.root / "linked" / "setup.json").string()},
                                    {"cause", "the folder is a link to somewhere else, not a folder of its own"}})
                .dump());
  EXPECT_EQ(listing["invalid"][1]["dir_name"], "mismatch");
  EXPECT_EQ(listing["invalid"][1]["error"]["code"], "manifest_invalid");
  EXPECT_EQ(listing["invalid"][2]["dir_name"], "zbroken");
  // In a key-sorted object "cause" would come before "code", so this shows that the written order
  // survives here too.
  EXPECT_EQ(listing["invalid"][2]["error"].begin().key(), "code");
  EXPECT_EQ(listing["stale"], false);
}

TEST_F(ConfiguratorListing, SummaryAndManifestKeys) {
  c.apply_configurator("plain", "Plain", R"(["repo"])", R"(,"description":"D")");
  c.guided_configurator("guide",
                        R"(,"description":"G","context":[{"builtin":"korvane_manager_triage"}],)"
                        R"("credentials_required":true,"credentials":[{"type":"string","key":"k","label":"K"}])");
  c.manifest("detected", R"({"id":"detected","name":"Z","version":"2","targets":["a"],
      "detect":{"script":"d.ps1","label":"Found","fallback":[{"type":"text","key":"p","label":"P"}]},
      "steps":[{"type":"script","name":"run","script":"run.ps1"}]})");
  const auto listing = c.h.ok("get_configurators");
  // Capitals sort before lower case, so "guide" comes last although G precedes P in the alphabet.
  ASSERT_EQ(listing["configurators"].size(), 3u) << listing.dump();
  // By name: "Plain", "Z", "guide".
  const auto& plain = listing["configurators"][0];
  const auto& detected = listing["configurators"][1];
  const auto& guide = listing["configurators"][2];
  ASSERT_EQ(guide["id"], "guide") << listing.dump();
  // Collecting the keys in a vector checks both which keys are there and their order.
  std::vector<std::string> keys;
  for (const auto& [k, v] : plain.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "version", "targets", "has_readme", "path",
                                            "manifest"}));
  keys.clear();
  for (const auto& [k, v] : plain["manifest"].items()) keys.push_back(k);
  // No playbook, context, hidden nor credentials_required: the keys are left out.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "name", "description", "version", "targets", "detect",
                                            "inputs", "credentials", "checks", "steps"}));
  // An undeclared detect is written as null, whereas the keys named above are dropped altogether.
  // A reader of the manifest meets both forms.
  EXPECT_TRUE(plain["manifest"]["detect"].is_null());
  EXPECT_EQ(plain["manifest"]["kind"], "apply");
  EXPECT_EQ(plain["targets"], nlohmann::ordered_json::array({"repo"}));

  EXPECT_EQ(guide["manifest"]["kind"], "guided");
  EXPECT_EQ(guide["manifest"]["playbook"], "playbook.md");
  EXPECT_EQ(guide["manifest"]["context"].dump(), R"([{"builtin":"korvane_manager_triage"}])");
  EXPECT_EQ(guide["manifest"]["credentials_required"], true);
  EXPECT_EQ(guide["manifest"]["credentials"].dump(), R"([{"type":"string","key":"k","label":"K"}])");
  // The fallback input declared only type, key and label; default, pattern and placeholder are
  // filled in as null.
  EXPECT_EQ(
      detected["manifest"]["detect"].dump(),
      R"({"script":"d.ps1","label":"Found","fallback":[{"type":"text","key":"p","label":"P","default":null,"pattern":null,"placeholder":null}]})");
}

TEST(ConfiguratorListingRoot, EmptyMissingAndUnreadableRoots) {
  {
    test::ConfiguratorsApp c;
    c.publish(true);
    // An existing root with nothing in it is a success with two empty lists, not an error.
    EXPECT_EQ(c.h.ok("get_configurators").dump(), R"({"configurators":[],"invalid":[],"stale":true})");
  }
  {
    test::ConfiguratorsApp c;
    // The preparation itself succeeds here, but the folder it names does not exist. The listing
    // then reports the same error code as a failed preparation, with its own cause.
    app::ConfiguratorsPublisher(c.cell()).publish(PreparedConfigurators{c.dir / "gone", false});
    EXPECT_EQ(c.h.error("get_configurators"), json({{"code", "configurators_extraction_failed"},
                                                    {"path", (c.dir / "gone").string()},
                                                    {"cause", "the folder does not exist"}}));
  }
}

TEST_F(ConfiguratorListing, ReadmeAndItsErrors) {
  c.apply_configurator("doc", "Doc");
  test::write_file(c.root / "doc" / "README.md", "# Título\n\nTexto \"citado\".\n");
  // The text comes back unchanged, including the accents, the quotes and the final newline.
  EXPECT_EQ(c.h.ok("get_configurator_readme", R"({"configuratorId":"doc"})"), "# Título\n\nTexto \"citado\".\n");

  c.apply_configurator("bare", "Bare");
  const json missing = c.h.error("get_configurator_readme", R"({"configuratorId":"bare"})");
  EXPECT_EQ(missing["code"], "io");
  EXPECT_EQ(missing["context"], "leer README " + (c.root / "bare" / "README.md").string());
  // The byte 0xff cannot occur in UTF-8. Such a README gives an error with the same context as a
  // missing one, rather than repaired text.
  test::write_file(c.root / "bare" / "README.md", "bad \xff bytes");
  EXPECT_EQ(c.h.error("get_configurator_readme", R"({"configuratorId":"bare"})")["context"],
            "leer README " + (c.root / "bare" / "README.md").string());

  fs::remove(c.root / "bare" / "README.md");
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  // The command has to refuse it as not a regular file instead of hanging.
  ASSERT_EQ(::mkfifo((c.root / "bare" / "README.md").c_str(), 0600), 0);
  EXPECT_EQ(c.h.error("get_configurator_readme", R"({"configuratorId":"bare"})"),
            json({{"code", "io"},
                  {"context", "leer README " + (c.root / "bare" / "README.md").string()},
                  {"cause", "not a regular file"}}));

  // Ids that are really paths get the same answer as unknown ones, with the id echoed as it was
  // sent.
  for (const char* id : {"nope", "_lib", "../doc", ".", "a/b"})
    EXPECT_EQ(c.h.error("get_configurator_readme", json{{"configuratorId", id}}),
              json({{"code", "configurator_not_found"}, {"id", id}}))
        << id;
}

TEST_F(ConfiguratorListing, AssetsOnlyImagesInsideTheFolder) {
  c.apply_configurator("pics", "Pics");
  // The length is given explicitly: the signature is 8 bytes, followed by "data". The binary bytes
  // make the base64 comparison below meaningful.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "data";
  test::write_file(c.root / "pics" / "img" / "Logo.PNG", png);
  test::write_file(c.root / "pics" / "img" / "note.bmp", "bmp");
  test::TempDir outside;
  test::write_file(outside / "secret.png", "outside");
  fs::create_symlink(outside / "secret.png", c.root / "pics" / "img" / "out.png");
  fs::create_directory_symlink(outside.path(), c.root / "pics" / "away");
  // A link as such is no reason for refusal. This one ends inside the configurator's folder and is
  // served, while the two above lead outside and are refused.
  fs::create_symlink(c.root / "pics" / "img" / "Logo.PNG", c.root / "pics" / "inner.png");

  // Backslashes count as separators and a leading "./" is accepted, so the first three spellings
  // reach the same file. The upper-case extension still gives image/png.
  for (const char* rel : {"img/Logo.PNG", "img\\Logo.PNG", "./img/Logo.PNG", "inner.png"}) {
    const app::Reply asset = c.h.call("read_configurator_asset", json{{"configuratorId", "pics"}, {"relPath", rel}});
    EXPECT_TRUE(asset.ok) << rel;
    EXPECT_EQ(asset.json, R"({"mime":"image/png","base64":")" + configurators::base64_encode(png) + R"("})") << rel;
  }
  // "img/../img/Logo.PNG" would end at a valid image and is refused all the same, so ".." is
  // rejected wherever it leads. Drive prefixes, rooted paths, blank text, a missing file and a
  // directory all get the same error code, with the path echoed as sent.
  for (const char* rel : {"img/note.bmp", "../pics/img/Logo.PNG", "img/../img/Logo.PNG", "img\\..\\img\\Logo.PNG",
                          "C:img/Logo.PNG", "c:\\x.png", "\\img\\Logo.PNG", "/etc/x.png", "", "   ", "img/missing.png",
                          "img", "img/out.png", "away/secret.png"}) {
    EXPECT_EQ(c.h.error("read_configurator_asset", json{{"configuratorId", "pics"}, {"relPath", rel}}),
              json({{"code", "asset_path_invalid"}, {"path", rel}}))
        << rel;
  }
}

// ---- credentials, detect and options

class ConfiguratorScripts : public ::testing::Test {
 protected:
  // Declared before c, so it is built first and destroyed last: the stub is there for the app's
  // whole life.
  test::PowerShellStub ps_;
  test::ConfiguratorsApp c;
  void SetUp() override { c.publish(); }
  // Can be called again within a test: it writes the same manifest and replaces the script, so the
  // next detect() runs the new body.
  void detect_script(const std::string& body) {
    c.apply_configurator("det", "Det", R"(["a"])",
                         R"(,"detect":{"script":"detect/find.ps1","label":"Buscar","fallback":[]})");
    test::write_script(c.root / "det" / "detect" / "find.ps1", body);
  }
  // Returns the raw reply so that callers can compare the exact text; wrap it in parsed() when key
  // order does not matter.
  app::Reply detect() { return c.h.call("run_configurator_detect", R"({"configuratorId":"det"})"); }
};

TEST_F(ConfiguratorScripts, DetectAnswers) {
  struct Case {
    std::string body, answer;
  };
  // No output at all means no candidates, and blank lines around the JSON are ignored. The keys
  // inside values come out sorted, so z,a becomes a,z, and unknown keys such as "extra" are
  // dropped.
  const std::vector<Case> cases = {
      {"exit 0\n", "[]"},
      {"printf '\\n  \\n[]\\n\\n'\n", "[]"},
      {R"(echo '[{"label":"Uno","values":{"z":"1","a":"2"}},{"label":"Dos","values":{}}]')"
       "\n",
       R"([{"label":"Uno","values":{"a":"2","z":"1"}},{"label":"Dos","values":{}}])"},
      {R"(echo '[{"label":"L","values":{"k":"v"},"extra":[1,2]}]')"
       "\n",
       R"([{"label":"L","values":{"k":"v"}}])"},
  };
  for (const Case& k : cases) {
    detect_script(k.body);
    const app::Reply r = detect();
    EXPECT_TRUE(r.ok) << k.body << r.json;
    EXPECT_EQ(r.json, k.answer) << k.body;
  }
  // Each case must start PowerShell exactly once, so four cases give four calls.
  const std::size_t runs = ps_.calls().size();
  EXPECT_EQ(runs, cases.size());
  // The script lives in det/detect, but it runs with the configurator's own folder as its working
  // directory.
  EXPECT_EQ(ps_.calls().front().cwd, c.root / "det");

  // The value 5 is a number where a text is required, so the whole output is refused rather than
  // converted. The error names the script by its path relative to the configurator.
  detect_script(R"(echo '[{"label":"L","values":{"k":5}}]')"
                "\n");
  const json refused = parsed(detect());
  EXPECT_EQ(refused["code"], "detect_script_invalid");
  EXPECT_EQ(refused["script"], "detect/find.ps1");

  // The script writes "boom" and a newline to stderr; the reply carries the text without the
  // newline.
  detect_script("printf 'boom\\n' >&2\nexit 3\n");
  EXPECT_EQ(parsed(detect()),
            json({{"code", "script_failed"}, {"path", "detect/find.ps1"}, {"exit_code", 3}, {"stderr", "boom"}}));

  // A missing script is reported as detect_script_invalid, not script_failed, since nothing ran
  // and there is no exit code to give.
  fs::remove(c.root / "det" / "detect" / "find.ps1");
  EXPECT_EQ(
      parsed(detect()),
      json({{"code", "detect_script_invalid"}, {"script", "detect/find.ps1"}, {"cause", "the script does not exist"}}));

  c.apply_configurator("nodetect", "No");
  // Counted afresh, because the runs above are already in the stub's list.
  const std::size_t before = ps_.calls().size();
  EXPECT_EQ(c.h.call("run_configurator_detect", R"({"configuratorId":"nodetect"})").json, "[]");
  EXPECT_EQ(ps_.calls().size(), before);  // nothing started
}

TEST_F(ConfiguratorScripts, DetectTimeLimitEndsTheWholeTree) {
  // Checks the normal limit before the test replaces it with a shorter one.
  EXPECT_EQ(configurators::runner::time_limits().detect, std::chrono::seconds(60));
  const fs::path pid_file = c.dir / "grandchild.pid";
  // The shell starts sleep in the background, saves its pid and waits for it. Ending only the
  // shell would leave sleep running for 1000 seconds, which is what the check at the end detects.
  detect_script("sleep 1000 &\necho $! > '" + pid_file.string() + "'\nwait\n");
  configurators::runner::TimeLimits limits;
  limits.detect = std::chrono::seconds(1);
  configurators::runner::set_time_limits_for_tests(limits);
  const json answer = parsed(detect());
  // Drops the override as soon as the reply is in, so that later tests do not run with the
  // one-second limit.
  configurators::runner::set_time_limits_for_tests(std::nullopt);
  // A script stopped by the limit has no exit code of its own, so -1 stands in for it, and the
  // stderr field says which limit was hit.
  EXPECT_EQ(answer, json({{"code", "script_failed"},
                          {"path", "detect/find.ps1"},
                          {"exit_code", -1},
                          {"stderr", "timed out after 1 seconds"}}));
  const long grandchild = std::stol(test::read_file(pid_file));
  // The process may vanish slightly after the reply arrives, so this polls for up to 200 times 10
  // ms, about two seconds, before the check counts it as a failure.
  for (int i = 0; i < 200 && test::process_alive(grandchild); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(test::process_alive(grandchild));
}

TEST_F(ConfiguratorScripts, CredentialsOfAConfiguratorWithAndWithoutDeclarations) {
  c.apply_configurator("none", "None");
  c.apply_configurator(
      "two", "Two", R"(["a"])",
      R"(,"credentials":[{"type":"string","key":"token","label":"T"},{"type":"file","key":"cert","label":"C","name":"cert.pfx"}])");
  test::write_file(c.dir / "ok.yaml", "token: abc\nother: x\n");
  // The text stops after a comma, so it cannot be parsed as JSON.
  test::write_file(c.dir / "bad.json", "{\"token\": \"abc\",");

  EXPECT_EQ(c.h.call("inspect_configurator_credentials",
                     json{{"configuratorId", "none"}, {"path", (c.dir / "ok.yaml").string()}})
                .json,
            "[]");
  // The configurator "none" declares no credentials, yet the broken file is still an error: the
  // file is parsed even when there is nothing to look for in it.
  const json malformed = c.h.error("inspect_configurator_credentials",
                                   json{{"configuratorId", "none"}, {"path", (c.dir / "bad.json").string()}});
  EXPECT_EQ(malformed["code"], "credentials_file_invalid");
  EXPECT_EQ(malformed["path"], (c.dir / "bad.json").string());
  // The reply follows the order of the manifest's declarations and covers only those. The file's
  // extra key "other" is not mentioned, and the absent "cert" is listed as not present.
  EXPECT_EQ(c.h.call("inspect_configurator_credentials",
                     json{{"configuratorId", "two"}, {"path", (c.dir / "ok.yaml").string()}})
                .json,
            R"([{"key":"token","present":true},{"key":"cert","present":false}])");
  // The unknown id decides the answer, although the file "x.yaml" was never created either.
  EXPECT_EQ(c.h.error("inspect_configurator_credentials", json{{"configuratorId", "gone"}, {"path", "x.yaml"}}),
            json({{"code", "configurator_not_found"}, {"id", "gone"}}));

  // A FIFO, a link to an endless device and a huge file each get an answer, not a wait: the file
  // could not be read, with no position or key.
  ASSERT_EQ(::mkfifo((c.dir / "fifo.yaml").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", c.dir / "zero.yaml");
  test::write_file(c.dir / "huge.yaml", "token: abc\n");
  // Grows the file to 100 MiB, that is 104,857,600 bytes, by adding zeros. It still begins with a
  // valid token line, so the size is what sets it apart from ok.yaml.
  fs::resize_file(c.dir / "huge.yaml", std::uint64_t{100} << 20);
  for (const char* name : {"fifo.yaml", "zero.yaml", "huge.yaml"}) {
    const fs::path file = c.dir / name;
    // The path is dumped as JSON so that it is quoted and escaped just as in the reply, which is
    // compared as text, nulls included.
    EXPECT_EQ(c.h.call("inspect_configurator_credentials", json{{"configuratorId", "two"}, {"path", file.string()}}).json,
              R"({"code":"credentials_file_invalid","column":null,"key":null,"line":null,"path":)" +
                  json(file.string()).dump() + R"(,"reason":"not_found"})")
        << name;
  }
}

TEST_F(ConfiguratorScripts, AMissingPowerShellIsNamed) {
  detect_script("echo '[]'\n");
  // Takes the stub's program away after the script is in place. The expected answer depends on no
  // other powershell being on the PATH.
  fs::remove(ps_.bin() / "powershell");
  const json answer = parsed(detect());
  // Failing to start the program is an io error whose context holds the script's full path, unlike
  // the script errors above, which give the relative one.
  EXPECT_EQ(answer, json({{"code", "io"},
                          {"context", "spawn detect " + (c.root / "det" / "detect" / "find.ps1").string()},
                          {"cause", "'powershell' not found on the PATH"}}));
}

TEST_F(ConfiguratorScripts, OptionsOwnFailureIsAnAnswer) {
  c.guided_configurator("opts", R"(,"inputs":[{"type":"select","key":"a","label":"A","options_script":"o.ps1"}])");
  // The script exits normally but prints an error object. The reply is still ok, with status
  // "failed" and the script's own code and message. The line sent to stderr leaves no trace in it.
  test::write_script(c.root / "opts" / "o.ps1",
                     "echo \"value=$KRM_INPUT_PLAIN\" >&2\n"
                     R"(echo '{"error":{"code":"quota","message":"over quota"}}')"
                     "\n");
  const app::Reply failed =
      c.h.call("load_configurator_options", R"({"configuratorId":"opts","values":{"plain":"p"},"credentials":{}})");
  EXPECT_TRUE(failed.ok) << failed.json;
  EXPECT_EQ(failed.json, R"({"status":"failed","code":"quota","message":"over quota"})");

  // Replaces the script under the same configurator; the next call must run the new body and not
  // repeat the earlier outcome. The script gives no notes, and the reply adds them as an empty
  // list.
  test::write_script(c.root / "opts" / "o.ps1",
                     R"(echo '{"inputs":{"a":{"options":[{"value":"x","label":"X"}],"default":null}}}')"
                     "\n");
  EXPECT_EQ(c.h.call("load_configurator_options", R"({"configuratorId":"opts","values":{},"credentials":{}})").json,
            R"({"status":"loaded","inputs":{"a":{"options":[{"value":"x","label":"X"}],"default":null}},"notes":[]})");
  // A refused argument: "values" must be an object of texts.
  EXPECT_FALSE(
      c.h.call("load_configurator_options", R"({"configuratorId":"opts","values":{"a":1},"credentials":{}})").ok);
}

}  // namespace
