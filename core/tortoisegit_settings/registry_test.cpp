/*
 * Checks registry reads, captures and writes, and the search for the installed program, against a
 * store kept in a temporary folder. Tests seed raw bytes, call the production functions and
 * compare the resulting value or exact error text. The store persists for the length of a test, so
 * later steps see what earlier ones left, and several tests delete a value before going on.
 */
#include "core/tortoisegit_settings/registry.h"

#include <gtest/gtest.h>

#include "core/tortoisegit_settings/install.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
namespace tgs = tortoisegit_settings;
namespace reg = platform::registry;
using reg::Root;
using tgs::SettingValue;

// The folder d is declared before dir_ because dir_ takes its path from it. Destruction runs in
// reverse, so the environment variable is restored before the folder goes. Write faults are set
// through a free function and not held by the fixture, hence the explicit clearing, which keeps
// them out of the next test.
class TortoiseGitRegistry : public ::testing::Test {
 protected:
  ~TortoiseGitRegistry() override { reg::clear_write_faults_for_tests(); }
  test::TempDir d;
  test::ScopedEnv dir_{"KORVANE_REGISTRY_DIR", (d / "reg").c_str()};

  // The result of the lookup is dereferenced unchecked, so the id must be one the catalogue holds.
  static const tgs::CatalogEntry& entry(std::string_view id) { return *tgs::find_entry(tgs::catalog(), id); }
  // A failed ASSERT_TRUE returns from seed only. The calling test is marked as failed but carries
  // on.
  static void seed(const tgs::CatalogEntry& e, reg::Value v) {
    ASSERT_TRUE(reg::seed_for_tests(Root::CurrentUser, e.key, e.value_name, v));
  }
  // What reading gives, as text: the value, "null", or the error's cause.
  static std::string read_text(const tgs::CatalogEntry& e) {
    auto r = tgs::read_value(Root::CurrentUser, e);
    if (!r) {
      // Gives the bare cause, without the "invalid TortoiseGit settings: " prefix that
      // fmt_core_error adds.
      if (auto* i = r.error().get<errors::TortoiseGitSettingsInvalid>()) return i->cause;
      return errors::fmt_core_error(r.error());
    }
    if (!*r) return "null";
    if ((*r)->kind == SettingValue::Kind::Dword) return "dword " + std::to_string((*r)->dword);
    return ((*r)->kind == SettingValue::Kind::Qword ? "qword " : "string ") + (*r)->text;
  }
};

TEST_F(TortoiseGitRegistry, ReadRulesByTypeAndSize) {
  // One entry serves for all types, because read_value goes by the type in the store and not by
  // the kind the catalogue expects. That is why a font name can read as a dword here.
  const auto& name = entry("tortoisegit.LogFontName");
  struct Case {
    reg::Value raw;
    std::string expected;
  };
  // The explicit length is needed because the first byte is NUL, which would otherwise end the
  // string at once.
  const std::string lone("\x00\xD8", 2);  // U+D800 alone
  // The first case tells the byte order apart: 2A 00 00 01 is 0x0100002A, or 16777258. For kSz,
  // four bytes without a terminator read as "ab", while "ab" followed by two NUL units keeps one
  // of them, giving the 10 characters of "string ab" plus NUL. An odd byte count and a lone
  // surrogate fail with different errors.
  const Case cases[] = {
      {{reg::kDword, std::string("\x2A\x00\x00\x01", 4)}, "dword 16777258"},
      {{reg::kDword, std::string("\x2A\x00\x00", 3)}, "unsupported registry type for tortoisegit.LogFontName"},
      {{reg::kQword, std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8)}, "qword 18446744073709551615"},
      {{reg::kQword, std::string(4, '\0')}, "unsupported registry type for tortoisegit.LogFontName"},
      {{reg::kSz, ""}, "string "},
      {{reg::kSz, reg::utf16_value_bytes("abc")}, "string abc"},
      {{reg::kSz, std::string("a\0b\0", 4)}, "string ab"},
      {{reg::kSz, std::string("a\0b\0\0\0\0\0", 8)}, std::string("string ab\0", 10)},
      {{reg::kSz, std::string("a\0b", 3)}, "unsupported registry type for tortoisegit.LogFontName"},
      {{reg::kSz, std::string("a\0", 2) + lone}, "tortoisegit.LogFontName: invalid utf-16: lone surrogate found"},
      {{reg::kExpandSz, reg::utf16_value_bytes("x")}, "unsupported registry type for tortoisegit.LogFontName"},
      {{reg::kBinary, "x"}, "unsupported registry type for tortoisegit.LogFontName"},
      {{reg::kDwordBigEndian, std::string(4, '\0')}, "unsupported registry type for tortoisegit.LogFontName"},
      {{12, ""}, "io at read tortoisegit.LogFontName: Invalid argument (os error 22)"},
  };
  EXPECT_EQ(read_text(name), "null");
  for (const Case& c : cases) {
    seed(name, c.raw);
    EXPECT_EQ(read_text(name), c.expected) << reg::hex_bytes(c.raw.bytes);
  }
}

