// The TortoiseGit settings and status commands through the real command table, with a temporary
// registry store, data folder and Windows folder, and a recording stub as TortoiseGitProc.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/platform/display.h"
#include "core/platform/registry.h"
#include "core/state/storage.h"
#include "core/tortoisegit_settings/catalog.h"
#include "core/tortoisegit_settings/palette.h"
#include "core/tortoisegit_settings/profile_file.h"
#include "core/tortoisegit_settings/registry.h"
#include "core/tortoisegit_settings/settings.h"
#include "desktop/host/command_test_harness.h"
#include "desktop/startup/boot/tortoisegit_settings_state.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
namespace tgs = tortoisegit_settings;
using nlohmann::json;
using reg::Root;

// Appends each of its arguments on a line of its own to a log beside the script.
constexpr const char* kStub = "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$0.log\"\n";

// Builds the four bytes with the lowest first, as the registry stores a dword: 8 becomes 08 00 00
// 00, and 0x377734 becomes 34 77 37 00.
reg::Value dword(std::uint32_t v) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return {reg::kDword, b};
}

// Gives each test its own registry store, data folder and Windows folder through environment
// variables. The members are set up before the constructor body runs, so the state file written
// there already lands in the temporary folder.
class TortoiseGitCommands : public ::testing::Test {
 protected:
  TortoiseGitCommands() {
    fs::create_directories(d / "tg" / "bin");
    test::write_file(proc(), kStub);
    fs::permissions(proc(), fs::perms::owner_all);
    set_configured(proc().string());
    // Fixed to off so that the result does not depend on the desktop the tests run on.
    platform::display::set_high_contrast_for_tests(false);
  }
  // These hooks are global to the process, so one left set would reach into the next test.
  ~TortoiseGitCommands() override {
    reg::clear_write_faults_for_tests();
    reg::set_write_observer_for_tests({});
    platform::display::set_high_contrast_for_tests(std::nullopt);
  }

  // Must stay the first member: the variables below are built from its path, and it is removed
  // only after they are restored.
  test::TempDir d;
  test::ScopedEnv local_{"LOCALAPPDATA", (d / "local").c_str()};
  test::ScopedEnv reg_{"KORVANE_REGISTRY_DIR", (d / "reg").c_str()};
  test::ScopedEnv win_{"SystemRoot", (d / "win").c_str()};
  test::ScopedEnv path_{"PATH", "/usr/bin:/bin"};

  fs::path proc() const { return d / "tg" / "bin" / "TortoiseGitProc"; }
  fs::path backups() const { return d / "local" / "KorvaneManager" / "tortoisegit-settings-backups"; }
  fs::path store() const { return d / "reg" / "registry.json"; }

  // Writes a fresh state with only this path set, replacing whatever was there. A failed ASSERT
  // leaves just this helper, and the calling test goes on.
  static void set_configured(const std::string& path) {
    auto p = state::state_path();
    ASSERT_TRUE(p);
    state::AppState s;
    s.tortoisegit_path = path;
    ASSERT_TRUE(state::write_state_file(*p, s));
  }
  static std::string configured() { return state::read_state_file(*state::state_path())->tortoisegit_path; }

  // Sets a catalogue entry's registry value directly, bypassing the commands. An empty optional
  // deletes the value, which is how a test describes a setting that was never stored.
  static void seed(std::string_view id, const std::optional<reg::Value>& v) {
    const tgs::CatalogEntry* e = tgs::find_entry(tgs::catalog(), id);
    ASSERT_TRUE(e) << id;
    if (v) {
      ASSERT_TRUE(reg::seed_for_tests(Root::CurrentUser, e->key, e->value_name, *v));
    } else {
      ASSERT_TRUE(reg::delete_value(Root::CurrentUser, e->key, e->value_name));
    }
  }
  // An absent value gives an empty optional; a failed read throws from value() and ends the test.
  static std::optional<reg::Value> stored(std::string_view id) {
    const tgs::CatalogEntry* e = tgs::find_entry(tgs::catalog(), id);
    return reg::read_value(Root::CurrentUser, e->key, e->value_name).value();
  }
  static json source_file(const fs::path& p) { return {{"source", {{"kind", "file"}, {"path", p.string()}}}}; }
  static json token(const json& preview) { return {{"token", preview["token"]}}; }
  static std::vector<fs::path> backup_files(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    // The error code form gives an empty list when the folder does not exist, instead of throwing.
    // Tests that use an index first check that there is exactly one file.
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
    return out;
  }
};

