/*
 * Checks how request paths become responses, first on small tables built in the test and then,
 * when the build has them, on the embedded web assets. FixtureTable packs given files with the
 * external brotli command, so that tool must be available to run. The embedded test recomputes
 * script digests from the served bodies and looks for them in the policy header, which ties the
 * generated digests to the bytes a page receives.
 */
#include "desktop/window/assets.h"

#include <algorithm>

#include <gtest/gtest.h>
#include <algorithm>
#include <sodium.h>

#include <algorithm>

#include "desktop/entry/app_context.h"
#include "desktop/window/csp.h"
#include "tests/support/test_env.h"

namespace {

using window::assets::serve;

// Builds a policy source expression from the SHA-256 of the text. The 32-byte hash takes 44 Base64
// characters, and the encoded length also counts the terminating zero.
std::string digest_of(const std::string& text) {
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, hash, sizeof hash, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

std::string directive(const std::string& header, const std::string& name) {
  // The added space keeps "script-src" from matching inside "script-src-elem".
  auto start = header.find(name + " ");
  if (start == std::string::npos) return {};
  auto end = header.find(';', start);
  // From "frame-src 'none'; img-src x" the name frame-src yields "'none'". The last directive has
  // no semicolon, so npos as the count takes the rest of the header.
  return header.substr(start + name.size() + 1, end == std::string::npos ? end : end - start - name.size() - 1);
}

// A small table compressed with the brotli tool, for the lookup order and content types.
struct FixtureTable {
  // The entries hold views into these strings and the table a span over the entries, so a fixture
  // has to stay in place, unmodified, while its table is used.
  std::vector<std::string> keys, packed;
  std::vector<window::assets::Entry> entries;
  window::assets::Table table;

  explicit FixtureTable(std::vector<std::pair<std::string, std::string>> files) {
    test::TempDir dir;
    // Sorting the pairs puts the keys in the order that the table's binary search relies on.
    std::ranges::sort(files);
    for (auto& [key, content] : files) {
      test::write_file(dir / "f", content);
      auto r = test::run({"brotli", "-c", "-q", "5", (dir / "f").string()});
      EXPECT_EQ(r.exit_code, 0);
      keys.push_back(key);
      packed.push_back(r.out);
    }
    // Entries are made only after both string vectors are complete. Growing a vector moves its
    // strings, and a short string keeps its characters inside the object, so earlier views would
    // dangle.
    for (size_t i = 0; i < keys.size(); ++i) {
      entries.push_back({keys[i], {reinterpret_cast<const unsigned char*>(packed[i].data()), packed[i].size()}});
    }
    table.entries = entries;
  }
};

TEST(Assets, LookupOrderAndContentTypes) {
  FixtureTable f({{"/index.html", "<p>start</p>"},
                  {"/about.html", "<p>about</p>"},
                  {"/docs/index.html", "<p>docs</p>"},
                  {"/docs", "plain docs file"},
                  {"/assets/icon-x1.woff", std::string("\x00\x01\x00\x00rest", 8)},
                  {"/assets/app-x2.js", "export {}"},
                  {"/assets/app-x3.css", "p{}"},
                  {"/favicon.ico", std::string("\x00\x00\x01\x00", 4)}});
  window::csp::Policy policy{{{"default-src", "'self'"}}, {}};
  struct Case {
    const char* request;
    const char* key;
    const char* type;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/about", "/about.html", "text/html"},
      {"/about/", "/about.html", "text/html"},
      {"/docs", "/docs", "application/octet-stream"},
      {"/missing/deep?x=1#y", "/index.html", "text/html"},
      {"/assets/app-x2.js?v=3", "/assets/app-x2.js", "text/javascript"},
      {"/assets/app-x3.css", "/assets/app-x3.css", "text/css"},
      {"/assets/icon-x1.woff", "/assets/icon-x1.woff", "font/ttf"},  // by its leading bytes
      {"/favicon.ico", "/favicon.ico", "image/vnd.microsoft.icon"},
  };
  // "/docs" exists both as a plain file and as a directory with an index; the exact key wins, and
  // with neither known leading bytes nor an extension it gets the generic type. The .woff file
  // holds TrueType bytes, which shows that content outranks the name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto res = serve(f.table, policy, c.request, "korvane://app");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.key, c.key);
    EXPECT_EQ(res.content_type, c.type);
    EXPECT_EQ(res.allow_origin, "korvane://app");
    EXPECT_EQ(res.content_security_policy.has_value(), std::string_view(c.key).ends_with(".html"));
  }
  EXPECT_EQ(serve(f.table, policy, "/about", "o").body, "<p>about</p>");
  // The trailing slash is dropped before the lookup, so even this form reaches the plain file and
  // not "/docs/index.html".
  EXPECT_EQ(serve(f.table, policy, "/docs/", "o").body, "plain docs file");
}

TEST(Assets, CorruptEntryIsNotServedAsContent) {
  std::string junk = "not brotli at all";
  window::assets::Entry e{"/index.html", {reinterpret_cast<const unsigned char*>(junk.data()), junk.size()}};
  window::assets::Table t{{&e, 1}, {}, {}};
  EXPECT_FALSE(window::assets::get(t, "/index.html"));
  // The key is found but decompression fails, and serve does not try further candidates after
  // that.
  EXPECT_EQ(serve(t, {}, "/", "o").status, 500);
}

#ifdef KORVANE_HAVE_WEB_ASSETS
// The table built from the interface: every page carries the policy with every script's digest.
TEST(Assets, EmbeddedInterfacePolicy) {
  const auto& table = window::assets::embedded();
  auto context = app::build_app_context(table);
  auto page = serve(table, context.csp, "/", "korvane://app");
  ASSERT_EQ(page.key, "/index.html");
  ASSERT_TRUE(page.content_security_policy);
  const std::string& csp = *page.content_security_policy;
  EXPECT_EQ(directive(csp, "style-src"), "'self' 'unsafe-inline'");
  EXPECT_EQ(directive(csp, "frame-src"), "'none'");
  // An unknown path falls back to the start page, so its policy must be identical.
  EXPECT_EQ(*serve(table, context.csp, "/no/such/page", "o").content_security_policy, csp);
  std::string scripts = directive(csp, "script-src");
  EXPECT_TRUE(scripts.starts_with("'self' "));

  int script_files = 0;
  for (const auto& e : table.entries) {
    if (!e.key.ends_with(".js")) continue;
    ++script_files;
    auto res = serve(table, context.csp, e.key, "korvane://app");
    EXPECT_EQ(res.content_type, "text/javascript");
    EXPECT_FALSE(res.content_security_policy);
    // The hash is taken over the decompressed body, the same bytes a browser would hash.
    EXPECT_NE(scripts.find(digest_of(res.body)), std::string::npos) << e.key;
  }
  // Without this check a table with no scripts would pass the loop untested.
  EXPECT_GE(script_files, 1);
  EXPECT_EQ(table.script_digests.size(), static_cast<size_t>(script_files));

  // The start page's inline script, exactly as the browser hashes it.
  const std::string& html = page.body;
  auto open = html.rfind("<script>");
  auto close = html.find("</script>", open);
  ASSERT_NE(open, std::string::npos);
  // The 8 is the length of "<script>", so the slice holds exactly the text between the tags,
  // whitespace included.
  std::string inline_script = html.substr(open + 8, close - open - 8);
  EXPECT_NE(scripts.find(digest_of(inline_script)), std::string::npos);
  EXPECT_NE(html.find("id=\"km-splash-close\""), std::string::npos);
}
#endif

}  // namespace
