/*
 * Runs the minisign verifier over files from the test data folder. One test expects good
 * signatures to pass, prehashed and legacy, each as plain text and as base64. The other starts
 * from a set that verifies and spoils one input per call, so a refusal can be put down to that
 * input alone.
 */
#include "desktop/window/minisign.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>

#include "tests/support/test_env.h"

namespace minisign = window::minisign;

namespace {

// Fixtures made with the minisign tool: a key pair, a payload, and its prehashed and legacy
// signatures; other.pub is a second key.
std::vector<unsigned char> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// libsodium's encoded length counts the terminating NUL, so the last byte is cut off afterwards.
// For "abc" the buffer holds 5 bytes and the result is the 4 characters "YWJj".
std::string base64(const std::string& s) {
  std::string out(sodium_base64_ENCODED_LEN(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

TEST(Minisign, GoodSignaturesPassInTextAndBase64Forms) {
  auto data = bytes(test::window_testdata("payload.bin"));
  std::string pub = test::window_testdata("release.pub");
  ASSERT_EQ(base64(pub).size(), 152u);  // the length update settings carry
  for (const char* sig : {"payload.bin.minisig", "payload.bin.legacy.minisig"}) {
    SCOPED_TRACE(sig);
    EXPECT_TRUE(minisign::verify(pub, test::window_testdata(sig), data));
    auto b = minisign::verify(base64(pub), base64(test::window_testdata(sig)), data);
    EXPECT_TRUE(b) << b.error();
  }
}

TEST(Minisign, ChangedBytesFail) {
  std::string pub = test::window_testdata("release.pub");
  std::string sig = test::window_testdata("payload.bin.minisig");
  auto data = bytes(test::window_testdata("payload.bin"));

  auto changed = data;
  changed[3] ^= 0x01;
  EXPECT_FALSE(window::minisign::verify(pub, sig, changed));
  auto longer = data;
  longer.push_back('x');
  EXPECT_FALSE(window::minisign::verify(pub, sig, longer));

  EXPECT_FALSE(window::minisign::verify(test::window_testdata("other.pub"), sig, data));

  // Only the case of seven letters changes, so the length and the base64 lines stay as they were.
  // The signature over the data still fits, which leaves the global signature over the trusted
  // comment to catch the change.
  std::string comment = sig;
  comment.replace(comment.find("korvane test release"), 7, "KORVANE");
  EXPECT_FALSE(window::minisign::verify(pub, comment, data));

  EXPECT_FALSE(window::minisign::verify(pub, "not a signature", data));
  EXPECT_FALSE(window::minisign::verify("", sig, data));
}

}  // namespace


