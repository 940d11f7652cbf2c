/*
 * Takes an update through check, download and install, in that order. check keeps a newer release
 * in pending_, download fetches that release and keeps its bytes in downloaded_ once the signature
 * fits, and install writes them over the executable. A step whose input is missing returns an
 * error. mutex_ guards both fields and is not held during a transfer, so a slow fetch does not
 * block the other calls.
 */
#include "desktop/window/updater.h"

#include <cstring>
#include <nlohmann/json.hpp>

#include "core/files/whole_file.h"
#include "desktop/window/minisign.h"
#include "desktop/window/semver.h"

namespace window::updater {

namespace {

using nlohmann::json;

constexpr std::size_t kManifestLimit = 1 << 20;

// A missing field and one of another type both read as empty, so callers test required fields with
// empty().
std::string text_field(const json& obj, const char* name) {
  auto it = obj.find(name);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::expected<Release, std::string> parse_manifest(std::string_view text, std::string_view target) {
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::unexpected("release manifest is not a JSON object");
  Release r;
  r.version = text_field(doc, "version");
  if (!semver::parse(r.version)) return std::unexpected("release manifest has no valid version");
  r.notes = text_field(doc, "notes");
  r.date = text_field(doc, "pub_date");
  // A manifest takes one of two forms. With "platforms", url and signature come from the target's
  // entry; without it, they stand at the top level. Version, notes and date are read from the top
  // level in both.
  const json* entry = &doc;
  if (auto platforms = doc.find("platforms"); platforms != doc.end()) {
    if (!platforms->is_object()) return std::unexpected("release manifest platforms is not an object");
    auto it = platforms->find(std::string(target));
    if (it == platforms->end() || !it->is_object()) {
      return std::unexpected("release manifest has no entry for " + std::string(target));
    }
    entry = &*it;
  }
  r.url = text_field(*entry, "url");
  r.signature = text_field(*entry, "signature");
  if (r.url.empty()) return std::unexpected("release manifest entry has no url");
  if (r.signature.empty()) return std::unexpected("release manifest entry has no signature");
  r.raw_json = doc.dump();
  return r;
}

Updater::Updater(UpdaterConfig config, std::string running_version, std::shared_ptr<Fetcher> fetcher)
    : config_(std::move(config)), running_version_(std::move(running_version)), fetcher_(std::move(fetcher)) {}

// A null result means there is nothing to offer: no endpoint or key is configured, or the release
// is not newer. Failures to fetch or read the manifest come back as errors.
std::expected<json, std::string> Updater::check() {
  if (config_.endpoints.empty() || config_.pubkey.empty()) return json(nullptr);
  std::string body;
  bool too_big = false;
  auto fetched = fetcher_->get(
      config_.endpoints.front(), [](auto) {},
      [&](std::string_view chunk) {
        // A chunk that would pass the limit is dropped, but the transfer goes on and a smaller one
        // may still be added. The body can then have gaps, so too_big is tested before parsing.
        if (body.size() + chunk.size() > kManifestLimit) too_big = true;
        else body.append(chunk);
      });
  if (!fetched) return std::unexpected(fetched.error());
  if (too_big) return std::unexpected("release manifest is too large");
  auto release = parse_manifest(body, config_.target);
  if (!release) return std::unexpected(release.error());
  auto running = semver::parse(running_version_);
  auto offered = semver::parse(release->version);
  std::lock_guard lock(mutex_);
  // offered needs no test because parse_manifest has already parsed the same text. An equal
  // version compares as 0 and counts as no update, and so does a running version that does not
  // parse.
  if (!running || semver::compare(*offered, *running) <= 0) {
    pending_.reset();
    return json(nullptr);
  }
  json descriptor = {
      {"currentVersion", running_version_},
      {"version", release->version},
      {"date", release->date.empty() ? json(nullptr) : json(release->date)},
      {"body", release->notes},
      {"rawJson", json::parse(release->raw_json)},
  };
  // The release is moved only after the descriptor has been built from it. Bytes of an earlier
  // download are dropped, so install asks for a new one.
  pending_ = std::move(*release);
  downloaded_.reset();
  return descriptor;
}

// Works on a copy of the pending release, so a check that runs during the transfer cannot change
// the address or signature in use. Progress is called on the way with Started, one Progress for
// each chunk, and Finished.
std::expected<void, std::string> Updater::download(const ProgressSink& progress) {
  Release release;
  {
    std::lock_guard lock(mutex_);
    if (!pending_) return std::unexpected("no update has been found by a check");
    release = *pending_;
  }
  std::vector<unsigned char> bytes;
  bool started = false;
  auto start = [&](std::optional<std::uint64_t> length) {
    started = true;
    json data = json::object();
    if (length) data["contentLength"] = *length;
    progress({{"event", "Started"}, {"data", data}});
  };
  auto fetched = fetcher_->get(release.url, start, [&](std::string_view chunk) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    progress({{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
  });
  if (!fetched) return std::unexpected(fetched.error());
  // If the fetcher never called start, Started is sent here without a length, so Finished always
  // has a Started before it.
  if (!started) start(std::nullopt);
  // Finished marks the end of the transfer only. The signature is checked afterwards, and a
  // refusal is reported by the return value alone.
  progress({{"event", "Finished"}});
  auto verified = verify(config_.pubkey, release.signature, std::move(bytes));
  if (!verified) return std::unexpected(verified.error());
  std::lock_guard lock(mutex_);
  downloaded_ = std::move(*verified);
  return {};
}

// Holds the lock during the whole replacement, so downloaded_ cannot change while it is being
// written. Without a target, the running program's own file is replaced.
std::expected<void, std::string> Updater::install(std::optional<std::filesystem::path> target) {
  std::lock_guard lock(mutex_);
  if (!downloaded_) return std::unexpected("no verified download to install");
  std::filesystem::path dest;
  if (target) {
    dest = *target;
  } else {
    std::error_code ec;
    // On Linux this link names the file the process was started from, whatever the command line or
    // working folder says.
    dest = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected("cannot find the running executable: " + ec.message());
  }
  auto done = replace_file(*downloaded_, dest);
  // A failed replacement keeps the download, so install can be called again without fetching.
  // After a success a second call needs a new download.
  if (done) downloaded_.reset();
  return done;
}

// The vector that was checked is the one moved into the result, so the bytes to be installed are
// those the signature covers.
std::expected<VerifiedDownload, std::string> Updater::verify(std::string_view pubkey,
                                                             std::string_view signature,
                                                             std::vector<unsigned char> bytes) {
  auto ok = minisign::verify(pubkey, signature, bytes);
  if (!ok) return std::unexpected("signature verification failed: " + ok.error());
  return VerifiedDownload(std::move(bytes));
}

std::expected<void, std::string> Updater::replace_file(const VerifiedDownload& download,
                                                       const std::filesystem::path& target) {
  const auto& bytes = download.bytes();
  // An existing executable keeps its bits, a new one is 0755; a failed close does not count.
  auto written = files::write_atomic(target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                     {.temp = files::TempName::Unique,
                                      .unique_tag = "update-",
                                      .create_folder = false,
                                      .sync_folder = false,
                                      .new_file_mode = 0755,
                                      .close_failure = std::nullopt});
  if (written) return {};
  const char* what = "cannot replace the executable";
  // Steps without a case keep the general text. The system's reason is added to it, as in "cannot
  // create the update file: Permission denied".
  switch (written.error().step) {
    case files::WriteStep::CreateTmp: what = "cannot create the update file"; break;
    case files::WriteStep::WriteTmp: what = "cannot write the update file"; break;
    case files::WriteStep::FsyncTmp: what = "cannot finish the update file"; break;
    default: break;
  }
  return std::unexpected(std::string(what) + ": " + std::strerror(written.error().cause.value()));
}

}  // namespace window::updater
