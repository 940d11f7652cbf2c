/*
 * Checks a proposed display name, and renames a workflow by loading its manifest, replacing the
 * name in it and writing the manifest back; the rename does no checking of its own, so callers
 * validate first.
 */
#include "core/workflows/rename.h"

#include "core/text/unicode.h"
#include "core/text/utf8.h"
#include "core/workflows/manifest.h"

namespace workflows {

errors::Result<std::string> validate_workflow_name(std::string_view name) {
  const std::string_view trimmed = text::trim_white_space(name);
  // Counted after trimming and in code points, not bytes: 50 two-byte letters pass although they
  // take 100 bytes.
  const std::size_t length = text::code_point_count(trimmed);
  if (length < 1 || length > kMaxWorkflowNameChars)
    return errors::fail(errors::io_error_msg(
        "validate the workflow name", "must have between 1 and " + std::to_string(kMaxWorkflowNameChars) + " characters"));
  return std::string(trimmed);
}

errors::Result<void> rename_workflow(const std::filesystem::path& workflows_root, std::string_view slug,
                                     std::string name) {
  auto loaded = load_workflow(workflows_root, slug);
  if (!loaded) return errors::fail(std::move(loaded.error()));
  loaded->manifest.name = std::move(name);
  return write_workflow_manifest(loaded->path, loaded->manifest);
}

}  // namespace workflows