TEST_F(TortoiseGitCommands, PreviewThenApplyAndTokens) {
  test::CommandHarness h;
  // One of the two preferences of dark_diffs already has its target value, so the preview counts 2
  // preferences but lists 1 change.
  seed("merge.DarkTheme", dword(1));
  json p = h.ok("preview_tortoisegit_settings", json{{"source", {{"kind", "dark_diffs"}}}});
  EXPECT_EQ(p["token"], "1");
  EXPECT_EQ(p["source"], json({{"kind", "dark_diffs"}}));
  EXPECT_EQ(p["preference_count"], 2);
  EXPECT_EQ(p["changes"], json::parse(R"([{"id":"udiff.UDiffDarkTheme","group":"udiff","label":"DarkTheme","mode":null,
      "channel":null,"current":null,"incoming":{"type":"dword","value":1},"color":false}])"));
  EXPECT_EQ(p["samples"].size(), 32u);

  json applied = h.ok("apply_tortoisegit_settings", token(p));
  EXPECT_EQ(applied["status"], "applied");
  EXPECT_EQ(applied["changed"], 1);
  const auto files = backup_files(backups());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(applied["backup_path"], files[0].string());
  // The backup records the state before the apply. The empty optional means the value did not
  // exist, so applying the backup deletes it again.
  EXPECT_EQ(tgs::read_profile_file(files[0]).value(),
            (tgs::SettingsProfile{1, {{"udiff.UDiffDarkTheme", std::nullopt}}}));
  EXPECT_EQ(stored("udiff.UDiffDarkTheme"), dword(1));
  // A successful apply uses up its token.
  EXPECT_EQ(h.error("apply_tortoisegit_settings", token(p)), json({{"code", "tortoise_git_settings_preview_expired"}}));

  // Both viewers dark already: nothing to change, the samples of both groups in both modes.
  json first = h.ok("preview_tortoisegit_settings", json{{"source", {{"kind", "dark_diffs"}}}});
  json second = h.ok("preview_tortoisegit_settings", json{{"source", {{"kind", "dark_diffs"}}}});
  EXPECT_EQ(second["token"], "3");
  EXPECT_TRUE(second["changes"].empty());
  EXPECT_EQ(second["samples"].size(), 32u);
  // A newer preview replaces the older one, so token 2 stops working as soon as token 3 is given
  // out.
  EXPECT_EQ(h.error("apply_tortoisegit_settings", token(first))["code"], "tortoise_git_settings_preview_expired");
  // An apply without changes succeeds and writes no backup, but it uses up its token too.
  EXPECT_EQ(h.ok("apply_tortoisegit_settings", token(second)),
            json::parse(R"({"status":"applied","changed":0,"backup_path":null})"));
  EXPECT_EQ(backup_files(backups()).size(), 1u);
  EXPECT_EQ(h.error("apply_tortoisegit_settings", token(second))["code"], "tortoise_git_settings_preview_expired");
}

