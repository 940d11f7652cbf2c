/*
 * Finds the configurator folders directly under a root, loads their manifests, and also reads one
 * folder's README or one of its images. The listing collects candidate folders in one pass, reads
 * them in parallel, then gathers the results serially and sorts them, so the outcome does not
 * depend on thread timing. A folder with a bad manifest is reported beside the good ones instead
 * of failing the whole listing. The README and asset reads open the configurator by id first and
 * read with a size limit. The results are turned into JSON by appending to a single string.
 */
#include "desktop/configurators/listing.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <system_error>
#include <utility>

#include <tbb/parallel_for.h>

#include "core/configurators/guided.h"
#include "core/configurators/open.h"
#include "core/files/bounded_read.h"
#include "core/json/write.h"
#include "core/paths/lexical.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace app {
namespace {

namespace fs = std::filesystem;

std::string os_cause(const std::error_code& ec) { return errors::os_error_text(ec.value()); }

// The error code overload does not throw: a missing file or one that cannot be examined simply
// counts as no file. This matters inside the parallel loop, where an exception would end the whole
// listing.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// An error object inside a record; an error that has no JSON form (a path that is not UTF-8) is
// written as its display text.
void append_error(std::string& out, const errors::CoreError& error) {
  // Serialization may have appended part of an object before it failed. Cutting back to this
  // length removes that part, so the fallback string does not follow half an object.
  const std::size_t mark = out.size();
  if (errors::serialize_core_error(error, out)) return;
  out.resize(mark);
  json_write::append_string_lossy(out, errors::fmt_core_error(error));
}

struct MimeType {
  std::string_view extension;
  std::string_view mime;
};
// Extensions are written in lower case without the dot, since mime_for compares them with a
// lowered name. An extension not listed here makes the asset refused.
constexpr std::array<MimeType, 6> kMimeTypes = {{
    {"svg", "image/svg+xml"},
    {"webp", "image/webp"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
}};

std::optional<std::string_view> mime_for(const fs::path& file) {
  const std::string ext = file.extension().string();
  // An extension includes its dot, so fewer than two characters means none or a bare dot.
  // "logo.PNG" gives ".PNG", which is cut and lowered to "png" and matches, while a file named
  // just ".png" has no extension by the library's rules.
  if (ext.size() < 2 || !text::valid_utf8(ext)) return std::nullopt;
  const std::string lowered = text::ascii_lowered(std::string_view(ext).substr(1));
  for (const MimeType& m : kMimeTypes)
    if (m.extension == lowered) return m.mime;
  return std::nullopt;
}

}  // namespace

// Fails as a whole only when the root is not usable, cannot be opened or cannot be resolved.
// Problems inside a single folder end up in the listing's invalid part.
errors::Result<ConfiguratorListing> list_configurators(const fs::path& root) {
  if (auto r = configurators::require_root_folder(root); !r) return errors::fail(std::move(r.error()));
  std::uint64_t unblocked = 0;
  configurators::unblock_scripts(root, unblocked);

  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return errors::fail(errors::io_error_owned("read_dir " + json_write::path_lossy(root), ec));
  // Resolved once, before the parallel part, which then only reads it to check folders that are
  // links.
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) {
    return errors::fail(
        errors::ConfiguratorsExtractionFailed{.path = root, .cause = "the folder cannot be resolved: " + os_cause(ec)});
  }

  // The folders in listing order; each is read on its own below, in parallel.
  struct Candidate {
    std::string name;
    bool link = false;
    std::optional<ConfiguratorSummary> summary;
    std::optional<InvalidConfigurator> invalid;
  };
  std::vector<Candidate> candidates;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::error_code entry_ec;
    // is_directory follows links, so a link to a folder passes and is looked at more closely
    // below. An entry that cannot be examined is passed over.
    if (!entry.is_directory(entry_ec) || entry_ec) continue;
    std::string name = entry.path().filename().string();
    if (!text::valid_utf8(name)) continue;
    if (name.starts_with('.') || name.starts_with('_')) continue;
    // If it cannot be told whether the entry is a link, it is treated as one, so it gets the
    // stricter check.
    const bool link = entry.is_symlink(entry_ec) || entry_ec;
    candidates.push_back(Candidate{std::move(name), link, std::nullopt, std::nullopt});
  }
  // Each index writes only to its own candidate, and the vector no longer changes size, so the
  // threads need no lock. Their results stay at the positions of the first pass.
  tbb::parallel_for(std::size_t{0}, candidates.size(), [&](std::size_t i) {
    Candidate& c = candidates[i];
    const fs::path dir = root / c.name;
    if (!is_file(dir / "setup.json")) return;
    // A folder that is no link is the root's own; a link must lead back to it.
    if (c.link && !configurators::is_own_folder(canonical_root, dir, c.name)) {
      c.invalid = InvalidConfigurator{
          c.name, errors::ManifestInvalid{.path = dir / "setup.json",
                                          .cause = "the folder is a link to somewhere else, not a folder of its own"}};
      return;
    }
    auto manifest = configurators::load_manifest(dir, c.name);
    if (!manifest) {
      c.invalid = InvalidConfigurator{c.name, std::move(manifest.error())};
      return;
    }
    c.summary = ConfiguratorSummary{dir, is_file(dir / "README.md"), std::move(*manifest)};
  });
  ConfiguratorListing listing;
  for (Candidate& c : candidates) {
    if (c.summary) listing.configurators.push_back(std::move(*c.summary));
    if (c.invalid) listing.invalid.push_back(std::move(*c.invalid));
  }
  // The sort is stable, so configurators with equal names keep the order of the directory pass.
  // Names compare byte by byte, which puts "Zeta" before "alpha".
  std::stable_sort(
      listing.configurators.begin(), listing.configurators.end(),
      [](const ConfiguratorSummary& a, const ConfiguratorSummary& b) { return a.manifest.name < b.manifest.name; });
  std::stable_sort(listing.invalid.begin(), listing.invalid.end(),
                   [](const InvalidConfigurator& a, const InvalidConfigurator& b) { return a.dir_name < b.dir_name; });
  return listing;
}