TEST_F(TortoiseGitRegistry, CaptureCoversTheCatalogAndChecksKinds) {
  auto empty = tgs::capture_profile(Root::CurrentUser);
  ASSERT_TRUE(empty) << errors::debug_core_error(empty.error());
  // An empty store still yields one entry per catalogue item, each without a value. The count is
  // fixed here, so adding or removing a preference means changing this number.
  ASSERT_EQ(empty->settings.size(), 156u);
  for (std::size_t i = 0; i < 156; ++i) {
    EXPECT_EQ(empty->settings[i].id, tgs::catalog()[i].id);
    EXPECT_FALSE(empty->settings[i].value);
  }
  seed(entry("tortoisegit.DarkTheme"), {reg::kDword, std::string("\x01\0\0\0", 4)});
  auto one = tgs::capture_profile(Root::CurrentUser);
  ASSERT_TRUE(one);
  // DarkTheme is the first catalogue entry. The broken store at the end of this test is therefore
  // blamed on it.
  EXPECT_EQ(one->settings[0].value, SettingValue::of_dword(1));

  auto cause = [] {
    auto r = tgs::capture_profile(Root::CurrentUser);
    return r ? std::string("ok") : errors::fmt_core_error(r.error());
  };
  // These bytes are 0x01000000, one more than 24 bits can hold. The type is the right one, so the
  // refusal comes from the range check in validation.
  seed(entry("merge.Colors.ColorAddedB"), {reg::kDword, std::string("\0\0\0\x01", 4)});
  EXPECT_EQ(cause(), "invalid TortoiseGit settings: invalid type or value for merge.Colors.ColorAddedB");
  // The bad colour has to go, or the capture could never reach the "ok" expected further down.
  ASSERT_TRUE(reg::delete_value(Root::CurrentUser, "Software\\TortoiseGitMerge\\Colors", "ColorAddedB"));
  seed(entry("tortoisegit.LogFontName"), {reg::kExpandSz, reg::utf16_value_bytes("Consolas")});
  EXPECT_EQ(cause(), "invalid TortoiseGit settings: unsupported registry type for tortoisegit.LogFontName");
  // One terminator is stripped, which leaves "a" and a NUL. Conversion accepts that, and
  // validation then rejects it, so the message differs from the one for kExpandSz above.
  seed(entry("tortoisegit.LogFontName"), {reg::kSz, std::string("a\0\0\0\0\0", 6)});
  EXPECT_EQ(cause(), "invalid TortoiseGit settings: invalid type or value for tortoisegit.LogFontName");
  seed(entry("tortoisegit.LogFontName"), {reg::kSz, reg::utf16_value_bytes("Consolas")});
  // Eight bytes are a well-formed qword, so the read itself succeeds and only the check of the
  // kind against the catalogue fails.
  seed(entry("tortoisegit.LogFontSize"), {reg::kQword, std::string(8, '\0')});
  EXPECT_EQ(cause(), "invalid TortoiseGit settings: invalid type or value for tortoisegit.LogFontSize");
  ASSERT_TRUE(reg::delete_value(Root::CurrentUser, "Software\\TortoiseGit", "LogFontSize"));
  EXPECT_EQ(cause(), "ok");

  test::write_file(d / "reg" / "registry.json", "{broken");
  // rfind from position 0 tests for a prefix. The rest of the message comes from the store and is
  // left open.
  EXPECT_EQ(cause().rfind("io at read tortoisegit.DarkTheme: ", 0), 0u) << cause();
}

