/*
 * Turns a request path into a response from a table of Brotli-compressed assets. serve normalises
 * the path, takes the first candidate key the table holds, decompresses that entry, then derives
 * the content type from the bytes and the key. Keys ending in .html also get a policy header built
 * from the table's digests. Nothing is cached, so each request decompresses its asset again.
 */
#include "desktop/window/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

#include "desktop/window/csp.h"

namespace window::assets {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string_view extension(std::string_view key) {
  auto slash = key.rfind('/');
  auto dot = key.rfind('.');
  // A dot before the last slash belongs to a directory: "/v1.2/readme" has no extension, while
  // "/a/app.min.js" gives "js".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return key.substr(dot + 1);
}

// Path of a request without query, fragment and one trailing "/"; "" stands for the start page.
std::string request_key(std::string_view path) {
  auto cut = path.find_first_of("?#");
  if (cut != std::string_view::npos) path = path.substr(0, cut);
  // This runs after the query is cut, so "/about/?x=1" becomes "/about"; "/" becomes empty and
  // maps to the start page below.
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string key(path);
  if (key.empty()) return "/index.html";
  if (key.front() != '/') key.insert(key.begin(), '/');
  return key;
}

}  // namespace

const Entry* find(const Table& table, std::string_view key) {
  // Binary search needs entries sorted by key, otherwise it can miss a key that is present. For an
  // absent key it stops at the next larger one, hence the equality check.
  auto it = std::ranges::lower_bound(table.entries, key, {}, &Entry::key);
  if (it == table.entries.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::string> get(const Table& table, std::string_view key) {
  const Entry* e = find(table, key);
  if (!e) return std::nullopt;
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  const uint8_t* next_in = e->brotli.data();
  size_t avail_in = e->brotli.size();
  std::array<uint8_t, 64 * 1024> buf;
  BrotliDecoderResult r;
  // All input is supplied up front, so a decoder that still wants input has a truncated entry,
  // which ends the loop as a failure. An asset of 150,000 bytes takes three passes: 65,536, 65,536
  // and 18,928.
  do {
    uint8_t* next_out = buf.data();
    size_t avail_out = buf.size();
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::vector<std::string_view> digests_for_page(const Table& table, std::string_view page) {
  // These are views into the table's storage, which must outlive the result.
  std::vector<std::string_view> out(table.script_digests.begin(), table.script_digests.end());
  for (const auto& p : table.inline_digests) {
    if (p.page == page) out.insert(out.end(), p.digests.begin(), p.digests.end());
  }
  return out;
}

std::string content_type_for(std::string_view key, std::string_view body) {
  struct Magic {
    std::string_view bytes;
    std::string_view type;
  };
  // Patterns containing zero bytes state their length, because as C strings those starting with
  // zero would be empty and match every body. Splitting the literal before "asm" keeps its "a" out
  // of the hex escape.
  static constexpr std::array<Magic, 9> kMagic{{
      {{"\x00\x01\x00\x00", 4}, "font/ttf"},
      {"OTTO", "font/otf"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {"GIF8", "image/gif"},
      {"\xff\xd8\xff", "image/jpeg"},
      {{"\x00\x00\x01\x00", 4}, "image/vnd.microsoft.icon"},
      {{"\x00" "asm", 4}, "application/wasm"},
  }};
  for (const auto& m : kMagic) {
    if (body.substr(0, m.bytes.size()) == m.bytes) return std::string(m.type);
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kExt{{
      {"html", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"ico", "image/vnd.microsoft.icon"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"ttf", "font/ttf"},
      {"woff2", "font/woff2"},
      {"txt", "text/plain"},
      {"map", "application/json"},
      {"wasm", "application/wasm"},
  }};
  auto ext = extension(key);
  for (const auto& [e, type] : kExt) {
    if (ext == e) return std::string(type);
  }
  return "application/octet-stream";
}

Response serve(const Table& table, const csp::Policy& policy, std::string_view request_path,
               std::string_view origin) {
  std::string path = request_key(request_path);
  std::string key;
  // The final candidate makes an unknown path answer with the start page and status 200, not an
  // error.
  for (std::string candidate : {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
    if (find(table, candidate)) {
      key = std::move(candidate);
      break;
    }
  }
  Response res;
  res.allow_origin = std::string(origin);
  std::optional<std::string> body = key.empty() ? std::nullopt : get(table, key);
  if (!body) {
    // Only a table without a start page or with a corrupt entry gets here.
    res.status = 500;
    res.content_type = "text/plain";
    res.body = "asset unavailable";
    return res;
  }
  res.body = std::move(*body);
  res.content_type = content_type_for(key, res.body);
  if (ends_with(key, ".html")) {
    auto digests = digests_for_page(table, key);
    res.content_security_policy = csp::header_text(policy, digests);
  }
  res.key = std::move(key);
  return res;
}

}  // namespace window::assets
