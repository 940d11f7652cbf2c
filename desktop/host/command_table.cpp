/*
 * Holds the fixed table of commands: for each name, how it is run, which arguments it reads and
 * whether a reconcile follows. The argument arrays come first because the table rows refer to
 * them. Lookup by name goes through a list of row numbers sorted once, on first use, so the table
 * itself can stay in its own order. That order matters, since command_index turns a row's position
 * into a number. Callers receive pointers and references into the one static table, not copies,
 * and command_index depends on that.
 */
#include "desktop/host/command_table.h"

#include <algorithm>
#include <array>

namespace app {
namespace {

// Arguments in reading order; "?" rows of the table are the optional ones.
constexpr ArgSpec k_save_app_state[] = {{"newState", ArgType::Value, false, "AppState"}};
// The key is the exact spelling looked up in the caller's JSON object, and it also appears in the
// error text. Renaming one therefore changes both the call and its refusal.
constexpr ArgSpec k_apply_repo_mode[] = {{"modeId", ArgType::Text, false}};
// A U64 must arrive as a JSON number: the text "1" is refused with "expected u64".
constexpr ArgSpec k_get_task[] = {{"taskId", ArgType::U64, false}};
// Both are required, so a caller that has seen no events yet must still send an afterSeq.
constexpr ArgSpec k_get_task_events[] = {{"taskId", ArgType::U64, false}, {"afterSeq", ArgType::U64, false}};
// Same shape as the arrays around it, but each command has its own, so one can gain an argument
// without changing the others.
constexpr ArgSpec k_dismiss_task[] = {{"taskId", ArgType::U64, false}};
constexpr ArgSpec k_cancel_task[] = {{"taskId", ArgType::U64, false}};
constexpr ArgSpec k_read_text_file[] = {{"path", ArgType::Path, false}};
constexpr ArgSpec k_write_text_file[] = {{"path", ArgType::Path, false}, {"content", ArgType::Text, false}};
// Only root is a Path; rel is read as plain Text. Both get the NUL check, root first.
constexpr ArgSpec k_create_directory[] = {{"root", ArgType::Path, false}, {"rel", ArgType::Text, false}};
// Has the same keys and types as k_create_directory, and the argument test sends identical objects
// to both commands. Change the two together.
constexpr ArgSpec k_delete_path[] = {{"root", ArgType::Path, false}, {"rel", ArgType::Text, false}};
constexpr ArgSpec k_path_exists[] = {{"path", ArgType::Path, false}};
constexpr ArgSpec k_tail_log_file[] = {{"lines", ArgType::U64, false}};
// None of the three is optional, so an event without a scope has to send some text for it.
constexpr ArgSpec k_log_frontend_event[] = {{"level", ArgType::Text, false}, {"scope", ArgType::Text, false}, {"message", ArgType::Text, false}};
constexpr ArgSpec k_scan_repos_cmd[] = {{"scanRoot", ArgType::Path, false}};
// The third field set to true marks an argument that may be missing or null. Here {"url":"u"}
// alone is enough, and the body has to cope without a parentDir or a name.
constexpr ArgSpec k_start_clone_repo_task[] = {{"url", ArgType::Text, false}, {"parentDir", ArgType::Path, true}, {"name", ArgType::Text, true}};
constexpr ArgSpec k_start_import_repo_zip_task[] = {{"zipPath", ArgType::Path, false}};
constexpr ArgSpec k_fetch_repo[] = {{"repoPath", ArgType::Path, false}};
// Only worktreePath must be present. An optional argument that is sent is still checked, so a
// repoName containing a NUL fails the call.
constexpr ArgSpec k_scan_solutions_cmd[] = {{"worktreePath", ArgType::Path, false}, {"repoName", ArgType::Text, true}, {"forceScan", ArgType::Bool, true}};
// The only argument is optional, so an empty object is a valid call and the body must handle
// having no list at all, as distinct from an empty one.
constexpr ArgSpec k_invalidate_solution_cache_cmd[] = {{"worktreePaths", ArgType::Paths, true}};
constexpr ArgSpec k_start_rename_repo_task[] = {{"repoName", ArgType::Text, false}, {"newName", ArgType::Text, false}, {"linkSessions", ArgType::Bool, false}};
constexpr ArgSpec k_list_branches[] = {{"repoPath", ArgType::Path, false}};
constexpr ArgSpec k_branch_exists[] = {{"repoPath", ArgType::Path, false}, {"name", ArgType::Text, false}};
constexpr ArgSpec k_get_repo_head[] = {{"repoPath", ArgType::Path, false}};
constexpr ArgSpec k_fetch_remote_for_branch[] = {{"worktreePath", ArgType::Path, false}, {"branch", ArgType::Text, false}, {"remote", ArgType::Text, false}};
// With several bad values the error names the first one in this order: a NUL in both branch and
// upstream is reported for branch. Reordering the entries changes which error the caller sees.
constexpr ArgSpec k_set_branch_upstream[] = {{"repoPath", ArgType::Path, false}, {"worktreePath", ArgType::Path, false}, {"branch", ArgType::Text, false}, {"upstream", ArgType::Text, false}};
constexpr ArgSpec k_get_worktree_status_cmd[] = {{"repoName", ArgType::Text, false}, {"worktreePath", ArgType::Path, false}};
constexpr ArgSpec k_list_worktrees_light_cmd[] = {{"repoName", ArgType::Text, false}};
// For a Value the fourth field names the type whose reader checks the object. The spelling
// matters, because a name without a reader lets the object through as it came. Since appearance
// follows plan, the argument test needs a valid sample of ApplyPlan to get that far.
constexpr ArgSpec k_start_create_worktree_task[] = {{"plan", ArgType::Value, false, "ApplyPlan"}, {"appearance", ArgType::Value, true, "WorktreeAppearance"}};
// deleteBranch is an optional Text here, while k_start_workflow_remove_repo_task uses the same key
// for a required Bool. The two are not interchangeable.
constexpr ArgSpec k_start_remove_worktree_task[] = {{"repoName", ArgType::Text, false}, {"repoPath", ArgType::Path, false}, {"dest", ArgType::Path, false}, {"force", ArgType::Bool, false}, {"deleteBranch", ArgType::Text, true}};
constexpr ArgSpec k_start_move_worktree_task[] = {{"repoName", ArgType::Text, false}, {"repoPath", ArgType::Path, false}, {"oldDest", ArgType::Path, false}, {"newDest", ArgType::Path, false}};
// Only a Bool follows branchAction, and a Bool has no NUL cases, so the argument test never needs
// a valid BranchAction. A text argument added after it would call for a sample there.
constexpr ArgSpec k_preflight_worktree_base[] = {{"repoPath", ArgType::Path, false}, {"branchAction", ArgType::Value, false, "BranchAction"}, {"fetchFirst", ArgType::Bool, false}};
// plan is read before repoPath, so a faulty plan is reported even when repoPath is missing as
// well.
constexpr ArgSpec k_start_update_branch_task[] = {{"plan", ArgType::Value, false, "UpdateBranchPlan"}, {"repoPath", ArgType::Path, false}};
// preUpdateSha is required but the other two hashes are not, so the body must be ready for either
// of them to be absent.
constexpr ArgSpec k_resolve_stash_pop_conflict[] = {{"repoPath", ArgType::Path, false}, {"worktreePath", ArgType::Path, false}, {"keep", ArgType::Bool, false}, {"preUpdateSha", ArgType::Text, false}, {"stashSha", ArgType::Text, true}, {"postUpdateSha", ArgType::Text, true}};
constexpr ArgSpec k_get_worktree_recorded_base[] = {{"worktreePath", ArgType::Path, false}, {"branch", ArgType::Text, false}};
constexpr ArgSpec k_start_sync_from_base_task[] = {{"repoName", ArgType::Text, false}, {"repoPath", ArgType::Path, false}, {"worktreePath", ArgType::Path, false}, {"baseBranch", ArgType::Text, false}, {"remote", ArgType::Text, false}};
// resolution is a Value although it is sent as a bare string such as "keep_base": a Value need not
// be an object.
constexpr ArgSpec k_resolve_sync_stash_conflict[] = {{"repoPath", ArgType::Path, false}, {"worktreePath", ArgType::Path, false}, {"resolution", ArgType::Value, false, "SyncResolution"}, {"ctx", ArgType::Value, false, "SyncConflictContext"}};
constexpr ArgSpec k_start_repair_worktree_task[] = {{"repoName", ArgType::Text, false}, {"repoPath", ArgType::Path, false}, {"worktreePath", ArgType::Path, false}};
// An optional argument may stand in the middle, because arguments are found by key and not by
// position. Leaving out appearance does not shift dest or changes.
constexpr ArgSpec k_start_export_worktree_task[] = {{"tool", ArgType::Text, false}, {"wt", ArgType::Value, false, "WorktreeInfo"}, {"appearance", ArgType::Value, true, "WorktreeAppearance"}, {"dest", ArgType::Path, false}, {"changes", ArgType::Texts, false}};
// lockPath is read as Text although repoPath beside it is a Path, so the body receives the two in
// different forms.
constexpr ArgSpec k_clear_stale_git_lock_cmd[] = {{"repoPath", ArgType::Path, false}, {"lockPath", ArgType::Text, false}};
constexpr ArgSpec k_list_pending_changes_cmd[] = {{"worktreePath", ArgType::Path, false}};
constexpr ArgSpec k_reconcile_repo_excludes_cmd[] = {{"repoName", ArgType::Text, false}};
constexpr ArgSpec k_is_tralvex_target_cmd[] = {{"worktreePath", ArgType::Path, false}};
constexpr ArgSpec k_get_workflow_cmd[] = {{"slug", ArgType::Text, false}};
// dir is Text, unlike most folder arguments in this table, and must be present.
constexpr ArgSpec k_get_workflow_repo_status_cmd[] = {{"slug", ArgType::Text, false}, {"dir", ArgType::Text, false}};
constexpr ArgSpec k_get_workflow_dirty_summary_cmd[] = {{"slug", ArgType::Text, false}};
constexpr ArgSpec k_estimate_workflow_clean_cmd[] = {{"slug", ArgType::Text, false}};
// The relative names in the workflow document commands are all Text. This one uses the key relDir
// where the read, rename and delete commands use relPath.
constexpr ArgSpec k_list_workflow_docs_cmd[] = {{"slug", ArgType::Text, false}, {"relDir", ArgType::Text, false}};
constexpr ArgSpec k_read_workflow_doc_cmd[] = {{"slug", ArgType::Text, false}, {"relPath", ArgType::Text, false}};
constexpr ArgSpec k_list_workflow_sessions_cmd[] = {{"slug", ArgType::Text, false}};
// The whole request is one structured value, so an error inside it is reported under the key plan.
constexpr ArgSpec k_start_workflow_create_task[] = {{"plan", ArgType::Value, false, "WorkflowCreatePlan"}};
// An empty list is a valid value but a missing one is not: send "repoNames":[] when there are no
// names to give.
constexpr ArgSpec k_start_workflow_retry_task[] = {{"slug", ArgType::Text, false}, {"repoNames", ArgType::Texts, false}};
constexpr ArgSpec k_start_workflow_recreate_task[] = {{"slug", ArgType::Text, false}, {"repoName", ArgType::Text, false}};
constexpr ArgSpec k_start_workflow_clean_task[] = {{"slug", ArgType::Text, false}, {"repoNames", ArgType::Texts, false}, {"force", ArgType::Bool, false}};
// strategy is a single word such as "merge", checked by the reader of its named type before
// repoNames is looked at.
constexpr ArgSpec k_start_workflow_pull_task[] = {{"slug", ArgType::Text, false}, {"strategy", ArgType::Value, false, "PullStrategy"}, {"repoNames", ArgType::Texts, false}};
// All seven are required, the four flags included, so a caller cannot leave one out to mean false.
// branchRepoPaths is a Texts list in spite of its name, and its entries are read as text.
constexpr ArgSpec k_start_workflow_remove_task[] = {{"slug", ArgType::Text, false}, {"force", ArgType::Bool, false}, {"deleteBranches", ArgType::Bool, false}, {"deleteSessions", ArgType::Bool, false}, {"repoNames", ArgType::Texts, false}, {"branchRepoPaths", ArgType::Texts, false}, {"allBranches", ArgType::Bool, false}};
constexpr ArgSpec k_start_workflow_add_repo_task[] = {{"slug", ArgType::Text, false}, {"repoPlan", ArgType::Value, false, "WorkflowRepoPlan"}};
// The flag is the singular deleteBranch, where k_start_workflow_remove_task has deleteBranches.
// Keys must match exactly, so the wrong one counts as missing.
constexpr ArgSpec k_start_workflow_remove_repo_task[] = {{"slug", ArgType::Text, false}, {"repoName", ArgType::Text, false}, {"deleteBranch", ArgType::Bool, false}, {"force", ArgType::Bool, false}, {"branchRepoPaths", ArgType::Texts, false}};
constexpr ArgSpec k_rename_workflow_cmd[] = {{"slug", ArgType::Text, false}, {"newName", ArgType::Text, false}};
constexpr ArgSpec k_rename_workflow_doc_cmd[] = {{"slug", ArgType::Text, false}, {"relPath", ArgType::Text, false}, {"newName", ArgType::Text, false}};
constexpr ArgSpec k_delete_workflow_doc_cmd[] = {{"slug", ArgType::Text, false}, {"relPath", ArgType::Text, false}};
constexpr ArgSpec k_launch_workflow_session_cmd[] = {{"slug", ArgType::Text, false}};
constexpr ArgSpec k_list_sessions[] = {{"tool", ArgType::Text, false}, {"worktreePath", ArgType::Path, false}};
constexpr ArgSpec k_read_session[] = {{"tool", ArgType::Text, false}, {"path", ArgType::Path, false}};
constexpr ArgSpec k_read_session_manifest[] = {{"tool", ArgType::Text, false}, {"path", ArgType::Path, false}};
// cursor may be left out, but revision and section may not. When cursor is sent it has to be a
// number, not a text holding digits.
constexpr ArgSpec k_read_session_page[] = {{"tool", ArgType::Text, false}, {"path", ArgType::Path, false}, {"revision", ArgType::Text, false}, {"section", ArgType::Text, false}, {"cursor", ArgType::U64, true}};
constexpr ArgSpec k_rename_session[] = {{"tool", ArgType::Text, false}, {"path", ArgType::Path, false}, {"newTitle", ArgType::Text, false}};
constexpr ArgSpec k_delete_session[] = {{"tool", ArgType::Text, false}, {"path", ArgType::Path, false}};
constexpr ArgSpec k_continue_session[] = {{"tool", ArgType::Text, false}, {"sessionId", ArgType::Text, false}, {"cwd", ArgType::Path, false}};
constexpr ArgSpec k_list_all_sessions[] = {{"tool", ArgType::Text, false}};
constexpr ArgSpec k_get_sessions_root_dir[] = {{"tool", ArgType::Text, false}};
// One bad entry refuses the whole call: with ["fine","x\0"] nothing is deleted, not even the first
// path.
constexpr ArgSpec k_delete_sessions[] = {{"tool", ArgType::Text, false}, {"paths", ArgType::Paths, false}};
constexpr ArgSpec k_estimate_worktree_clean_cmd[] = {{"repoPath", ArgType::Path, false}, {"worktreePath", ArgType::Path, false}};
// only is a list of Texts, whereas selected in k_start_repo_clean_task is a list of Paths.
// Swapping the types would change what the body receives.
constexpr ArgSpec k_start_clean_worktree_task[] = {{"repoName", ArgType::Text, false}, {"repoPath", ArgType::Path, false}, {"worktreePath", ArgType::Path, false}, {"only", ArgType::Texts, false}, {"force", ArgType::Bool, false}};
constexpr ArgSpec k_estimate_repo_clean_cmd[] = {{"repoName", ArgType::Text, false}, {"repoPath", ArgType::Path, false}};
constexpr ArgSpec k_start_repo_clean_task[] = {{"repoName", ArgType::Text, false}, {"repoPath", ArgType::Path, false}, {"selected", ArgType::Paths, false}, {"force", ArgType::Bool, false}};
constexpr ArgSpec k_get_configurator_readme[] = {{"configuratorId", ArgType::Text, false}};
constexpr ArgSpec k_read_configurator_asset[] = {{"configuratorId", ArgType::Text, false}, {"relPath", ArgType::Text, false}};
constexpr ArgSpec k_run_configurator_detect[] = {{"configuratorId", ArgType::Text, false}};
constexpr ArgSpec k_inspect_configurator_credentials[] = {{"configuratorId", ArgType::Text, false}, {"path", ArgType::Path, false}};
constexpr ArgSpec k_start_apply_configurator_task[] = {{"plan", ArgType::Value, false, "ConfiguratorApplyPlan"}};
// In a TextMap the keys are checked for NUL as well as the values, and a bad key is reported as a
// "map key". Both maps are required, though {} will do for either.
constexpr ArgSpec k_load_configurator_options[] = {{"configuratorId", ArgType::Text, false}, {"values", ArgType::TextMap, false}, {"credentials", ArgType::TextMap, false}};
constexpr ArgSpec k_start_guided_session[] = {{"plan", ArgType::Value, false, "GuidedPlan"}, {"launch", ArgType::Bool, true}};
// Both are optional, so {} is a complete call. This differs from k_start_guided_session, where the
// plan must be there.
constexpr ArgSpec k_start_triage_session[] = {{"values", ArgType::TextMap, true}, {"launch", ArgType::Bool, true}};
constexpr ArgSpec k_preview_config_pack[] = {{"path", ArgType::Path, false}};
constexpr ArgSpec k_import_config_pack[] = {{"path", ArgType::Path, false}};
constexpr ArgSpec k_delete_config_pack[] = {{"packId", ArgType::Text, false}};
constexpr ArgSpec k_launch_tool_cmd[] = {{"repoName", ArgType::Text, false}, {"toolName", ArgType::Text, false}, {"worktreePath", ArgType::Path, false}};
// commandName and command are separate arguments and both are required, so sending the name alone
// is refused.
constexpr ArgSpec k_run_repo_command_cmd[] = {{"repoName", ArgType::Text, false}, {"commandName", ArgType::Text, false}, {"worktreePath", ArgType::Path, false}, {"command", ArgType::Text, false}};
constexpr ArgSpec k_open_terminal_cmd[] = {{"repoName", ArgType::Text, false}, {"alias", ArgType::Text, false}, {"worktreePath", ArgType::Path, false}};
constexpr ArgSpec k_open_path_in_ide_cmd[] = {{"path", ArgType::Path, false}, {"command", ArgType::Text, false}};
// command comes before worktreePath here, while k_open_path_in_ide_cmd has its path first. Callers
// send keys, so the difference shows only in which error is reported first.
constexpr ArgSpec k_launch_tortoisegit_cmd[] = {{"command", ArgType::Text, false}, {"worktreePath", ArgType::Path, false}};
constexpr ArgSpec k_export_tortoisegit_settings[] = {{"path", ArgType::Path, false}};
// The NUL check goes through the structured value at any depth, keys included, so the body need
// not search it again.
constexpr ArgSpec k_preview_tortoisegit_settings[] = {{"source", ArgType::Value, false, "PreviewSource"}};
constexpr ArgSpec k_apply_tortoisegit_settings[] = {{"token", ArgType::Text, false}};

// A row gives the name, the mode, the arguments in reading order and, where it differs from the
// default, when to reconcile. A row without arguments uses {}. Names must be unique, since lookup
// returns a single row for each. Inserting a row in the middle shifts the index of every later
// one. A Bare row that gained arguments would be passed over by the argument test, which skips
// that mode.
constexpr CommandSpec kCommands[] = {
    {"save_app_state", Mode::Background, k_save_app_state, Reconcile::OnSuccess},
    {"apply_repo_mode", Mode::Background, k_apply_repo_mode},
    {"clear_repo_mode", Mode::Background, {}},
    {"get_app_state", Mode::Background, {}},
    {"get_workspace", Mode::Inline, {}},
    {"list_tasks", Mode::Background, {}},
    {"get_task", Mode::Background, k_get_task},
    {"get_task_events", Mode::Background, k_get_task_events},
    {"dismiss_task", Mode::Background, k_dismiss_task},
    {"cancel_task", Mode::Background, k_cancel_task},
    {"kill_active_task_processes", Mode::Background, {}},
    {"exit_app", Mode::Background, {}},
    {"read_text_file", Mode::Background, k_read_text_file},
    {"write_text_file", Mode::Background, k_write_text_file},
    {"create_directory", Mode::Background, k_create_directory},
    {"delete_path", Mode::Background, k_delete_path},
    {"path_exists", Mode::Background, k_path_exists},
    {"get_log_dir", Mode::Inline, {}},
    {"tail_log_file", Mode::Background, k_tail_log_file},
    {"log_frontend_event", Mode::Inline, k_log_frontend_event},
    {"scan_repos_cmd", Mode::Background, k_scan_repos_cmd},
    {"get_bootstrap_repos", Mode::Inline, {}},
    {"get_builtin_commands", Mode::Bare, {}},
    {"get_builtin_favorites", Mode::Bare, {}},
    {"get_builtin_excludes", Mode::Bare, {}},
    {"start_clone_repo_task", Mode::Background, k_start_clone_repo_task},
    {"start_import_repo_zip_task", Mode::Background, k_start_import_repo_zip_task},
    {"ensure_repos_dir", Mode::Bare, {}},
    {"fetch_repo", Mode::Background, k_fetch_repo, Reconcile::Always},
    {"scan_solutions_cmd", Mode::Background, k_scan_solutions_cmd},
    {"invalidate_solution_cache_cmd", Mode::Background, k_invalidate_solution_cache_cmd},
    {"start_rename_repo_task", Mode::Background, k_start_rename_repo_task},
    {"list_branches", Mode::Background, k_list_branches},
    {"branch_exists", Mode::Background, k_branch_exists},
    {"get_repo_head", Mode::Background, k_get_repo_head},
    {"fetch_remote_for_branch", Mode::Background, k_fetch_remote_for_branch, Reconcile::Always},
    {"set_branch_upstream", Mode::Background, k_set_branch_upstream, Reconcile::Always},
    {"get_worktree_status_cmd", Mode::Background, k_get_worktree_status_cmd},
    {"list_worktrees_light_cmd", Mode::Background, k_list_worktrees_light_cmd},
    {"start_create_worktree_task", Mode::Background, k_start_create_worktree_task},
    {"start_remove_worktree_task", Mode::Background, k_start_remove_worktree_task},
    {"start_move_worktree_task", Mode::Background, k_start_move_worktree_task},
    {"preflight_worktree_base", Mode::Background, k_preflight_worktree_base, Reconcile::Always},
    {"start_update_branch_task", Mode::Background, k_start_update_branch_task},
    {"resolve_stash_pop_conflict", Mode::Background, k_resolve_stash_pop_conflict, Reconcile::Always},
    {"get_worktree_recorded_base", Mode::Background, k_get_worktree_recorded_base},
    {"start_sync_from_base_task", Mode::Background, k_start_sync_from_base_task},
    {"resolve_sync_stash_conflict", Mode::Background, k_resolve_sync_stash_conflict, Reconcile::Always},
    {"start_repair_worktree_task", Mode::Background, k_start_repair_worktree_task},
    {"start_export_worktree_task", Mode::Background, k_start_export_worktree_task},
    {"clear_stale_git_lock_cmd", Mode::Background, k_clear_stale_git_lock_cmd, Reconcile::Always},
    {"list_pending_changes_cmd", Mode::Background, k_list_pending_changes_cmd},
    {"reconcile_repo_excludes_cmd", Mode::Background, k_reconcile_repo_excludes_cmd},
    {"is_tralvex_target_cmd", Mode::Background, k_is_tralvex_target_cmd},
    {"workflows_status_cmd", Mode::Bare, {}},
    {"list_workflow_types_cmd", Mode::Bare, {}},
    {"list_workflows_cmd", Mode::Bare, {}},
    {"get_workflow_cmd", Mode::Background, k_get_workflow_cmd},
    {"get_workflow_repo_status_cmd", Mode::Background, k_get_workflow_repo_status_cmd},
    {"get_workflow_dirty_summary_cmd", Mode::Background, k_get_workflow_dirty_summary_cmd},
    {"estimate_workflow_clean_cmd", Mode::Background, k_estimate_workflow_clean_cmd},
    {"list_workflow_docs_cmd", Mode::Background, k_list_workflow_docs_cmd},
    {"read_workflow_doc_cmd", Mode::Background, k_read_workflow_doc_cmd},
    {"list_workflow_sessions_cmd", Mode::Background, k_list_workflow_sessions_cmd},
    {"start_workflow_create_task", Mode::Background, k_start_workflow_create_task},
    {"start_workflow_retry_task", Mode::Background, k_start_workflow_retry_task},
    {"start_workflow_recreate_task", Mode::Background, k_start_workflow_recreate_task},
    {"start_workflow_clean_task", Mode::Background, k_start_workflow_clean_task},
    {"start_workflow_pull_task", Mode::Background, k_start_workflow_pull_task},
    {"start_workflow_remove_task", Mode::Background, k_start_workflow_remove_task},
    {"start_workflow_add_repo_task", Mode::Background, k_start_workflow_add_repo_task},
    {"start_workflow_remove_repo_task", Mode::Background, k_start_workflow_remove_repo_task},
    {"rename_workflow_cmd", Mode::Background, k_rename_workflow_cmd},
    {"rename_workflow_doc_cmd", Mode::Background, k_rename_workflow_doc_cmd},
    {"delete_workflow_doc_cmd", Mode::Background, k_delete_workflow_doc_cmd},
    {"launch_workflow_session_cmd", Mode::Background, k_launch_workflow_session_cmd},
    {"retry_workflow_registrations_cmd", Mode::Background, {}},
    {"list_sessions", Mode::Background, k_list_sessions},
    {"read_session", Mode::Background, k_read_session},
    {"read_session_manifest", Mode::Background, k_read_session_manifest},
    {"read_session_page", Mode::Background, k_read_session_page},
    {"rename_session", Mode::Background, k_rename_session},
    {"delete_session", Mode::Background, k_delete_session},
    {"continue_session", Mode::Background, k_continue_session},
    {"list_all_sessions", Mode::Background, k_list_all_sessions},
    {"get_sessions_root_dir", Mode::Inline, k_get_sessions_root_dir},
    {"delete_sessions", Mode::Background, k_delete_sessions},
    {"estimate_worktree_clean_cmd", Mode::Background, k_estimate_worktree_clean_cmd},
    {"start_clean_worktree_task", Mode::Background, k_start_clean_worktree_task},
    {"estimate_repo_clean_cmd", Mode::Background, k_estimate_repo_clean_cmd},
    {"start_repo_clean_task", Mode::Background, k_start_repo_clean_task},
    {"get_configurators", Mode::Background, {}},
    {"get_configurator_readme", Mode::Background, k_get_configurator_readme},
    {"read_configurator_asset", Mode::Background, k_read_configurator_asset},
    {"run_configurator_detect", Mode::Background, k_run_configurator_detect},
    {"inspect_configurator_credentials", Mode::Background, k_inspect_configurator_credentials},
    {"start_apply_configurator_task", Mode::Background, k_start_apply_configurator_task},
    {"load_configurator_options", Mode::Background, k_load_configurator_options},
    {"start_guided_session", Mode::Background, k_start_guided_session},
    {"start_triage_session", Mode::Background, k_start_triage_session},
    {"preview_config_pack", Mode::Background, k_preview_config_pack},
    {"import_config_pack", Mode::Background, k_import_config_pack},
    {"list_config_packs", Mode::Bare, {}},
    {"delete_config_pack", Mode::Background, k_delete_config_pack},
    {"get_policy_override_statuses", Mode::Inline, {}},
    {"launch_tool_cmd", Mode::Background, k_launch_tool_cmd},
    {"run_repo_command_cmd", Mode::Background, k_run_repo_command_cmd},
    {"open_terminal_cmd", Mode::Background, k_open_terminal_cmd},
    {"open_path_in_ide_cmd", Mode::Background, k_open_path_in_ide_cmd},
    {"launch_tortoisegit_cmd", Mode::Background, k_launch_tortoisegit_cmd},
    {"get_tortoisegit_settings_status", Mode::Background, {}},
    {"export_tortoisegit_settings", Mode::Background, k_export_tortoisegit_settings},
    {"preview_tortoisegit_settings", Mode::Background, k_preview_tortoisegit_settings},
    {"apply_tortoisegit_settings", Mode::Background, k_apply_tortoisegit_settings},
};

// Stops the build when a row is added or dropped without this number being changed too, so that
// the change to the table is a deliberate one.
static_assert(std::size(kCommands) == 114);

// Indexes of kCommands in ascending name order, for lookup without allocation.
struct SortedIndex {
  // Sixteen bits are ample for 114 rows. By name the list begins 1, 113, 33: apply_repo_mode,
  // apply_tortoisegit_settings, branch_exists.
  std::array<std::uint16_t, std::size(kCommands)> order{};
  SortedIndex() {
    // Starts with every row number once. Sorting only moves them about, so each row stays
    // reachable.
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint16_t>(i);
    // Compares the names behind the numbers, byte by byte. find_command must search with this same
    // ordering, or the binary search would miss rows.
    std::sort(order.begin(), order.end(),
              [](std::uint16_t a, std::uint16_t b) { return kCommands[a].name < kCommands[b].name; });
  }
};

// A static inside a function is built on the first call, and the language makes that safe when
// threads arrive together. Afterwards the list is only read, so lookups need no lock.
const SortedIndex& sorted() {
  static const SortedIndex s;
  return s;
}

}  // namespace

// Finds a row by exact, case-sensitive name, or returns nullptr. The pointer leads into the static
// table, so it stays valid and must not be freed.
const CommandSpec* find_command(std::string_view name) {
  const auto& order = sorted().order;
  auto it = std::lower_bound(order.begin(), order.end(), name,
                             [](std::uint16_t i, std::string_view n) { return kCommands[i].name < n; });
  // The search yields the first name not below the one asked for, which need not be equal.
  // "get_tas" lands on get_task and fails the comparison, and "zzz" lies past the last name, so
  // the end must be tested before it is dereferenced.
  if (it == order.end() || kCommands[*it].name != name) return nullptr;
  return &kCommands[*it];
}

// Gives the rows in table order, not by name, so position i in the span is also the command_index
// of that row.
std::span<const CommandSpec> all_commands() { return kCommands; }

// The index is the distance from the start of the table, so spec must refer to a row obtained from
// find_command or all_commands. The row found for "get_task" gives 6. A copied CommandSpec lies
// outside the array, and the subtraction would then be undefined.
std::size_t command_index(const CommandSpec& spec) { return static_cast<std::size_t>(&spec - kCommands); }

}  // namespace app