TEST_F(TortoiseGitRegistry, WritesCreateKeysAndDeletesForgiveMissing) {
  // Nothing has been written yet, neither key nor value, and the deletion must still succeed.
  EXPECT_TRUE(tgs::write_value(Root::CurrentUser, entry("merge.Colors.ColorAddedB"), std::nullopt));
  ASSERT_TRUE(tgs::write_value(Root::CurrentUser, entry("merge.LogFontName"), SettingValue::of_string("Fira ñ")));
  EXPECT_EQ(reg::read_value(Root::CurrentUser, "Software\\TortoiseGitMerge", "LogFontName").value(),
            (reg::Value{reg::kSz, reg::utf16_value_bytes("Fira ñ")}));
  ASSERT_TRUE(tgs::write_value(Root::CurrentUser, entry("tortoisegit.ContextMenu11Entries"),
                               SettingValue::of_qword("258")));
  // 258 is 0x0102, so the low byte 02 comes first and the value is filled up to 8 bytes.
  EXPECT_EQ(reg::read_value(Root::CurrentUser, "Software\\TortoiseGit", "ContextMenu11Entries").value(),
            (reg::Value{reg::kQword, std::string("\x02\x01\0\0\0\0\0\0", 8)}));
  // Four different bytes, so any mix-up in their order would change the 16909060 read back.
  ASSERT_TRUE(tgs::write_value(Root::CurrentUser, entry("merge.TabSize"), SettingValue::of_dword(0x01020304)));
  EXPECT_EQ(read_text(entry("merge.TabSize")), "dword 16909060");
  ASSERT_TRUE(tgs::write_value(Root::CurrentUser, entry("merge.TabSize"), std::nullopt));
  EXPECT_EQ(read_text(entry("merge.TabSize")), "null");

  // Makes writes to this one value fail, which gives write_error_text a known system error to
  // format.
  reg::fail_writes_for_tests(Root::CurrentUser, "Software\\TortoiseGitMerge", "TabSize", std::errc::permission_denied);
  auto refused = tgs::write_value(Root::CurrentUser, entry("merge.TabSize"), SettingValue::of_dword(1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(tgs::write_error_text(refused.error()), "Permission denied (os error 13)");
  EXPECT_FALSE(reg::writable_key(Root::LocalMachine, "SOFTWARE\\TortoiseGit"));
}

TEST_F(TortoiseGitRegistry, InstallationCandidatesAndTried) {
  // No installer values and a blank configured path: only the usual folders are tried.
  auto none = tgs::locate_proc(tgs::proc_candidates("  "));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().get<errors::TortoiseGitNotFound>()->tried,
            (std::vector<std::string>{"C:\\Program Files\\TortoiseGit\\bin\\TortoiseGitProc.exe",
                                      "C:\\Program Files (x86)\\TortoiseGit\\bin\\TortoiseGitProc.exe"}));
  // The folder ends in two backslashes, and the expected path below has a single one before bin.
  const reg::Value dir{reg::kSz, reg::utf16_value_bytes("D:\\TG\\\\")};
  ASSERT_TRUE(reg::seed_for_tests(Root::LocalMachine, "SOFTWARE\\TortoiseGit", "Directory", dir));
  ASSERT_TRUE(reg::seed_for_tests(Root::LocalMachine, "SOFTWARE\\TortoiseGit", "ProcPath",
                                  {reg::kExpandSz, reg::utf16_value_bytes("%PF%\\p.exe")}));
  const std::string folder = d.path().string();
  // The configured path exists but is a folder, so it is listed as tried and not accepted. The
  // order is the configured path, ProcPath, the bin folder under Directory, then the usual
  // folders. %PF% is listed as stored, without expansion.
  auto tried = tgs::locate_proc(tgs::proc_candidates(folder));
  ASSERT_FALSE(tried);
  EXPECT_EQ(tried.error().get<errors::TortoiseGitNotFound>()->tried,
            (std::vector<std::string>{folder, "%PF%\\p.exe", "D:\\TG\\bin\\TortoiseGitProc.exe",
                                      "C:\\Program Files\\TortoiseGit\\bin\\TortoiseGitProc.exe",
                                      "C:\\Program Files (x86)\\TortoiseGit\\bin\\TortoiseGitProc.exe"}));
  // A stale configured path loses to the installer's ProcPath.
  test::write_file(d / "TortoiseGitProc", "#!/bin/sh\n");
  ASSERT_TRUE(reg::seed_for_tests(Root::LocalMachine, "SOFTWARE\\TortoiseGit", "ProcPath",
                                  {reg::kSz, reg::utf16_value_bytes((d / "TortoiseGitProc").string())}));
  EXPECT_EQ(tgs::locate_proc(tgs::proc_candidates((d / "gone").string())).value(), (d / "TortoiseGitProc").string());
  // With no configured path at all, the ProcPath seeded above is enough.
  EXPECT_TRUE(tgs::require_installed(""));
}

TEST_F(TortoiseGitRegistry, FileVersionFallsBackToTheFixedVersion) {
  const fs::path exe = d / "TortoiseGitProc";
  // At this point there is neither a program nor a version file beside it. The loop creates only
  // the latter.
  EXPECT_FALSE(tgs::file_version(exe));
  struct Case {
    std::string sidecar;
    std::optional<tgs::FileVersion> expected;
  };
  const Case cases[] = {
      {"ProductVersion=2.17.0.2\nFileVersion=9.9.9.9\n", tgs::FileVersion{2, 17, 0, 2}},
      {"ProductVersion=2.17.0\nFileVersion=2.17.0.5\n", tgs::FileVersion{2, 17, 0, 5}},
      {"ProductVersion=2.17.0.2 beta\r\nFileVersion=2.17.0.3\r\n", tgs::FileVersion{2, 17, 0, 3}},
      {"ProductVersion=4294967295.0.0.1\n", tgs::FileVersion{4294967295u, 0, 0, 1}},
      {"ProductVersion=2.17\n", std::nullopt},
      {"FileVersion=65536.0.0.0\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    test::write_file(exe.string() + ".version", c.sidecar);
    EXPECT_EQ(tgs::file_version(exe), c.expected) << c.sidecar;
  }
  // The text parser itself takes three parts as well, so the demand for four is made elsewhere. An
  // empty part and 4294967296, one past the 32-bit maximum, give no result.
  EXPECT_EQ(tgs::parse_version_text("1.2.3"), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_FALSE(tgs::parse_version_text("1..3"));
  EXPECT_FALSE(tgs::parse_version_text("4294967296"));
}

}  // namespace
