/*
 * Checks the session statistics and the JSON text of the workflows listing without real session
 * files. A table-driven provider derives each folder's count from its name and the number of
 * remaps, so an expected value can be worked out from the row alone. The first test sends 64
 * summaries through fill_session_stats with one folder failing and reads the log for the warning.
 * The second compares listing_json and status_json with whole literal answers, so a change of key
 * order, null handling or spacing shows up as a failure.
 */
#include "core/workflows/listing.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/log_capture.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace workflows;
using sessions::FolderSessionStats;
using sessions::PathRemap;

// Answers stats from a table by folder; a folder named "broken" fails.
class TableProvider final : public sessions::SessionProvider {
 public:
  std::string tool_name() const override { return "claude"; }
  std::optional<fs::path> sessions_root() const override { return std::nullopt; }
  errors::Result<std::vector<sessions::ListedSession>> list_all(const std::vector<PathRemap>&) const override {
    return {};
  }
  errors::Result<std::vector<sessions::SessionSummary>> list_for_folder(const fs::path&,
                                                                        const std::vector<PathRemap>&) const override {
    return {};
  }
  // The count is the length of the folder name plus the number of remaps: "alpha" with one remap
  // gives 5 + 1 = 6. Adding the remaps proves that fill_session_stats passes them on, since
  // dropping them would give 5.
  errors::Result<FolderSessionStats> folder_stats(const fs::path& folder,
                                                  const std::vector<PathRemap>& remaps) const override {
    if (folder.filename() == "broken") return errors::fail(errors::io_error_msg("scan " + folder.string(), "boom"));
    // A folder named "quiet" has a count but no activity, which keeps "no timestamp" apart from
    // "failed", where the count is 0 as well.
    return FolderSessionStats{.count = folder.filename().string().size() + remaps.size(),
                              .last_activity = folder.filename() == "quiet"
                                                   ? std::nullopt
                                                   : std::optional<std::int64_t>(1'700'000'000)};
  }
  errors::Result<sessions::SessionTranscript> read_session(const fs::path&) const override { return fail(); }
  errors::Result<sessions::SessionManifest> transcript_manifest(const fs::path&) const override { return fail(); }
  errors::Result<sessions::TranscriptPage> transcript_page(const fs::path&, std::string_view, std::string_view,
                                                           std::optional<std::uint64_t>) const override {
    return fail();
  }
  errors::Result<fs::path> validate_session_path(const fs::path&) const override { return fail(); }
  std::vector<std::string> resume_args(std::string_view) const override { return {}; }
  errors::Result<void> rename(const fs::path&, std::string_view) const override { return fail(); }
  errors::Result<void> delete_session(const fs::path&) const override { return fail(); }

 private:
  // std::unexpected converts to a Result of any value type, so one helper serves every operation
  // the table has no data for. Its text is not asserted anywhere.
  static std::unexpected<errors::CoreError> fail() { return errors::fail(errors::io_error_msg("x", "y")); }
};

TEST(WorkflowListing, SessionStatsKeepTheOrderAndIsolateAFailure) {
  std::vector<WorkflowSummary> rows;
  for (const char* slug : {"alpha", "broken", "quiet", "omega-long"})
    rows.push_back(WorkflowSummary{.slug = slug, .path = fs::path("/w/workflows") / slug});
  // Enough further rows that results computed in parallel can finish out of turn. Their names
  // differ, so a result stored in the wrong row is visible in the slug or, where lengths differ,
  // in the count.
  for (std::size_t i = 0; i < 60; ++i) {
    const std::string slug = "bulk-" + std::to_string(i);
    rows.push_back(WorkflowSummary{.slug = slug, .path = fs::path("/w/workflows") / slug});
  }
  // The capture has to exist before the call, as the warning is logged while the statistics are
  // filled in.
  test::LogCapture log;
  fill_session_stats(rows, TableProvider{}, {PathRemap{.from = "/a", .to = "/b"}});
  EXPECT_EQ(rows[0].session_count, 6u);
  EXPECT_EQ(rows[0].last_session_activity, 1'700'000'000);
  // The failing folder keeps the defaults, and the rows after it are still filled in.
  EXPECT_EQ(rows[1].session_count, 0u);
  EXPECT_EQ(rows[1].last_session_activity, std::nullopt);
  EXPECT_EQ(rows[2].session_count, 6u);
  EXPECT_EQ(rows[2].last_session_activity, std::nullopt);
  // "omega-long" has 10 characters, plus one remap.
  EXPECT_EQ(rows[3].session_count, 11u);
  // The bulk rows start at index 4, after the four named ones; "bulk-0" counts 6 + 1 = 7 and
  // "bulk-10" counts 7 + 1 = 8.
  for (std::size_t i = 0; i < 60; ++i) {
    EXPECT_EQ(rows[4 + i].slug, "bulk-" + std::to_string(i));
    EXPECT_EQ(rows[4 + i].session_count, rows[4 + i].slug.size() + 1);
  }
  EXPECT_NE(log.text().find("warning korvane_manager_lib::workflows: list_workflows: sessions of /w/workflows/broken "
                            "failed: io at scan /w/workflows/broken: boom"),
            std::string::npos)
      << log.text();
}

TEST(WorkflowListing, WritesKeysInOrderWithNulls) {
  // One workflow with its fields set to distinct values, so two swapped keys cannot cancel out;
  // the missing activity must come out as null and not vanish.
  WorkflowScan scan{.root = "/w/workflows"};
  scan.workflows.push_back(WorkflowSummary{.slug = "s", .name = "N", .type_id = "t", .type_name = "T", .context = "c",
                                           .path = "/w/workflows/s", .created_at = "2025", .repos = {{"api", "api-dir", "feat"}},
                                           .status = WorkflowStatus::Ready, .tralvex_pending = false, .session_count = 3,
                                           .last_session_activity = std::nullopt});
  // The path ends in the byte FF, which is not valid UTF-8. In an error it is replaced by U+FFFD
  // (EF BF BD) and the listing is still produced.
  scan.invalid.push_back(InvalidWorkflow{
      .dir_name = "bad",
      .error = errors::WorkflowManifestInvalid{.path = "/w/workflows/bad/workflow.json\xff", .cause = "no"}});
  // The last piece is an ordinary literal because the byte escapes for U+FFFD would not be
  // interpreted inside a raw string.
  EXPECT_EQ(listing_json(scan),
            R"({"root":"/w/workflows","workflows":[{"slug":"s","name":"N","type_id":"t","type_name":"T","context":"c",)"
            R"("status":"ready","path":"/w/workflows/s","created_at":"2025","repos":[{"name":"api","dir":"api-dir",)"
            R"("branch":"feat"}],"tralvex_pending":false,"session_count":3,"last_session_activity":null}],)"
            R"("invalid":[{"dir_name":"bad","error":{"code":"workflow_manifest_invalid",)"
            "\"path\":\"/w/workflows/bad/workflow.json\xEF\xBF\xBD\",\"cause\":\"no\"}}]}");
  // A default status has an empty root, written as an empty string and not as null.
  EXPECT_EQ(status_json({}), R"({"tralvex_detected":false,"types_state":"missing","workflows_root":""})");
}

}  // namespace
