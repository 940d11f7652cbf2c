// Masking of secrets inside texts that are shown, logged or written: first the exact values the caller
// knows, each under its own name, then fixed rules for common key, token and credential shapes.
#pragma once

#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace redact {

// One known secret: every exact occurrence of `value` (never empty) becomes "[REDACTED:<name>]".
struct NamedSecret {
  std::string name;
  std::string value;
  bool operator==(const NamedSecret&) const = default;
};

// Masks every known secret, in list order, then applies the fixed rules (anthropic-key, openai-key,
// authorization, token, userinfo) in that order. Never fails; a text with nothing to mask comes back equal.
// Pass an empty list ({}) to apply the fixed rules alone.
std::string redact(std::span<const NamedSecret> secrets, std::string_view text);

// For what the log, task events and reports carry: redact(), then the common credential shapes:
// the user part of an http(s) URL even without a password ("https://<token>@host"; "ssh://git@host"
// and "git@host:path" stay), GitHub, GitLab, Slack, npm and Hugging Face tokens, AWS access key ids,
// Google and Stripe keys, JWTs, bearer tokens of 16 characters or more, and the value assigned to a
// name ending in password, passwd, secret, token or api_key ("DB_PASSWORD=x", "\"token\": \"x\"").
// Last, the query of every URL ("scheme://..." up to white space or a quote): each parameter's value,
// or a parameter without '=' whole, becomes "[REDACTED:query]".
std::string redact_all(std::span<const NamedSecret> secrets, std::string_view text);

// The value itself when redact() would leave it unchanged; otherwise the error text
// "<name> holds a value the redactor masks". `name` describes the value in words ("its error code").
std::expected<std::string, std::string> reject_masked_value(std::span<const NamedSecret> secrets,
                                                            std::string_view value, std::string_view name);

// The known-secret list for a set of credentials (name -> value). Each non-empty value gives, under its
// name, the value itself, its form inside a JSON string, and that form with ' < > & U+0085 U+2028 U+2029
// written as \u escapes; equal forms once. Sorted by value length, longest first, ties in input order.
std::vector<NamedSecret> named_secrets(const std::map<std::string, std::string>& credentials);

// The configurator engine's name for named_secrets.
inline std::vector<NamedSecret> secret_needles(const std::map<std::string, std::string>& credentials) {
  return named_secrets(credentials);
}

}  // namespace redact