TEST_F(TortoiseGitCommands, DriftRefreshesWithoutWriting) {
  test::CommandHarness h;
  json p = h.ok("preview_tortoisegit_settings", json{{"source", {{"kind", "recommended"}}}});
  EXPECT_EQ(p["preference_count"], 131);
  // The registry is still empty, so each of the 131 preferences differs.
  EXPECT_EQ(p["changes"].size(), 131u);
  EXPECT_EQ(p["samples"].size(), 44u);
  // A value outside the profile may change; one inside makes the apply a fresh preview.
  seed("merge.TabSize", dword(8));
  seed("tortoisegit.Colors.Added", dword(tgs::colorref(0x377734)));
  // Taken after the seeding, so an equal file later proves that the refreshed apply wrote nothing.
  const std::string before = test::read_file(store());
  json r = h.ok("apply_tortoisegit_settings", token(p));
  EXPECT_EQ(r["status"], "refreshed");
  EXPECT_EQ(r["preview"]["token"], "2");
  // The seeded colour is already the one the profile wants, which leaves 131 - 1 = 130 changes.
  EXPECT_EQ(r["preview"]["changes"].size(), 130u);
  EXPECT_EQ(test::read_file(store()), before);
  EXPECT_FALSE(fs::exists(backups()));
  EXPECT_EQ(h.error("apply_tortoisegit_settings", token(p))["code"], "tortoise_git_settings_preview_expired");
  // The preview inside the refreshed answer can be applied with its own token, without asking for
  // another.
  EXPECT_EQ(h.ok("apply_tortoisegit_settings", token(r["preview"]))["changed"], 130);
}

TEST_F(TortoiseGitCommands, FailedWriteRollsBackInReverse) {
  test::CommandHarness h;
  const fs::path file = d / "profile.json";
  // Covers the different kinds of change: TabSize goes from 4 to 8, OnePane and LogFontName are
  // created, and UDiffTabSize is deleted.
  const tgs::SettingsProfile profile{1,
                                     {{"merge.TabSize", tgs::SettingValue::of_dword(8)},
                                      {"merge.OnePane", tgs::SettingValue::of_dword(1)},
                                      {"merge.LogFontName", tgs::SettingValue::of_string("Fira")},
                                      {"udiff.UDiffTabSize", std::nullopt}}};
  ASSERT_TRUE(tgs::write_profile(file, profile));
  seed("merge.TabSize", dword(4));
  seed("udiff.UDiffTabSize", dword(2));
  // The whole catalogue is captured, so damage to a setting outside the profile would show as
  // well.
  const auto capture = tgs::capture_profile(Root::CurrentUser).value();

  json p = h.ok("preview_tortoisegit_settings", source_file(file));
  ASSERT_EQ(p["changes"].size(), 4u);
  // The third write fails once: the rollback restores everything.
  reg::fail_writes_for_tests(Root::CurrentUser, "Software\\TortoiseGitMerge", "LogFontName", std::errc::io_error, 1);
  json e = h.error("apply_tortoisegit_settings", token(p));
  EXPECT_EQ(e["code"], "tortoise_git_settings_apply_failed");
  EXPECT_EQ(e["cause"], "Input/output error (os error 5)");
  EXPECT_EQ(e["rollback_errors"], json::array());
  // Undoing means writing 4 back to TabSize and deleting OnePane, which did not exist before.
  EXPECT_EQ(tgs::capture_profile(Root::CurrentUser).value(), capture);
  // The backup is written even though the apply fails, and the error tells where it is.
  EXPECT_EQ(tgs::read_profile_file(e["backup_path"].get<std::string>()).value(),
            (tgs::SettingsProfile{1,
                                  {{"merge.TabSize", tgs::SettingValue::of_dword(4)},
                                   {"merge.OnePane", std::nullopt},
                                   {"merge.LogFontName", std::nullopt},
                                   {"udiff.UDiffTabSize", tgs::SettingValue::of_dword(2)}}}));

  // The same token repeats the whole apply; now the failing value cannot be put back either.
  reg::fail_writes_for_tests(Root::CurrentUser, "Software\\TortoiseGitMerge", "LogFontName", std::errc::io_error);
  e = h.error("apply_tortoisegit_settings", token(p));
  EXPECT_EQ(e["rollback_errors"], json::array({"merge.LogFontName: Input/output error (os error 5)"}));
  EXPECT_EQ(backup_files(backups()).size(), 2u);
  // Still equal in spite of the reported rollback error: the failing value was never written, so
  // there was nothing to undo for it.
  EXPECT_EQ(tgs::capture_profile(Root::CurrentUser).value(), capture);
}

