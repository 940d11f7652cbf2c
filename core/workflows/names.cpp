/*
 * Judges workflow slugs and repository folder names from their text and returns the first broken
 * rule as the error. The slug check runs its own list of rules, while the repository folder check
 * chains the single-folder check, the shared rename rules and the workflow's reserved entries. The
 * order of the rules therefore decides which cause a caller sees.
 */
#include "core/workflows/names.h"

#include "core/paths/windows_components.h"
#include "core/repos/rename/folder_name.h"
#include "core/text/ascii.h"
#include "core/text/concat.h"
#include "core/text/utf8.h"

namespace workflows {
namespace {

errors::Result<void> slug_invalid(std::string_view slug, std::string cause) {
  return errors::fail(errors::WorkflowSlugInvalid{.slug = std::string(slug), .cause = std::move(cause)});
}

// Bytes of a multi-byte UTF-8 character fall outside these ranges whether char is signed or not,
// so they count as invalid.
bool slug_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

errors::CoreError repo_dir_error(std::string_view name, std::string_view cause) {
  return errors::io_error_msg("validando la carpeta de repo '" + std::string(name) + "'", cause);
}

}  // namespace

errors::Result<void> validate_slug(std::string_view slug) {
  if (slug.empty()) return slug_invalid(slug, "no puede estar vacio");
  // The length is judged before the characters, so an over-long text reports its length.
  if (slug.size() > kMaxSlugBytes)
    return slug_invalid(slug, "supera los " + std::to_string(kMaxSlugBytes) + " caracteres permitidos");
  for (std::size_t i = 0; i < slug.size();) {
    if (slug_char(slug[i])) {
      ++i;
      continue;
    }
    // The whole character, however many bytes it takes.
    const std::size_t start = i;
    // Moves i past the character so the message quotes it whole: for "caf\xC3\xA9" start is 3, i
    // becomes 5 and both bytes are shown.
    text::next_code_point(slug, i);
    // If the decoder made no progress the quotes would be empty, so one byte is taken.
    if (i == start) ++i;
    return slug_invalid(slug, "caracter invalido '" + std::string(slug.substr(start, i - start)) +
                                  "' (solo a-z, 0-9, '-' y '_')");
  }
  if (slug.find("--") != std::string_view::npos) return slug_invalid(slug, "no puede contener la secuencia '--'");
  // front() and back() need a non-empty slug, which the first check guarantees.
  if (slug.front() == '-' || slug.back() == '-') return slug_invalid(slug, "no puede empezar ni terminar con '-'");
  if (repo_rename::is_reserved_device_name(slug))
    return slug_invalid(slug, text::concat({"'", slug, "' es un nombre reservado de Windows"}));
  return {};
}

std::optional<std::string> validate_single_folder_name(std::string_view text) {
  const auto parts = paths::windows::components(text);
  // Empty text fails on the count, "a/b" gives two parts, and "C:" gives one part that is not a
  // plain name.
  if (parts.size() == 1 && parts.front().kind == paths::windows::ComponentKind::Normal) return std::nullopt;
  return std::string(kSingleFolderReason);
}

errors::Result<void> validate_repo_dir(std::string_view name) {
  if (auto why = validate_single_folder_name(name)) return errors::fail(repo_dir_error(name, *why));
  if (auto r = repo_rename::validate_folder_name(name); !r) return r;
  for (std::string_view reserved : kReservedWorkflowEntries)
    if (text::ascii_iequal(name, reserved))
      return errors::fail(repo_dir_error(name, "colisiona con un nombre reservado del workflow"));
  return {};
}

}  // namespace workflows