// Writes the listing in a fixed key order, escaping the text values on the way. stale comes from
// the caller and is passed through without being checked against the listing.
std::string listing_json(const ConfiguratorListing& listing, bool stale) {
  std::string out = "{\"configurators\":[";
  bool first = true;
  for (const ConfiguratorSummary& s : listing.configurators) {
    if (!first) out += ',';
    first = false;
    const configurators::ConfiguratorManifest& m = s.manifest;
    out += "{\"id\":";
    json_write::append_string_lossy(out, m.id);
    out += ",\"name\":";
    json_write::append_string_lossy(out, m.name);
    out += ",\"description\":";
    json_write::append_string_lossy(out, m.description);
    out += ",\"version\":";
    json_write::append_string_lossy(out, m.version);
    out += ",\"targets\":[";
    for (std::size_t i = 0; i < m.targets.size(); ++i) {
      if (i > 0) out += ',';
      json_write::append_string_lossy(out, m.targets[i]);
    }
    out += "],\"has_readme\":";
    json_write::append_bool(out, s.has_readme);
    out += ",\"path\":";
    json_write::append_string_lossy(out, json_write::path_lossy(s.path));
    out += ",\"manifest\":";
    // The manifest appends its own JSON to the same string, so it must add exactly one complete
    // value here.
    m.serialize(out);
    out += '}';
  }
  out += "],\"invalid\":[";
  // Reset for the second array; otherwise its first element would be preceded by a comma.
  first = true;
  for (const InvalidConfigurator& i : listing.invalid) {
    if (!first) out += ',';
    first = false;
    out += "{\"dir_name\":";
    json_write::append_string_lossy(out, i.dir_name);
    out += ",\"error\":";
    // Appends either an object or a string, so a reader of the JSON has to accept both forms under
    // "error".
    append_error(out, i.error);
    out += '}';
  }
  out += "],\"stale\":";
  json_write::append_bool(out, stale);
  out += '}';
  return out;
}

errors::Result<std::string> configurator_readme(const fs::path& root, std::string_view id) {
  auto opened = configurators::open_configurator(root, id);
  if (!opened) return errors::fail(std::move(opened.error()));
  const fs::path readme = opened->dir / "README.md";
  auto text = files::read_regular_file(readme, configurators::kMaxFolderFileBytes);
  if (!text) return errors::fail(text.error().io_error("leer README " + json_write::path_lossy(readme)));
  // The content is returned as text, so other encodings are refused as an error instead of being
  // altered to fit.
  if (!text::valid_utf8(*text)) {
    return errors::fail(
        errors::io_error_msg("leer README " + json_write::path_lossy(readme), "stream did not contain valid UTF-8"));
  }
  return std::move(*text);
}

// Goes from the cheapest check to the dearest: the text of the path, then its extension, then the
// real location on disk, and only then the content. A path refused at one of these stages gives
// the same AssetPathInvalid, which carries the path as the caller wrote it.
errors::Result<ConfiguratorAsset> read_configurator_asset(const fs::path& root, std::string_view id,
                                                          std::string_view rel_path) {
  auto opened = configurators::open_configurator(root, id);
  if (!opened) return errors::fail(std::move(opened.error()));
  auto refused = [&] { return errors::fail(errors::AssetPathInvalid{.path = std::string(rel_path)}); };
  // Both separators and drive letters count: the folders are written for Windows.
  if (text::trim_white_space(rel_path).empty() || !paths::validate_relative_path(rel_path)) return refused();
  const fs::path joined = configurators::join_relative(opened->dir, rel_path);
  // Decided from the name alone, before the disk is asked about the file, so an extension outside
  // the table is refused whether or not the file exists.
  const auto mime = mime_for(joined);
  if (!mime) return refused();

  std::error_code ec;
  // Both paths are resolved before they are compared. If img/logo.png is a link to
  // /other/logo.png, its text lies inside the folder but its resolved form does not.
  const fs::path folder = fs::canonical(opened->dir, ec);
  if (ec) return errors::fail(errors::io_error_owned("canonicalize " + json_write::path_lossy(opened->dir), ec));
  const fs::path file = fs::canonical(joined, ec);
  // A file that does not exist cannot be resolved, and is answered like a path that is not
  // allowed.
  if (ec) return refused();
  // The second test excludes the folder itself, so the resolved path must name something below it.
  if (!paths::is_within(file, folder) || paths::components_equal(file, folder)) return refused();

  // Reads the resolved path, the one that was compared with the folder, and not the joined one.
  auto bytes = files::read_regular_file(file, configurators::kMaxFolderFileBytes);
  if (!bytes) return errors::fail(bytes.error().io_error("leer asset " + json_write::path_lossy(file)));
  return ConfiguratorAsset{*mime, configurators::base64_encode(*bytes)};
}

std::string asset_json(const ConfiguratorAsset& asset) {
  std::string out = "{\"mime\":";
  json_write::append_string_lossy(out, asset.mime);
  out += ",\"base64\":";
  out += '"';
  out += asset.base64;  // the base64 alphabet needs no escapes
  out += "\"}";
  return out;
}

}  // namespace app