// A kill after two registry writes leaves the backup on disk; applying it restores the registry.
TEST_F(TortoiseGitCommands, KilledApplyIsUndoneByItsBackup) {
  const fs::path file = d / "profile.json";
  ASSERT_TRUE(tgs::write_profile(file, {1,
                                        {{"merge.TabSize", tgs::SettingValue::of_dword(8)},
                                         {"merge.OnePane", tgs::SettingValue::of_dword(1)},
                                         {"merge.LogFontName", tgs::SettingValue::of_string("Fira")},
                                         {"tortoisegit.DarkTheme", tgs::SettingValue::of_dword(1)}}}));
  seed("merge.TabSize", dword(4));
  seed("tortoisegit.DarkTheme", dword(0));
  {
    // The inner block ends the harness before the fork. A forked child gets only the calling
    // thread, so a runtime copied into it would have no workers.
    test::CommandHarness h;
    EXPECT_TRUE(h.ok("export_tortoisegit_settings", json{{"path", (d / "before.json").string()}}).is_null());
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int writes = 0;
    // The observer runs after a write is done: killed at the second, the child leaves TabSize and
    // OnePane written and LogFontName untouched, as checked below.
    reg::set_write_observer_for_tests([&writes] {
      if (++writes == 2) ::raise(SIGKILL);
    });
    tgs::TortoiseGitSettingsState state;
    // The child calls the core functions directly on a state of its own, whose first preview gets
    // token "1".
    auto p = tgs::preview_profile(state, {args::PreviewSource::Kind::File, file.string()});
    if (p) (void)tgs::apply_pending(state, "1");
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // An apply that finishes or a preview that fails makes the child exit normally, and that fails
  // here. Only death by the signal proves the interruption.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(stored("merge.OnePane"), dword(1));
  EXPECT_EQ(stored("merge.LogFontName"), std::nullopt);

  const auto files = backup_files(backups());
  // The backup has to be on disk before the registry writes; a kill between them could not be
  // undone otherwise.
  ASSERT_EQ(files.size(), 1u);
  test::CommandHarness h;
  json p = h.ok("preview_tortoisegit_settings", source_file(files[0]));
  // Only TabSize (8 back to 4) and OnePane (to be deleted) differ from the backup. The other two
  // settings were never reached and still match it.
  EXPECT_EQ(p["changes"].size(), 2u);
  EXPECT_EQ(h.ok("apply_tortoisegit_settings", token(p))["changed"], 2);
  EXPECT_TRUE(h.ok("export_tortoisegit_settings", json{{"path", (d / "after.json").string()}}).is_null());
  // The exports are compared byte for byte, so the restored registry gives the same profile as
  // before the apply.
  EXPECT_EQ(test::read_file(d / "after.json"), test::read_file(d / "before.json"));
}

TEST_F(TortoiseGitCommands, ExportAndMissingInstallation) {
  test::CommandHarness h;
  const fs::path out = d / "x" / "export.json";
  // An existing file at the target is kept under the .bak name when the export replaces it.
  test::write_file(d / "x" / "export.json", "old");
  seed("udiff.UDiffFontName", reg::Value{reg::kSz, reg::utf16_value_bytes("Consolas")});
  EXPECT_TRUE(h.ok("export_tortoisegit_settings", json{{"path", out.string()}}).is_null());
  EXPECT_EQ(test::read_file(out.string() + ".bak"), "old");
  const auto exported = tgs::read_profile_file(out).value();
  ASSERT_EQ(exported.settings.size(), 156u);
  // The export holds every catalogue entry in catalogue order, also those without a stored value.
  for (std::size_t i = 0; i < 156; ++i) EXPECT_EQ(exported.settings[i].id, tgs::catalog()[i].id);
  EXPECT_EQ(tgs::find_preference(exported, "udiff.UDiffFontName")->value, tgs::SettingValue::of_string("Consolas"));

  // From here no TortoiseGit can be found. The error lists the places in the order tried, the
  // configured path first.
  set_configured((d / "gone").string());
  const json not_found = {
      {"code", "tortoise_git_not_found"},
      {"tried",
       {(d / "gone").string(), "C:\\Program Files\\TortoiseGit\\bin\\TortoiseGitProc.exe",
        "C:\\Program Files (x86)\\TortoiseGit\\bin\\TortoiseGitProc.exe"}}};
  const std::string store_before = test::read_file(store());
  EXPECT_EQ(h.error("export_tortoisegit_settings", json{{"path", (d / "y.json").string()}}), not_found);
  // The installation is looked for before the target is written, so a refused export leaves no
  // file.
  EXPECT_FALSE(fs::exists(d / "y.json"));
  EXPECT_EQ(h.error("preview_tortoisegit_settings", json{{"source", {{"kind", "recommended"}}}}), not_found);
  // No preview has given out a token, yet the answer is not the expired one: the installation is
  // checked before the token.
  EXPECT_EQ(h.error("apply_tortoisegit_settings", json{{"token", "1"}}), not_found);
  EXPECT_EQ(test::read_file(store()), store_before);
}

TEST_F(TortoiseGitCommands, ProfileFileErrorsReachTheAnswer) {
  test::CommandHarness h;
  const fs::path fifo = d / "fifo.json";
  // A named pipe stands in for a profile that is no regular file. Opening a pipe to read normally
  // blocks until a writer comes, so it must be refused rather than waited on.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(h.error("preview_tortoisegit_settings", source_file(fifo)),
            json({{"code", "io"}, {"context", "read " + fifo.string()}, {"cause", "Invalid argument (os error 22)"}}));
  // The settings have the wrong type as well, but the version is judged first, so the answer names
  // the version.
  test::write_file(d / "v2.json", R"({"schema_version": 2, "settings": "anything"})");
  EXPECT_EQ(h.error("preview_tortoisegit_settings", source_file(d / "v2.json")),
            json({{"code", "tortoise_git_settings_incompatible"}, {"version", 2}}));
  // Nothing was remembered: the counter still gives token 1.
  EXPECT_EQ(h.ok("preview_tortoisegit_settings", json{{"source", {{"kind", "dark_diffs"}}}})["token"], "1");
}

