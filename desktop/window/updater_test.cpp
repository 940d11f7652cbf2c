/*
 * Tests version ordering, the updater's check, download and install sequence, the replacement of a
 * file on disk, and the HTTPS fetcher's refusal of plain HTTP. The updater tests run without a
 * network: ServedFiles hands out a manifest and a payload from memory, and config() points the
 * updater at them. The public key, payload and signature come from test data and belong together,
 * so changing one means regenerating the others. The sequence tests call check() before
 * download(), because download() works on the release that check() remembered. Tests that write to
 * disk use a temporary directory and finish by counting its entries.
 */
#include "desktop/window/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "core/files/whole_file.h"
#include "desktop/window/semver.h"
#include "tests/support/test_env.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Stands in for the network: answers from a map of address -> body, in chunks of 10 bytes.
struct ServedFiles : window::updater::Fetcher {
  // Keyed by the complete address; an address that is not in the map fails before on_start is
  // called.
  std::map<std::string, std::string> files;
  // When false, on_start gets nullopt, like a server that sends no content length.
  bool send_length = true;
  // Counts failed requests too, so zero proves that the network was not touched.
  int requests = 0;
  std::expected<void, std::string> get(const std::string& url,
                                       const std::function<void(std::optional<std::uint64_t>)>& on_start,
                                       const std::function<void(std::string_view)>& on_chunk) override {
    ++requests;
    auto it = files.find(url);
    if (it == files.end()) return std::unexpected("404 for " + url);
    on_start(send_length ? std::optional<std::uint64_t>(it->second.size()) : std::nullopt);
    // A body of 25 bytes arrives as 10, 10 and 5; an empty body gives no chunk at all.
    for (size_t i = 0; i < it->second.size(); i += 10) on_chunk(std::string_view(it->second).substr(i, 10));
    return {};
  }
};

constexpr const char* kEndpoint = "https://updates.example/latest.json";

// The target must equal the platform key that manifest() writes, or each check would fail for lack
// of an entry.
window::UpdaterConfig config() {
  window::UpdaterConfig c;
  c.endpoints = {kEndpoint};
  c.pubkey = test::window_testdata("release.pub");
  c.target = "linux-x86_64";
  return c;
}

// The download address here must match the key under which the download test serves its payload.
json manifest(const std::string& version, const std::string& signature) {
  return {{"version", version},
          {"notes", "Mejoras"},
          {"pub_date", "2026-01-02T03:04:05Z"},
          {"platforms",
           {{"linux-x86_64", {{"url", "https://updates.example/korvane-manager"}, {"signature", signature}}}}}};
}

TEST(Semver, Precedence) {
  // Listed in ascending order, with the cases plain text comparison gets wrong: beta.2 before
  // beta.11, and 1.8.25 before 1.10.0. The "v" prefix has to be accepted as well.
  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                           "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.8.24", "v1.8.25", "1.10.0", "2.0.0+build.7"};
  // Twelve entries give eleven neighbouring pairs, each compared in both directions to catch a
  // one-sided comparison.
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = window::semver::parse(ordered[i]), b = window::semver::parse(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i];
    EXPECT_LT(window::semver::compare(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(window::semver::compare(*b, *a), 0);
  }
  // Build metadata takes no part in precedence, so these two count as equal.
  EXPECT_EQ(window::semver::compare(*window::semver::parse("1.2.3+a"), *window::semver::parse("1.2.3+b")), 0);
  // Covers too few and too many parts, leading zeros, an empty pre-release and a part that is not
  // a number.
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.x", "1.2.3-01"}) {
    EXPECT_FALSE(window::semver::parse(bad)) << bad;
  }
}

TEST(Updater, NothingConfiguredIsNoUpdate) {
  auto files = std::make_shared<ServedFiles>();
  // The default configuration has no endpoints, so check() must answer null without a request.
  window::updater::Updater u({}, "1.8.24", files);
  auto r = u.check();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(files->requests, 0);
}

