// Credentials files (flat YAML, JSON or XML maps of texts) matched against a configurator's
// declared credentials, and credentials typed in the guided wizard. Errors carry the path, the
// reason, the position and at most a declared key, never a value.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/configurators/manifest.h"
#include "core/errors.h"

namespace configurators::credentials {

struct CredentialPresence {
  std::string key;
  bool present = false;
  bool operator==(const CredentialPresence&) const = default;
};

struct ResolvedCredentials {
  std::map<std::string, std::string> strings;
  std::map<std::string, std::filesystem::path> files;  // absolute paths
  bool operator==(const ResolvedCredentials&) const = default;
};

// One declared credential and what the file gave it: nothing, a text or a file's path.
struct Missing {
  bool operator==(const Missing&) const = default;
};
struct Matched {
  const CredentialSpec* credential = nullptr;
  std::variant<Missing, std::string, std::filesystem::path> state;
  bool found() const { return state.index() != 0; }
};

// A credentials file is read only when it is a regular file of at most this size; a FIFO, a device
// or a larger file is an io error naming the file.
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 20;

errors::Result<std::vector<Matched>> read_credentials_file(const std::vector<CredentialSpec>& credentials,
                                                           const std::filesystem::path& path);
errors::Result<std::vector<CredentialPresence>> inspect_credentials(const std::vector<CredentialSpec>& credentials,
                                                                    const std::filesystem::path& path);
errors::Result<ResolvedCredentials> resolve_credentials(const std::vector<CredentialSpec>& credentials,
                                                        const std::filesystem::path& path);
errors::Result<ResolvedCredentials> resolve_typed_credentials(const std::vector<CredentialSpec>& credentials,
                                                              const std::map<std::string, std::string>& typed,
                                                              bool required);

// ---- the three format readers: the text (valid UTF-8, no byte order mark) and the wanted keys in;
// the texts of the wanted keys out, or why the file is refused.

struct Rejection {
  errors::CredentialsFileReason reason = errors::CredentialsFileReason::Syntax;
  std::optional<std::uint64_t> line, column;
  std::optional<std::string> key;
  bool operator==(const Rejection&) const = default;
};
using Wanted = std::set<std::string, std::less<>>;
using Flat = std::map<std::string, std::string, std::less<>>;
using Read = std::expected<Flat, Rejection>;

Read read_json(std::string_view text, const Wanted& wanted);
Read read_yaml(std::string_view text, const Wanted& wanted);
Read read_xml(std::string_view text, const Wanted& wanted);

// 1-based line (line feeds before the offset) and column (characters since the last line feed).
struct Position {
  std::uint64_t line = 1, column = 1;
};
Position position_at(std::string_view text, std::size_t offset);
Rejection reject_at(std::string_view text, std::size_t offset, errors::CredentialsFileReason reason,
                    std::optional<std::string> key = std::nullopt);

// The rule of a flat map shared by the readers: each key once; a repeated key, wanted or not, is
// refused; only wanted keys are kept.
class RootMap {
 public:
  enum class Slot : std::uint8_t { Ignored, Wanted, Repeated };
  explicit RootMap(const Wanted& wanted) : wanted_(wanted) {}
  Slot enter(std::string_view key);
  // The key as a rejection may name it: only when it is wanted.
  std::optional<std::string> named(std::string_view key) const;

 private:
  const Wanted& wanted_;
  std::set<std::string, std::less<>> seen_;
};

}  // namespace configurators::credentials
