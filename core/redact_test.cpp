#include "core/redact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string k40 = "AbCdEfGhIj0123456789aBcDeFgHiJ9876543210";
const std::string k39 = k40.substr(0, 39);
const std::string k20 = "abcdefghijABCDEFGHIJ";
const std::string k19 = k20.substr(0, 19);

struct Case {
  std::string input;
  std::string expected;
};

void expect_rules(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(redact::redact({}, c.input), c.expected) << "input: " << c.input;
  }
}

TEST(RedactRules, AnthropicAndOpenAiKeys) {
  expect_rules({
      {"", ""},
      {"nothing to see", "nothing to see"},
      {"sk-ant-abc", "[REDACTED:anthropic-key]"},
      {" sk-ant-abc", " [REDACTED:anthropic-key]"},
      {"xsk-ant-abc", "xsk-ant-abc"},
      {"_sk-ant-abc", "_[REDACTED:anthropic-key]"},
      {"\xC3\xA9sk-ant-abc", "\xC3\xA9[REDACTED:anthropic-key]"},
      {"key=sk-ant-api03-AB_c-d rest", "key=[REDACTED:anthropic-key] rest"},
      {"a sk-ant-x.sk-ant-y", "a [REDACTED:anthropic-key].[REDACTED:anthropic-key]"},
      {"SK-ANT-ABC", "SK-ANT-ABC"},
      {"sk-" + k19, "sk-" + k19},
      {"sk-" + k20, "[REDACTED:openai-key]"},
      {"(sk-proj-" + k20 + ")", "([REDACTED:openai-key])"},
      {"SK-" + k20, "SK-" + k20},
      {"1sk-" + k20, "1sk-" + k20},
  });
}

TEST(RedactRules, AuthorizationHeader) {
  expect_rules({
      {"Authorization: Bearer " + k40, "Authorization: [REDACTED:authorization]"},
      {"x\nauthorization :\tBasic abc\r\nnext", "x\nauthorization :\t[REDACTED:authorization]\r\nnext"},
      {"AUTHORIZATION:x", "AUTHORIZATION:[REDACTED:authorization]"},
      {"x-authorization: y", "x-authorization: [REDACTED:authorization]"},
      {"preauthorization: y", "preauthorization: y"},
      {"Authorization:", "Authorization:"},
      {"Authorization:\nnext", "Authorization:\nnext"},
      // The rest of the line needs one character, so the last space is taken back.
      {"Authorization:   ", "Authorization:  [REDACTED:authorization]"},
      // A match that starts inside a word does not hide a later one inside its span.
      {"xauthorization: a authorization: b", "xauthorization: a authorization: [REDACTED:authorization]"},
      {"authorization: a\nauthorization: b",
       "authorization: [REDACTED:authorization]\nauthorization: [REDACTED:authorization]"},
  });
}

TEST(RedactRules, Token) {
  expect_rules({
      {"token=" + k40, "token=[REDACTED:token]"},
      {"token=" + k39, "token=" + k39},
      {"Bearer " + k40, "Bearer [REDACTED:token]"},
      {"TOKEN : " + k40 + ".rest", "TOKEN : [REDACTED:token].rest"},
      {"pat\t\t" + k40, "pat\t\t[REDACTED:token]"},
      {"token:\n" + k40, "token:\n[REDACTED:token]"},
      // Too short after "=", so the plain white-space separator wins and "=" joins the run.
      {"token =" + k39, "token [REDACTED:token]"},
      {"token=" + k39 + "+/=_-", "token=[REDACTED:token]"},
      {"token" + k40, "token" + k40},
      {"tokens=" + k40, "tokens=" + k40},
      {"mytoken=" + k40, "mytoken=" + k40},
      {"github_pat " + k40, "github_pat " + k40},
      {"my-token=" + k40, "my-token=[REDACTED:token]"},
      {"xtoken==pat=" + k40, "xtoken==pat=[REDACTED:token]"},
      {"token=" + k40 + " pat=" + k40, "token=[REDACTED:token] pat=[REDACTED:token]"},
  });
}