class TortoiseGitStatus : public TortoiseGitCommands {
 protected:
  // uiribbon.dll with that product version; none: no file.
  void ribbon(std::optional<std::string> version) {
    const fs::path dll = d / "win" / "System32" / "uiribbon.dll";
    fs::create_directories(dll.parent_path());
    test::write_file(dll, "");
    // The version is read from this side file next to the program. Removing it first clears what
    // an earlier case left, so that a case without a version really has none.
    fs::remove(dll.string() + ".version");
    if (version) test::write_file(dll.string() + ".version", "ProductVersion=" + *version + "\n");
  }
  static void light_theme(std::uint32_t v) {
    ASSERT_TRUE(reg::seed_for_tests(Root::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                    "AppsUseLightTheme", dword(v)));
  }
};

TEST_F(TortoiseGitStatus, BlockReasonOrderAndVersionBoundary) {
  test::CommandHarness h;
  // The value 2 counts as dark requested, just like 1.
  seed("tortoisegit.DarkTheme", dword(2));
  seed("udiff.UDiffDarkTheme", dword(1));
  test::write_file(proc().string() + ".version", "ProductVersion=2.17.0.2\n");
  test::write_file(d / "tg" / "bin" / "TortoiseGitMerge.exe", "");
  fs::create_directories(d / "tg" / "bin" / "TortoiseGitUDiff.exe");  // a folder is no program
  struct Case {
    bool contrast;
    std::optional<std::string> ribbon_version;
    std::optional<std::uint32_t> light;
    json reason;
  };
  // The reasons are tested in order of precedence: high contrast, then the Windows version, then
  // the light theme. 10.0.17763.0 is the lowest version that passes; the same number with only
  // three parts does not. A missing theme value counts as light.
  const Case cases[] = {
      {true, "10.0.17763.0", 0, "high_contrast"},
      {true, std::nullopt, std::nullopt, "high_contrast"},
      {false, std::nullopt, 0, "windows_version"},
      {false, "10.0.17134.1", 0, "windows_version"},
      {false, "10.0.17763", 0, "windows_version"},
      {false, "10.0.17763.0", 0, nullptr},
      {false, "10.0.17763.1", 0, nullptr},
      {false, "10.1.0.0", 0, nullptr},
      {false, "10.0.17763.0", 1, "windows_light"},
      {false, "10.0.17763.0", std::nullopt, "windows_light"},
  };
  for (const Case& c : cases) {
    platform::display::set_high_contrast_for_tests(c.contrast);
    ribbon(c.ribbon_version);
    std::error_code ec;
    // Deletes the whole registry store, not just the theme, so both switches have to be seeded
    // again in each round.
    fs::remove(store(), ec);  // no Personalize key at all
    seed("tortoisegit.DarkTheme", dword(2));
    seed("udiff.UDiffDarkTheme", dword(1));
    if (c.light) light_theme(*c.light);
    json s = h.ok("get_tortoisegit_settings_status");
    const bool blocked = !c.reason.is_null();
    EXPECT_EQ(s["dark_block_reason"], c.reason) << c.ribbon_version.value_or("-");
    // The three positions stand for tortoisegit, merge and udiff.
    EXPECT_EQ(s["dark_requested"], json::array({true, false, true}));
    // A block turns off what was requested but leaves the request itself visible; a switch that
    // was not requested stays off either way.
    EXPECT_EQ(s["dark_effective"], json::array({!blocked, false, !blocked}));
  }
  // Relies on what the last case left behind, where the theme value is missing and counts as
  // light.
  json s = h.ok("get_tortoisegit_settings_status");
  EXPECT_EQ(s, json::parse(R"({"installed":true,"executable":")" + proc().string() + R"(","version":"2.17.0.2",
      "merge_installed":true,"udiff_installed":false,"dark_requested":[true,false,true],
      "dark_effective":[false,false,false],"dark_block_reason":"windows_light"})"));

  // A contrast setting that cannot be read fails the command; it is not taken as off.
  platform::display::set_high_contrast_for_tests(std::unexpected(std::make_error_code(std::errc::permission_denied)));
  EXPECT_EQ(h.error("get_tortoisegit_settings_status"),
            json({{"code", "io"}, {"context", "read Windows high contrast"}, {"cause", "Permission denied (os error 13)"}}));
}

