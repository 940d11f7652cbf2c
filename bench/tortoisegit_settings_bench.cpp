// The export of the TortoiseGit settings (state file, installation check, capture of the 156
// values from the registry store and the atomic write with its backup copy) beside one `jq` run
// that turns the same store file into the same profile text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/support.h"
#include "core/platform/registry.h"
#include "core/state/storage.h"
#include "core/tortoisegit_settings/catalog.h"
#include "core/tortoisegit_settings/settings.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
namespace tgs = tortoisegit_settings;

// Raw store values back to the profile: hexadecimal bytes, little-endian numbers, UTF-16 strings.
constexpr const char* kJqProgram = R"(
def hexval: explode | map(if . >= 97 then . - 87 else . - 48 end);
def bytes: hexval as $h | [range(0; $h | length; 2) | $h[.] * 16 + $h[. + 1]];
def le: reduce (reverse[]) as $b (0; . * 256 + $b);
def utf16: . as $b | [range(0; $b | length; 2) | $b[.] + $b[. + 1] * 256]
  | (if length > 0 and .[-1] == 0 then .[:-1] else . end) | implode;
def value($v; $kind):
  if $v == null then null
  elif $kind == "dword" then {type: "dword", value: ($v.data | bytes | le)}
  elif $kind == "qword" then {type: "qword", value: ($v.data | bytes | le | tostring)}
  else {type: "string", value: ($v.data | bytes | utf16)} end;
.HKEY_CURRENT_USER as $hk
| {schema_version: 1, settings: [$cat[0][] | {id: .id, value: value($hk[.key][.name]; .kind)}]}
)";

std::string kind_name(tgs::SettingValue::Kind k) {
  return k == tgs::SettingValue::Kind::Dword ? "dword" : k == tgs::SettingValue::Kind::Qword ? "qword" : "string";
}

std::string le_bytes(std::uint64_t v, int n) {
  std::string out(static_cast<std::size_t>(n), '\0');
  for (int i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class Fixture {
 public:
  Fixture() : root_(bench::private_root("tortoisegit-bench")) {
    ::setenv("LOCALAPPDATA", (root_ / "local").c_str(), 1);
    ::setenv("KORVANE_REGISTRY_DIR", (root_ / "reg").c_str(), 1);
    const fs::path proc = root_ / "tg" / "TortoiseGitProc";
    bench::write_file(proc, "#!/bin/sh\n");
    state::AppState s;
    s.tortoisegit_path = proc.string();
    if (!state::write_state_file(*state::state_path(), s)) std::abort();
    // Every value present, as a configured installation has them; the catalogue for jq beside.
    std::string cat = "[";
    for (const tgs::CatalogEntry& e : tgs::catalog()) {
      const tgs::SettingValue& v = e.recommended ? *e.recommended : e.default_value;
      reg::Value raw;
      if (v.kind == tgs::SettingValue::Kind::Dword) raw = {reg::kDword, le_bytes(v.dword, 4)};
      else if (v.kind == tgs::SettingValue::Kind::Qword) raw = {reg::kQword, le_bytes(std::stoull(v.text), 8)};
      else raw = {reg::kSz, reg::utf16_value_bytes(v.text)};
      if (!reg::seed_for_tests(reg::Root::CurrentUser, e.key, e.value_name, raw)) std::abort();
      if (cat.size() > 1) cat += ",";
      std::string key;
      for (char c : e.key) key += c == '\\' ? std::string("\\\\") : std::string(1, c);
      cat += "{\"id\":\"" + e.id + "\",\"key\":\"" + key + "\",\"name\":\"" + e.value_name + "\",\"kind\":\"" +
             kind_name(e.default_value.kind) + "\"}";
    }
    bench::write_file(root_ / "catalog.json", cat + "]");
    bench::write_file(root_ / "program.jq", kJqProgram);
    // Both sides must write the same profile.
    if (!ours() || !jq()) std::abort();
    if (read_all(ours_path()) != read_all(jq_path())) {
      std::fprintf(stderr, "jq's profile differs from the export\n");
      std::abort();
    }
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  bool ours() { return tgs::export_profile(state_, ours_path()).has_value(); }
  bool jq() {
    bench::run_shell("jq -j --indent 2 --slurpfile cat \"$1\" -f \"$2\" \"$3\" > \"$4\"",
                     {root_ / "catalog.json", root_ / "program.jq", root_ / "reg" / "registry.json", jq_path()});
    return true;
  }

 private:
  fs::path ours_path() const { return root_ / "out" / "export.json"; }
  fs::path jq_path() const { return root_ / "out" / "jq.json"; }

  fs::path root_;
  tgs::TortoiseGitSettingsState state_;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Both in each iteration, in turn; "speedup" is jq's time over the export's (target: 2 or more).
void BM_TortoiseGitExportToJq(benchmark::State& state) {
  fixture();
  bench::compare(state, {"export", [] { return fixture().ours(); }, "export"}, {"jq", [] { return fixture().jq(); }, "jq"},
                 bench::Figure::speedup);
}

}  // namespace

BENCHMARK(BM_TortoiseGitExportToJq)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();