TEST(RedactRules, UserInfoInUrls) {
  expect_rules({
      {"https://user:pass@host/path", "https://[REDACTED:userinfo]@host/path"},
      {"https://user@host/path", "https://user@host/path"},
      {"git+ssh://u:p@h", "git+ssh://[REDACTED:userinfo]@h"},
      {"HTTPS://U:P@H", "HTTPS://[REDACTED:userinfo]@H"},
      {"https://user:pa:ss@h", "https://[REDACTED:userinfo]@h"},
      {"https://user:p@ss@h", "https://[REDACTED:userinfo]@ss@h"},
      {"https://u:p/x@h", "https://u:p/x@h"},
      {"1a://u:p@h", "1a://u:p@h"},
      {"clone (https://u:p@h) failed", "clone (https://[REDACTED:userinfo]@h) failed"},
      // A URL right after the previous match's "@" still starts at a word boundary.
      {"a://u:p@b://v:q@h", "a://[REDACTED:userinfo]@b://[REDACTED:userinfo]@h"},
  });
}

TEST(RedactAll, QueryValuesMasked) {
  const std::vector<Case> cases = {
      {"https://h/o/r.git?token=abc", "https://h/o/r.git?token=[REDACTED:query]"},
      {"fatal: unable to access 'https://h/r?access_token=x1&ref=main#frag': 403",
       "fatal: unable to access 'https://h/r?access_token=[REDACTED:query]&ref=[REDACTED:query]#frag': 403"},
      {"https://h/r?bare&empty=&&k=v", "https://h/r?[REDACTED:query]&empty=&&k=[REDACTED:query]"},
      {"a https://h/x?t=1 b \"ssh://h/y?u=2\"", "a https://h/x?t=[REDACTED:query] b \"ssh://h/y?u=[REDACTED:query]\""},
      {"https://u:p@h/r?t=1", "https://[REDACTED:userinfo]@h/r?t=[REDACTED:query]"},
      // Only URLs have a query; a question elsewhere stays.
      {"why? a=b https://h/r.git", "why? a=b https://h/r.git"},
      {"/path/with?x=1", "/path/with?x=1"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact::redact_all({}, c.input), c.expected) << "input: " << c.input;
  const std::vector<redact::NamedSecret> known = {{"pw", "hunter2"}};
  EXPECT_EQ(redact::redact_all(known, "hunter2 https://h/?a=b"), "[REDACTED:pw] https://h/?a=[REDACTED:query]");
}

// What a log, a task event or a report carries: every shape is masked, and texts of the same look
// that hold no secret come back unchanged.
TEST(RedactAll, CommonCredentialShapes) {
  const std::string gh36 = "Zx81kQ0pLm3NvB7cR2tY5uW9aS4dF6gH1jK0";
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  const std::vector<Case> cases = {
      // The user part of an http(s) URL, with or without a password; ssh and scp forms stay.
      {"clone https://" + gh36 + "@github.com/o/r.git failed", "clone https://[REDACTED:userinfo]@github.com/o/r.git failed"},
      {"'HTTP://builder@h/r'", "'HTTP://[REDACTED:userinfo]@h/r'"},
      {"https://u:p@h/r", "https://[REDACTED:userinfo]@h/r"},
      {"ssh://git@host/o/r.git and git@host:o/r.git", "ssh://git@host/o/r.git and git@host:o/r.git"},
      {"https://host/o/r@v1 https://host?x=a@b", "https://host/o/r@v1 https://host?x=[REDACTED:query]"},
      {"https://github.com/o/r.git", "https://github.com/o/r.git"},
      // Bare tokens of the well-known shapes.
      {"t ghp_" + gh36 + " gho_" + gh36, "t [REDACTED:github-token] [REDACTED:github-token]"},
      {"ghp_" + gh36.substr(1), "ghp_" + gh36.substr(1)},
      {"xghp_" + gh36, "xghp_" + gh36},
      {"github_pat_11ABCDEFG0123456789_abcdefghijklmnopqrstuvwxyz", "[REDACTED:github-token]"},
      {"(glpat-AbCdEfGhIj0123456789)", "([REDACTED:gitlab-token])"},
      {"xoxb-1234567890-abcdefABCDEF", "[REDACTED:slack-token]"},
      {"id AKIAIOSFODNN7EXAMPLE end", "id [REDACTED:aws-access-key] end"},
      {"AKIA is a prefix", "AKIA is a prefix"},
      {"key AIzaSyA-abcdefghijklmnopqrstuvwxyz012345", "key [REDACTED:google-api-key]"},
      {"sk_live_abcdefghijklmnop1234", "[REDACTED:stripe-key]"},
      {"hf_abcdefghijklmnopqrstuvwxyzABCDEF npm_abcdefghijklmnopqrstuvwxyz0123456789",
       "[REDACTED:huggingface-token] [REDACTED:npm-token]"},
      {"jwt=" + jwt, "jwt=[REDACTED:jwt]"},
      {"Bearer abcdefgh.ijklmnop-q", "Bearer [REDACTED:bearer]"},
      {"a bearer token", "a bearer token"},
      // Assignments to a name ending in password, passwd, secret, token or api_key.
      {"password=hunter2", "password=[REDACTED:secret]"},
      {"export DB_PASSWORD='correct horse' next", "export DB_PASSWORD=[REDACTED:secret] next"},
      {"passwd: x1;rest", "passwd: [REDACTED:secret];rest"},
      {R"({"client_secret": "s3", "api_key":"k"})", R"({"client_secret": [REDACTED:secret], "api_key":[REDACTED:secret]})"},
      {R"(msg {\"Token\":\"abc\"})", R"(msg {\"Token\":[REDACTED:secret]})"},
      {"API-KEY = k1 GITHUB_TOKEN=t", "API-KEY = [REDACTED:secret] GITHUB_TOKEN=[REDACTED:secret]"},
      {"password for db: x, tokens=5 PASSWORD_FILE=/p password=", "password for db: x, tokens=5 PASSWORD_FILE=/p password="},
      // A value an earlier rule masked keeps its marker.
      {"token=ghp_" + gh36, "token=[REDACTED:token]"}, {"key: ghp_" + gh36, "key: [REDACTED:github-token]"},
      {"OPENAI_API_KEY=sk-" + k20, "OPENAI_API_KEY=[REDACTED:openai-key]"},
      {"nothing to see", "nothing to see"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact::redact_all({}, c.input), c.expected) << "input: " << c.input;
  // Known values are masked first, under their own names.
  const std::vector<redact::NamedSecret> known = {{"DB", "hunter2"}};
  EXPECT_EQ(redact::redact_all(known, "password=hunter2"), "password=[REDACTED:DB]");
  // The fixed rules alone leave these shapes to redact_all.
  EXPECT_EQ(redact::redact({}, "https://" + gh36 + "@h password=x"), "https://" + gh36 + "@h password=x");
}

TEST(RedactRules, LaterRulesSeeEarlierMarkers) {
  expect_rules({
      {"https://sk-" + k20 + "@host", "https://[REDACTED:userinfo]@host"},
      {"https://token:" + k40 + "@h", "https://[REDACTED:userinfo]@h"},
      {"Authorization: token " + k40, "Authorization: [REDACTED:authorization]"},
  });
}

TEST(RedactRules, UnicodeWordsAndWhiteSpace) {
  expect_rules({
      {"\u00A0token\u00A0" + k40, "\u00A0token\u00A0[REDACTED:token]"},
      {"token\u2028" + k40, "token\u2028[REDACTED:token]"},
      {"\u00ABtoken=" + k40, "\u00ABtoken=[REDACTED:token]"},
      {"\u00F1token=" + k40, "\u00F1token=" + k40},
      {"\u65E5\u672Ctoken=" + k40, "\u65E5\u672Ctoken=" + k40},
      {"\u0661token=" + k40, "\u0661token=" + k40},
      {"x\u0301token=" + k40, "x\u0301token=" + k40},
      {"Authorization\u3000: x", "Authorization\u3000: [REDACTED:authorization]"},
      {"authorization:\u00A0x", "authorization:[REDACTED:authorization]"},
      {"https://u\u00A0x:p@h", "https://u\u00A0x:p@h"},
      // Simple case folding: KELVIN SIGN is k, LATIN SMALL LETTER LONG S is s.
      {"to\u212Aen=" + k40, "to\u212Aen=[REDACTED:token]"},
      {"\u017Fsh://u:p@h", "\u017Fsh://[REDACTED:userinfo]@h"},
      {"\u00E9https://u:p@h", "\u00E9https://u:p@h"},
  });
}

// What a match can reach: separators over several lines, values of '=' alone or ending in a letter
// outside ASCII, keys after a line break, and lines far longer than a usual one.
TEST(RedactRules, MatchesAsFarAsTheyReach) {
  const std::string eq40(40, '=');
  const std::string long_run(5000, 'A');
  const std::string wide(5000, 'x');
  expect_rules({
      {"token\n\n=\n" + k40, "token\n\n=\n[REDACTED:token]"},
      {"Authorization\n\n: x\ny", "Authorization\n\n: [REDACTED:authorization]\ny"},
      {"token " + eq40, "token [REDACTED:token]"},
      {"token =\n" + eq40 + " next", "token =\n[REDACTED:token] next"},
      {"token=" + k39 + "\u212A", "token=[REDACTED:token]"},
      {"token " + k39 + "\n" + k40, "token " + k39 + "\n" + k40},
      {"a\nsk-" + k20, "a\n[REDACTED:openai-key]"},
      {"sk-" + k19 + "\n" + k20, "sk-" + k19 + "\n" + k20},
      {"pat=" + long_run + "\n", "pat=[REDACTED:token]\n"},
      {wide + " token=" + k40 + " " + wide, wide + " token=[REDACTED:token] " + wide},
      {"https://u:p" + wide + "@h " + wide, "https://[REDACTED:userinfo]@h " + wide},
      {wide + " Authorization: " + wide + "\nnext", wide + " Authorization: [REDACTED:authorization]\nnext"},
  });
}

TEST(RedactKnownSecrets, MaskedInListOrderBeforeRules) {
  const std::vector<redact::NamedSecret> one{{.name = "api", .value = "s3cr3t"}};
  EXPECT_EQ(redact::redact(one, "s3cr3t a s3cr3t b s3cr3t"),
            "[REDACTED:api] a [REDACTED:api] b [REDACTED:api]");
  EXPECT_EQ(redact::redact(one, "S3CR3T"), "S3CR3T");

  const std::vector<redact::NamedSecret> shaped{{.name = "OPENAI_KEY", .value = "sk-" + k20}};
  EXPECT_EQ(redact::redact(shaped, "key: sk-" + k20), "key: [REDACTED:OPENAI_KEY]");

  const std::vector<redact::NamedSecret> overlap{{.name = "x", .value = "aa"}};
  EXPECT_EQ(redact::redact(overlap, "aaa"), "[REDACTED:x]a");

  // Each entry works on the output of the one before, markers included.
  const std::vector<redact::NamedSecret> chained{{.name = "k1", .value = "abc"},
                                                 {.name = "k2", .value = "k1"}};
  EXPECT_EQ(redact::redact(chained, "abc"), "[REDACTED:[REDACTED:k2]]");

  const std::vector<redact::NamedSecret> empty_value{{.name = "e", .value = ""}};
  EXPECT_EQ(redact::redact(empty_value, "text"), "text");
}

TEST(RedactKnownSecrets, NamedSecretsFormsAndOrder) {
  const auto list = redact::named_secrets({
      {"a", "q\"x"},
      {"b", "plain"},
      {"c", ""},
      {"d", "it's <a&b>\n"},
      {"e", "12345"},
      {"f", "l\u2028s"},
  });
  const std::vector<redact::NamedSecret> expected{
      {"d", R"(it\u0027s \u003ca\u0026b\u003e\n)"},
      {"d", R"(it's <a&b>\n)"},
      {"d", "it's <a&b>\n"},
      {"f", R"(l\u2028s)"},
      {"b", "plain"},
      {"e", "12345"},
      {"f", "l\u2028s"},
      {"a", R"(q\"x)"},
      {"a", "q\"x"},
  };
  EXPECT_EQ(list, expected);

  EXPECT_EQ(redact::named_secrets({{"k", "\x01\t\\"}}),
            (std::vector<redact::NamedSecret>{{"k", R"(\u0001\t\\)"}, {"k", "\x01\t\\"}}));
  EXPECT_TRUE(redact::named_secrets({}).empty());
}

TEST(RedactKnownSecrets, LongerFormsMaskedWhole) {
  const auto list = redact::named_secrets({{"a", "pass"}, {"b", "password"}, {"j", "p\"w"}});
  EXPECT_EQ(redact::redact(list, "password pass"), "[REDACTED:b] [REDACTED:a]");
  EXPECT_EQ(redact::redact(list, R"({"v":"p\"w"} p"w)"), R"({"v":"[REDACTED:j]"} [REDACTED:j])");
}

TEST(RedactRejectMaskedValue, RefusesWhatTheRedactorWouldChange) {
  const std::vector<redact::NamedSecret> secrets{{.name = "k", .value = "hunter2"}};
  EXPECT_EQ(redact::reject_masked_value(secrets, "E_OK", "its error code"), "E_OK");
  EXPECT_EQ(redact::reject_masked_value(secrets, "", "its error code"), "");
  const std::string error = "its error code holds a value the redactor masks";
  EXPECT_EQ(redact::reject_masked_value(secrets, "x-hunter2", "its error code"), std::unexpected(error));
  EXPECT_EQ(redact::reject_masked_value({}, "token=" + k40, "its error code"), std::unexpected(error));
  EXPECT_EQ(redact::reject_masked_value({}, "https://u:p@h", "the value"),
            std::unexpected(std::string("the value holds a value the redactor masks")));
}

TEST(RedactRules, PathologicalInputsComplete) {
  std::string url = "a://";
  for (int i = 0; i < 100000; ++i) url += "b:";
  EXPECT_EQ(redact::redact({}, url), url);
  EXPECT_EQ(redact::redact({}, url + "@h"), "a://[REDACTED:userinfo]@h");

  std::string tokens;
  for (int i = 0; i < 100000; ++i) tokens += "token ";
  EXPECT_EQ(redact::redact({}, tokens), tokens);
}

}  // namespace

