// The self-updater: reads "latest.json" from the configured endpoint, compares versions, downloads
// the release with progress, verifies its minisign signature and replaces the executable with it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "desktop/window/context.h"

namespace window::updater {

// One HTTP GET. on_start gets the total size when the server gives one (before the first chunk);
// the body arrives in chunks. Errors are plain reason texts.
class Fetcher {
 public:
  virtual ~Fetcher() = default;
  virtual std::expected<void, std::string> get(
      const std::string& url, const std::function<void(std::optional<std::uint64_t>)>& on_start,
      const std::function<void(std::string_view)>& on_chunk) = 0;
};

// libcurl over HTTPS only (also for redirects), certificates and host names verified.
std::shared_ptr<Fetcher> https_fetcher(std::string user_agent);

// The entry of the running target in a release manifest.
struct Release {
  std::string version;
  std::string date;
  std::string notes;
  std::string url;
  std::string signature;
  std::string raw_json;
};

// Reads a manifest: "version", "notes", "pub_date" and either "platforms"[target] or a top-level
// "url" and "signature".
std::expected<Release, std::string> parse_manifest(std::string_view text, std::string_view target);

// Download progress as the page receives it: {"event":"Started","data":{"contentLength":n}},
// {"event":"Progress","data":{"chunkLength":n}}, {"event":"Finished"}.
using ProgressSink = std::function<void(const nlohmann::json& event)>;

// Bytes whose signature has been checked; only verify() makes one.
class VerifiedDownload {
 public:
  const std::vector<unsigned char>& bytes() const { return bytes_; }

 private:
  friend class Updater;
  explicit VerifiedDownload(std::vector<unsigned char> b) : bytes_(std::move(b)) {}
  std::vector<unsigned char> bytes_;
};

class Updater {
 public:
  Updater(UpdaterConfig config, std::string running_version, std::shared_ptr<Fetcher> fetcher);

  // The update descriptor {currentVersion, version, date, body, rawJson}, or JSON null when no
  // endpoint is configured or the release is not newer. Remembers the release for download().
  std::expected<nlohmann::json, std::string> check();
  // Downloads the release found by the last check and verifies it against the public key.
  std::expected<void, std::string> download(const ProgressSink& progress);
  // Replaces `target` (by default the running executable) with the verified download, atomically.
  std::expected<void, std::string> install(std::optional<std::filesystem::path> target = std::nullopt);

  // The signature check on its own: the only way to a VerifiedDownload.
  static std::expected<VerifiedDownload, std::string> verify(std::string_view pubkey,
                                                             std::string_view signature,
                                                             std::vector<unsigned char> bytes);
  // Writes the bytes beside `target` and renames them over it, keeping its permission bits.
  static std::expected<void, std::string> replace_file(const VerifiedDownload& download,
                                                       const std::filesystem::path& target);

 private:
  UpdaterConfig config_;
  std::string running_version_;
  std::shared_ptr<Fetcher> fetcher_;
  std::mutex mutex_;
  std::optional<Release> pending_;
  std::optional<VerifiedDownload> downloaded_;
};

}  // namespace window::updater
