// Redaction throughput on mixed script and git output, and linear time on inputs that make backtracking
// engines struggle. Each case runs beside perl applying the same rules to the same text.
#include "core/redact.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::map<std::string, std::string> kCredentials{
    {"GITHUB_TOKEN", "ghp_Zx81kQ0pLm3NvB7cR2tY5uW9aS4dF6gH1jK0"},
    {"DB_PASSWORD", "correct-horse-battery"},
    {"API_SECRET", "s3cr3t-valu3"},
};

std::string mixed_text(std::size_t bytes) {
  const std::array<std::string, 13> lines{
      "2024-05-01T10:00:00Z INFO fetching origin for repo korvane-tools (branch main)\n",
      "remote: Enumerating objects: 1523, done. Counting objects: 100% (1523/1523), done.\n",
      "fatal: unable to access "
      "'https://builder:ghp_Zx81kQ0pLm3NvB7cR2tY5uW9aS4dF6gH1jK0@git.example.com/a.git/'\n",
      "Authorization: Bearer eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0\n",
      "config: token = Zx81kQ0pLm3NvB7cR2tY5uW9aS4dF6gH1jK0Zx81kQ0pLm3N written to settings\n",
      "Instalando dependencias en C:\\Users\\desarrollo\\proyectos\\cami\xC3\xB3n \xE2\x80\x94 listo en 3,2 "
      "s\n",
      "\xE8\xA8\xAD\xE5\xAE\x9A\xE3\x82\x92\xE8\xAA\xAD\xE3\x81\xBF\xE8\xBE\xBC\xE3\x81\xBF\xE4\xB8\xAD: "
      "\xE3\x83\xAA\xE3\x83\x9D\xE3\x82\xB8\xE3\x83\x88\xE3\x83\xAA 42 \xE4\xBB\xB6\n",
      "export OPENAI_API_KEY=sk-proj-AbCdEfGhIjKlMnOpQrStUvWxYz0123456789 # do not commit\n",
      "password for db: correct-horse-battery (from env API_SECRET=s3cr3t-valu3)\n",
      "claude: using ANTHROPIC_API_KEY=sk-ant-api03-Qw3rTy_uI0pAsDfGhJkL-ZxCvBnM1234567890abcdefAA\n",
      "warning: could not open directory 'node_modules/.cache/': Permission denied\n",
      "   Compiling serde v1.0.197 (/home/dev/.cargo/registry/src/index.crates.io-6f17d22bba15001f)\n",
      "see https://docs.example.com/guide#tokens for how to pass a personal access token safely\n",
  };
  std::string out;
  out.reserve(bytes + 200);
  for (std::size_t i = 0; out.size() < bytes; ++i) out += lines[(i * 7) % lines.size()];
  out.resize(bytes);
  return out;
}