TEST_F(TortoiseGitStatus, AnAppThemeThatIsNoDwordFailsTheCommand) {
  test::CommandHarness h;
  ribbon("10.0.17763.0");
  const json failure = {{"code", "io"}, {"context", "read Windows app theme"}, {"cause", "Invalid argument (os error 22)"}};
  // Text, a number of eight bytes, and a dword with only two bytes. A missing value counts as
  // light, but one with the wrong type or size is an error.
  const reg::Value values[] = {
      {reg::kSz, reg::utf16_value_bytes("0")},
      {reg::kQword, std::string(8, '\0')},
      {reg::kDword, std::string(2, '\0')},
  };
  for (const reg::Value& v : values) {
    ASSERT_TRUE(reg::seed_for_tests(Root::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                    "AppsUseLightTheme", v));
    EXPECT_EQ(h.error("get_tortoisegit_settings_status"), failure) << v.type << " of " << v.bytes.size() << " bytes";
  }
}

TEST_F(TortoiseGitStatus, InstallationAndCaptureCases) {
  test::CommandHarness h;
  // The version and the dark theme are set so that nothing blocks, which makes dark_effective
  // equal to dark_requested below.
  ribbon("10.0.19041.1");
  light_theme(0);
  seed("tortoisegit.DarkTheme", dword(1));
  seed("merge.DarkTheme", dword(1));
  // Not installed: the switches are still reported.
  set_configured((d / "gone").string());
  // A missing installation is a normal answer here, whereas preview, apply and export report it as
  // an error.
  json s = h.ok("get_tortoisegit_settings_status");
  EXPECT_EQ(s, json::parse(R"({"installed":false,"executable":null,"version":null,"merge_installed":false,
      "udiff_installed":false,"dark_requested":[true,true,false],"dark_effective":[true,true,false],
      "dark_block_reason":null})"));
  // A stale configured path, the installer's value found, and the settings left as they were.
  ASSERT_TRUE(reg::seed_for_tests(Root::LocalMachine, "SOFTWARE\\TortoiseGit", "ProcPath",
                                  {reg::kSz, reg::utf16_value_bytes(proc().string())}));
  s = h.ok("get_tortoisegit_settings_status");
  EXPECT_EQ(s["executable"], proc().string());
  // The stub has no version file in this test, so the program is found but its version stays null.
  EXPECT_TRUE(s["version"].is_null());
  // The path found through the installer's value is only reported; the status never stores it as
  // the configured one.
  EXPECT_EQ(configured(), (d / "gone").string());
  // A switch stored as text fails the whole status.
  seed("merge.DarkTheme", reg::Value{reg::kSz, reg::utf16_value_bytes("1")});
  EXPECT_EQ(h.error("get_tortoisegit_settings_status"),
            json({{"code", "tortoise_git_settings_invalid"}, {"cause", "invalid type or value for merge.DarkTheme"}}));
}