// Long texts are rewritten in place pass by pass: markers longer and shorter than what they hide,
// side by side in one pass, must leave every byte between them where it belongs.
TEST(RedactLongText, OneCallEqualsItsPartsRedactedApart) {
  const std::vector<redact::NamedSecret> secrets{{"LONG_NAME_OF_A_SECRET", k40 + k40}, {"S", "pw1"}};
  const std::vector<Case> units{
      {"Authorization: x\n", "Authorization: [REDACTED:authorization]\n"},
      {"Authorization: Basic " + k40 + k40 + "\n", "Authorization: [REDACTED:authorization]\n"},
      {"pw1 and " + k40 + k40 + ".\n", "[REDACTED:S] and [REDACTED:LONG_NAME_OF_A_SECRET].\n"},
      {"https://u:p@host/x sk-" + k20 + "\n", "https://[REDACTED:userinfo]@host/x [REDACTED:openai-key]\n"},
      {"plain line without secrets \xC3\xA9\n", "plain line without secrets \xC3\xA9\n"},
      {"BEARER " + k40 + " to\u212Aen=" + k40 + "\n", "BEARER [REDACTED:token] to\u212Aen=[REDACTED:token]\n"},
  };
  for (const bool with_kelvin : {false, true}) {
    std::string text, expected;
    for (std::size_t i = 0; text.size() < (300u << 10); ++i) {
      const Case& unit = units[(i * 5) % (with_kelvin ? units.size() : units.size() - 1)];
      text += unit.input;
      expected += unit.expected;
    }
    EXPECT_EQ(redact::redact(secrets, text), expected) << "with KELVIN SIGN: " << with_kelvin;
  }
}
