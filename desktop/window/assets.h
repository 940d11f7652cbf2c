// The web assets stored in the executable: Brotli-compressed files keyed by "/path", the script
// digests the content-security policy allows, and how one request of the app's origin is answered.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace window::csp {
struct Policy;
}

namespace window::assets {

struct Entry {
  std::string_view key;  // "/index.html", "/assets/index-abc.js"
  std::span<const unsigned char> brotli;
};

struct PageDigests {
  std::string_view page;                      // "/index.html"
  std::span<const std::string_view> digests;  // "'sha256-...='" of each inline script
};

struct Table {
  std::span<const Entry> entries;                    // sorted by key
  std::span<const std::string_view> script_digests;  // one per embedded script file
  std::span<const PageDigests> inline_digests;
};

// The table generated from the interface's build output (linked in by korvane_web_assets).
const Table& embedded();

const Entry* find(const Table& table, std::string_view key);
// The decompressed bytes of an asset, or nothing when it is missing or does not decompress.
std::optional<std::string> get(const Table& table, std::string_view key);
// The script digests followed by the page's inline-script digests.
std::vector<std::string_view> digests_for_page(const Table& table, std::string_view page);

struct Response {
  int status = 200;
  std::string key;  // the asset that answered
  std::string body;
  std::string content_type;
  std::optional<std::string> content_security_policy;  // pages only
  std::string allow_origin;
};

// Answers one request path (query and fragment allowed) of the app's origin. Lookup order: the
// path, path + ".html", path + "/index.html", "/index.html"; a page carries the policy header.
Response serve(const Table& table, const csp::Policy& policy, std::string_view request_path,
               std::string_view origin);

// Content type from the leading bytes for known binary formats, else from the key's extension.
std::string content_type_for(std::string_view key, std::string_view body);

}  // namespace window::assets
