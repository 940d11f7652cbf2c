// Verification of minisign signatures (Ed25519, plain or BLAKE2b-prehashed) against a public key.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <expected>

namespace window::minisign {

// pubkey: the key file's text or its base64 form (as update settings carry it); signature: the
// .minisig file's text or its base64 form. Checks the key id, the signature over the data and the
// global signature over the trusted comment. The error is a plain reason text.
std::expected<void, std::string> verify(std::string_view pubkey, std::string_view signature,
                                        std::span<const unsigned char> data);

}  // namespace window::minisign