std::string repeated(std::string_view head, std::string_view unit, std::size_t count) {
  std::string out(head);
  out.reserve(head.size() + unit.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

std::string url_input(std::size_t n) { return repeated("a://", "b:", n); }
std::string token_input(std::size_t n) { return repeated("", "token ", n); }

// perl with the same known values and rules, reading the whole file as one UTF-8 text; with
// `all`, also the rules redact_all adds (its last step, the masking of URL queries, is not mirrored).
class PerlRedactor {
 public:
  explicit PerlRedactor(bool all = false)
      : dir_(fs::temp_directory_path() / ("redact-bench-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
    std::ofstream script(dir_ / "redact.pl");
    for (const redact::NamedSecret& s : redact::named_secrets(kCredentials)) {
      script << "s/\\Q" << s.value << "\\E/[REDACTED:" << s.name << "]/g;\n";
    }
    script << R"(s/(^|[^A-Za-z0-9])sk-ant-[A-Za-z0-9_\-]+/${1}[REDACTED:anthropic-key]/g;
s/(^|[^A-Za-z0-9])sk-[A-Za-z0-9_\-]{20,}/${1}[REDACTED:openai-key]/g;
s/(?i)\b(authorization\s*:[ \t]*)[^\r\n]+/${1}[REDACTED:authorization]/g;
s/(?i)\b(token|pat|bearer)(\s*[:=]\s*|\s+)[A-Za-z0-9+\/=_\-]{40,}/${1}${2}[REDACTED:token]/g;
s/(?i)\b([a-z][a-z0-9+.\-]*:\/\/)[^\/\s:@]+:[^\/\s@]+@/${1}[REDACTED:userinfo]@/g;
)";
    if (!all) return;
    script << R"(s/(?i)\b(https?:\/\/)[^\/?#\s:@]+@/${1}[REDACTED:userinfo]@/g;
s/(^|[^A-Za-z0-9_])gh[pousr]_[A-Za-z0-9]{36,}/${1}[REDACTED:github-token]/g;
s/(^|[^A-Za-z0-9_])github_pat_[A-Za-z0-9_]{22,}/${1}[REDACTED:github-token]/g;
s/(^|[^A-Za-z0-9_])gl(?:pat|dt|rt|ptt)-[A-Za-z0-9_\-]{20,}/${1}[REDACTED:gitlab-token]/g;
s/(^|[^A-Za-z0-9_])xox[abposr]-[A-Za-z0-9\-]{10,}/${1}[REDACTED:slack-token]/g;
s/(^|[^A-Za-z0-9])(?:AKIA|ASIA)[A-Z0-9]{16,}/${1}[REDACTED:aws-access-key]/g;
s/(^|[^A-Za-z0-9_\-])AIza[A-Za-z0-9_\-]{35,}/${1}[REDACTED:google-api-key]/g;
s/(^|[^A-Za-z0-9])[rs]k_(?:live|test)_[A-Za-z0-9]{16,}/${1}[REDACTED:stripe-key]/g;
s/(^|[^A-Za-z0-9_])hf_[A-Za-z0-9]{30,}/${1}[REDACTED:huggingface-token]/g;
s/(^|[^A-Za-z0-9_])npm_[A-Za-z0-9]{36,}/${1}[REDACTED:npm-token]/g;
s/(^|[^A-Za-z0-9_\-])eyJ[A-Za-z0-9_\-]+\.eyJ[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]*/${1}[REDACTED:jwt]/g;
s/(?i)\b(bearer[ \t]+)[A-Za-z0-9\-._~+\/]{16,}=*/${1}[REDACTED:bearer]/g;
s/(?i)(password|passwd|secret|token|api[_\-]?key)(\\?["']?[ \t]*[:=][ \t]*)(?:\\?"[^"\r\n]*"|'[^'\r\n]*'|[^\s"'`,;&\\\[][^\s"'`,;&\\]*)/${1}${2}[REDACTED:secret]/g;
)";
  }
  ~PerlRedactor() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void set_input(const std::string& text) { std::ofstream(dir_ / "input.txt", std::ios::binary) << text; }

  bool run() const {
    const std::string cmd = "perl -CSD -0777 -p '" + (dir_ / "redact.pl").string() + "' '" +
                            (dir_ / "input.txt").string() + "' > /dev/null";
    return std::system(cmd.c_str()) == 0;
  }

 private:
  fs::path dir_;
};

void run_redact(benchmark::State& state, const std::string& text) {
  const auto secrets = redact::named_secrets(kCredentials);
  for (auto _ : state) benchmark::DoNotOptimize(redact::redact(secrets, text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void run_perl(benchmark::State& state, const std::string& text, bool all = false) {
  PerlRedactor perl(all);
  perl.set_input(text);
  for (auto _ : state) {
    if (!perl.run()) {
      state.SkipWithError("perl failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

constexpr std::size_t kMixedBytes = 10u << 20;

void BM_RedactMixed(benchmark::State& state) { run_redact(state, mixed_text(kMixedBytes)); }

// The same text in the sizes callers pass (one script's output at a time).
void BM_RedactMixedChunks(benchmark::State& state) {
  const std::string text = mixed_text(kMixedBytes);
  const auto chunk = static_cast<std::size_t>(state.range(0));
  const auto secrets = redact::named_secrets(kCredentials);
  for (auto _ : state) {
    for (std::size_t at = 0; at < text.size(); at += chunk) {
      benchmark::DoNotOptimize(redact::redact(secrets, std::string_view(text).substr(at, chunk)));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
void BM_PerlMixed(benchmark::State& state) { run_perl(state, mixed_text(kMixedBytes)); }

// Every rule, as the log, task events and reports are masked.
void BM_RedactAllMixed(benchmark::State& state) {
  const std::string text = mixed_text(kMixedBytes);
  const auto secrets = redact::named_secrets(kCredentials);
  for (auto _ : state) benchmark::DoNotOptimize(redact::redact_all(secrets, text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
void BM_PerlAllMixed(benchmark::State& state) { run_perl(state, mixed_text(kMixedBytes), true); }

void BM_RedactUrlColons(benchmark::State& state) {
  run_redact(state, url_input(static_cast<std::size_t>(state.range(0))));
  state.SetComplexityN(state.range(0));
}
void BM_PerlUrlColons(benchmark::State& state) {
  run_perl(state, url_input(static_cast<std::size_t>(state.range(0))));
}
void BM_RedactTokenWords(benchmark::State& state) {
  run_redact(state, token_input(static_cast<std::size_t>(state.range(0))));
  state.SetComplexityN(state.range(0));
}
void BM_PerlTokenWords(benchmark::State& state) {
  run_perl(state, token_input(static_cast<std::size_t>(state.range(0))));
}

}  // namespace

BENCHMARK(BM_RedactMixed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RedactMixedChunks)->Arg(64 << 10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PerlMixed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RedactAllMixed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PerlAllMixed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RedactUrlColons)
    ->RangeMultiplier(10)
    ->Range(10'000, 1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);
BENCHMARK(BM_PerlUrlColons)
    ->RangeMultiplier(10)
    ->Range(10'000, 1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RedactTokenWords)
    ->RangeMultiplier(10)
    ->Range(10'000, 1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);
BENCHMARK(BM_PerlTokenWords)
    ->RangeMultiplier(10)
    ->Range(10'000, 1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