TEST(Updater, CheckComparesVersionsAndValidatesTheManifest) {
  std::string sig = test::window_testdata("payload.bin.minisig");
  // The manifest stays valid and still has "platforms", but only for another system; that is an
  // error, not "no update".
  json no_target = manifest("1.9.0", sig);
  no_target["platforms"].erase("linux-x86_64");
  no_target["platforms"]["windows-x86_64"] = {{"url", "https://x"}, {"signature", sig}};
  json no_url = manifest("1.9.0", sig);
  no_url["platforms"]["linux-x86_64"].erase("url");
  json no_signature = manifest("1.9.0", sig);
  no_signature["platforms"]["linux-x86_64"].erase("signature");
  // The form without "platforms", where the address and signature sit at the top level.
  json flat = {{"version", "1.9.0"}, {"url", "https://x/y"}, {"signature", sig}};

  // None means a successful check that yields JSON null; Error means the check itself fails. In
  // "older", 1.8.3 is below 1.8.24 by number although it sorts above it as text.
  struct Case {
    std::string name, body;
    enum { Update, None, Error } expect;
  } cases[] = {
      {"newer", manifest("1.9.0", sig).dump(), Case::Update},
      {"same", manifest("1.8.24", sig).dump(), Case::None},
      {"older", manifest("1.8.3", sig).dump(), Case::None},
      {"pre-release of the running version", manifest("1.8.24-rc.1", sig).dump(), Case::None},
      {"top-level url and signature", flat.dump(), Case::Update},
      {"no entry for this target", no_target.dump(), Case::Error},
      {"entry without url", no_url.dump(), Case::Error},
      {"entry without signature", no_signature.dump(), Case::Error},
      {"not JSON", "<html>", Case::Error},
      {"bad version", manifest("soon", sig).dump(), Case::Error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto files = std::make_shared<ServedFiles>();
    files->files[kEndpoint] = c.body;
    window::updater::Updater u(config(), "1.8.24", files);
    auto r = u.check();
    if (c.expect == Case::Error) {
      EXPECT_FALSE(r);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->is_null(), c.expect == Case::None);
  }

  auto files = std::make_shared<ServedFiles>();
  files->files[kEndpoint] = manifest("1.9.0", sig).dump();
  window::updater::Updater u(config(), "1.8.24", files);
  json d = *u.check();
  EXPECT_EQ(d["currentVersion"], "1.8.24");
  EXPECT_EQ(d["version"], "1.9.0");
  EXPECT_EQ(d["date"], "2026-01-02T03:04:05Z");
  EXPECT_EQ(d["body"], "Mejoras");
  // rawJson is compared as a JSON value, so it must hold the parsed manifest and not its text.
  EXPECT_EQ(d["rawJson"], manifest("1.9.0", sig));
}

TEST(Updater, DownloadVerifiesThenReplacesTheExecutable) {
  test::TempDir dir;
  fs::path exe = dir / "korvane-manager";
  test::write_file(exe, "old build");
  ::chmod(exe.c_str(), 0751);

  // The bad run goes first on the same file, so the good run starts from an executable that the
  // failed one left alone.
  for (bool good : {false, true}) {
    SCOPED_TRACE(good ? "good signature" : "bad signature");
    auto files = std::make_shared<ServedFiles>();
    std::string payload = test::window_testdata("payload.bin");
    // Flipping one bit keeps the size, so the byte count below still matches and only the
    // signature can fail.
    if (!good) payload[0] ^= 1;
    files->files[kEndpoint] = manifest("1.9.0", test::window_testdata("payload.bin.minisig")).dump();
    files->files["https://updates.example/korvane-manager"] = payload;
    // The bad run also covers a missing length: "Started" then has no contentLength.
    files->send_length = good;
    window::updater::Updater u(config(), "1.8.24", files);
    ASSERT_TRUE(u.check());

    std::vector<json> events;
    auto d = u.download([&](const json& e) { events.push_back(e); });
    // At least Started, one Progress and Finished. These checks run for both payloads, so Finished
    // reports the end of the transfer, not a valid signature.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front()["event"], "Started");
    EXPECT_EQ(events.front()["data"].contains("contentLength"), good);
    EXPECT_EQ(events.back(), json({{"event", "Finished"}}));
    std::uint64_t received = 0;
    // Skips the first and last events, which carry no chunkLength.
    for (size_t i = 1; i + 1 < events.size(); ++i) received += events[i]["data"]["chunkLength"].get<std::uint64_t>();
    EXPECT_EQ(received, payload.size());

    if (!good) {
      EXPECT_FALSE(d);
      // After a failed verification there is nothing to install, so install() must fail without
      // touching the file.
      EXPECT_FALSE(u.install(exe));
      EXPECT_EQ(test::read_file(exe), "old build");
      continue;
    }
    ASSERT_TRUE(d) << d.error();
    auto installed = u.install(exe);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(test::read_file(exe), payload);
    // 0751 differs from the 0755 given to new files, so this passes only if the old mode was
    // carried over.
    EXPECT_EQ(test::mode_of(exe), 0751u);
  }
  // One entry, the executable: neither run may leave a temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Updater, AFailedReplaceNamesItsStepAndLeavesTheExecutable) {
  test::TempDir dir;
  const fs::path exe = dir / "korvane-manager";
  test::write_file(exe, "old build");
  const std::string payload = test::window_testdata("payload.bin");
  // replace_file() accepts only a VerifiedDownload, so even this disk test has to pass a real
  // signature check first.
  auto download = window::updater::Updater::verify(config().pubkey, test::window_testdata("payload.bin.minisig"),
                                                  std::vector<unsigned char>(payload.begin(), payload.end()));
  ASSERT_TRUE(download) << download.error();
  using files::WriteStep;
  const std::pair<WriteStep, const char*> cases[] = {
      {WriteStep::CreateTmp, "cannot create the update file: Input/output error"},
      {WriteStep::WriteTmp, "cannot write the update file: Input/output error"},
      {WriteStep::FsyncTmp, "cannot finish the update file: Input/output error"},
      {WriteStep::Rename, "cannot replace the executable: Input/output error"},
  };
  for (const auto& [step, text] : cases) {
    files::set_write_fault_for_tests(step);
    auto r = window::updater::Updater::replace_file(*download, exe);
    // Cleared before the assertions, since a failing ASSERT returns at once and would leave the
    // fault set for later tests.
    files::set_write_fault_for_tests(std::nullopt);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), text);
  }
  EXPECT_EQ(test::read_file(exe), "old build");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // With mask 077 a file created as 0755 would end up 0700, so the mode has to be set explicitly.
  // The old mask comes back before any assertion can return.
  const mode_t old_mask = ::umask(077);
  auto fresh = window::updater::Updater::replace_file(*download, dir / "new");
  ::umask(old_mask);
  ASSERT_TRUE(fresh) << fresh.error();
  struct stat st{};
  ::stat((dir / "new").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "a new executable is 0755 whatever the umask";
}

TEST(Updater, HttpsFetcherRefusesPlainHttp) {
  auto fetcher = window::updater::https_fetcher("test");
  bool started = false;
  // The callback records whether a transfer began; a refusal must come back as an error with
  // on_start never called.
  auto r = fetcher->get("http://127.0.0.1:9/latest.json", [&](auto) { started = true; }, [](std::string_view) {});
  EXPECT_FALSE(r);
  EXPECT_FALSE(started);
}

}  // namespace