// The headless runner registers the shared object and runs the bodies.
TEST_F(TortoiseGitStatus, ThroughTheHeadlessRunner) {
  ribbon("10.0.17763.0");
  light_theme(0);
  seed("udiff.UDiffDarkTheme", dword(1));
  const fs::path out = d / "runner.json";
  // One JSON request per line; the second has no args, which the runner accepts for a command that
  // needs none.
  const std::string input = json{{"id", "x"}, {"cmd", "export_tortoisegit_settings"}, {"args", {{"path", out.string()}}}}.dump() +
                            "\n" + json{{"id", "s"}, {"cmd", "get_tortoisegit_settings_status"}}.dump() + "\n";
  auto r = test::run({KORVANE_BINARY_DIR "/desktop/korvane-invoke"}, {}, input);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::istringstream lines(r.out);
  std::map<std::string, json> answers;
  for (std::string line; std::getline(lines, line);) {
    // Answers are collected by id, so the test does not depend on the order of the two, and lines
    // without an id are skipped.
    json j = json::parse(line);
    if (j.contains("id")) answers[j["id"].get<std::string>()] = j;
  }
  EXPECT_TRUE(answers["x"]["ok"].is_null()) << r.out;
  EXPECT_EQ(tgs::read_profile_file(out).value().settings.size(), 156u);
  // No gsettings answer is injected in that process; the switch itself is what is checked.
  EXPECT_EQ(answers["s"]["ok"]["dark_requested"], json::array({false, false, true})) << r.out;
}

TEST_F(TortoiseGitStatus, WaitsForTheSettingsLock) {
  test::CommandHarness h;
  auto state = h.app().state<app::TortoiseGitSettingsState>();
  ASSERT_TRUE(state);
  std::unique_lock held(state->mutex);  // as an apply in progress holds it
  auto pending = h.start("get_tortoisegit_settings_status");
  // The timeout is the expected result: the command must still be waiting for the mutex after 300
  // ms.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  held.unlock();
  // Bounded, so a lock that is never obtained fails the test here; get alone would block forever.
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(pending.get().ok);
}

}  // namespace
