/*
 * Checks a minisign signature over data held in memory: both inputs are unpacked to lines and
 * decoded, the key ids are compared, then the signature over the data and the one over the trusted
 * comment are verified. Success needs both signatures to match. The parsed lines are views into
 * the unpacked texts, which must stay alive until the end.
 */
#include "desktop/window/minisign.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace window::minisign {

namespace {

std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Decoded bytes are fewer than the base64 characters, so the text's length is enough room.
  std::vector<unsigned char> out(text.size());
  size_t len = 0;
  const char* end = nullptr;
  // Decoding can succeed on a valid beginning, so the end position must also reach the end of the
  // text.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// Leaves out empty lines and a trailing carriage return, so "a\r\n\nb\n" gives "a" and "b" and the
// line counts below hold for either line ending.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// A minisign file given as its text, or as the base64 of its text.
std::optional<std::string> file_text(std::string_view given) {
  if (given.find("untrusted comment:") != std::string_view::npos) return std::string(given);
  auto raw = from_base64(given);
  if (!raw) return std::nullopt;
  return std::string(raw->begin(), raw->end());
}

}  // namespace

std::expected<void, std::string> verify(std::string_view pubkey, std::string_view signature,
                                        std::span<const unsigned char> data) {
  if (sodium_init() < 0) return std::unexpected("libsodium unavailable");

  auto key_text = file_text(pubkey);
  if (!key_text) return std::unexpected("public key is not valid base64");
  auto key_lines = lines_of(*key_text);
  // The key is the last line, whether or not a comment precedes it.
  std::string_view key_line = key_lines.empty() ? std::string_view{} : key_lines.back();
  auto key = from_base64(key_line);
  // Two algorithm letters, an 8-byte key id and the 32-byte key make 42 bytes; a signature has 64
  // bytes after the same 10, making 74.
  if (!key || key->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || (*key)[0] != 'E' || (*key)[1] != 'd') {
    return std::unexpected("public key is not a minisign Ed25519 key");
  }

  auto sig_text = file_text(signature);
  if (!sig_text) return std::unexpected("signature is not valid base64");
  auto sig_lines = lines_of(*sig_text);
  if (sig_lines.size() != 4 || !sig_lines[0].starts_with("untrusted comment:") ||
      !sig_lines[2].starts_with("trusted comment: ")) {
    return std::unexpected("signature is not a minisign signature file");
  }
  auto sig = from_base64(sig_lines[1]);
  auto global_sig = from_base64(sig_lines[3]);
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES || !global_sig ||
      global_sig->size() != crypto_sign_BYTES) {
    return std::unexpected("signature is malformed");
  }
  bool prehashed;
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    prehashed = false;
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    prehashed = true;
  } else {
    return std::unexpected("unsupported signature algorithm");
  }
  // Compares the key ids alone, to give a clearer error; the proof is the verification below.
  if (std::memcmp(sig->data() + 2, key->data() + 2, 8) != 0) {
    return std::unexpected("signature was made with another key");
  }
  const unsigned char* pk = key->data() + 10;
  const unsigned char* sig_bytes = sig->data() + 10;

  int ok;
  if (prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest;
    // The "ED" form signs the 64-byte BLAKE2b digest of the data instead of the data itself.
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    ok = crypto_sign_verify_detached(sig_bytes, digest.data(), digest.size(), pk);
  } else {
    ok = crypto_sign_verify_detached(sig_bytes, data.data(), data.size(), pk);
  }
  if (ok != 0) return std::unexpected("signature does not match the data");

  std::string_view trusted = sig_lines[2].substr(std::strlen("trusted comment: "));
  // The second signature covers the first one's 64 bytes followed by the comment text without its
  // prefix, which ties the comment to this signature.
  std::vector<unsigned char> global(sig_bytes, sig_bytes + crypto_sign_BYTES);
  global.insert(global.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global_sig->data(), global.data(), global.size(), pk) != 0) {
    return std::unexpected("trusted comment signature does not match");
  }
  return {};
}

}  // namespace window::minisign
