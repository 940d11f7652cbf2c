// get_configurators through the command table over 5 and 300 configurator folders (each a setup.json
// with inputs, checks and steps, and a README), beside `jq -s .` slurping the same setup.json files
// into one array. Both are timed as the program runs them: the command in the running program, jq
// as a process.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/command_call.h"
#include "bench/support.h"
#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"
#include "desktop/startup/startup.h"
#include "desktop/startup/startup_configurators.h"

namespace {

namespace fs = std::filesystem;

std::string manifest(int i, int count) {
  const std::string id = "cfg-" + std::to_string(i);
  std::string inputs;
  for (int k = 0; k < 6; ++k) {
    if (k > 0) inputs += ',';
    inputs += R"({"type":"text","key":"in)" + std::to_string(k) + R"(","label":"Entrada )" + std::to_string(k) +
              R"(","default":"valor","placeholder":"escribe aquí"})";
  }
  inputs +=
      R"(,{"type":"select","key":"mode","label":"Modo","options":[{"value":"a","label":"A"},{"value":"b","label":"B"}],"default":"a"})";
  inputs += R"(,{"type":"boolean","key":"flag","label":"Activar","default":true})";
  return R"({"id":")" + id + R"(","name":"Configurador )" + std::to_string(count - i) +
         R"(","description":"Prepara el entorno de desarrollo número )" + std::to_string(i) +
         R"( con sus plantillas y scripts.","version":"1.2.3","targets":["app","api"],"inputs":[)" + inputs +
         R"(],"checks":[{"type":"exe_on_path","exe":"git","label":"Git instalado"},)"
         R"({"type":"command_ok","command":"git","args":["--version"],"label":"Git responde"}],)"
         R"("steps":[{"type":"template","name":"Config","target":"app","source":"templates/app.json","dest":"config/app.json"},)"
         R"({"type":"copy","name":"Semillas","target":"api","source":"seed","dest":"seed"},)"
         R"({"type":"script","name":"Instalar","script":"scripts/install.ps1","args":["-Mode","{{mode}}"],"cleanup":"scripts/undo.ps1"}]})";
}

class Fixture {
 public:
  explicit Fixture(int count) : root_(bench::private_root("configurator-listing-bench")) {
    for (int i = 0; i < count; ++i) {
      const fs::path dir = root_ / "configurators" / ("cfg-" + std::to_string(i));
      bench::write_file(dir / "setup.json", manifest(i, count));
      bench::write_file(dir / "README.md", "# Configurador\n");
      bench::write_file(dir / "scripts" / "install.ps1", "Write-Output 'ok'\n");
      setups_.push_back(dir / "setup.json");
    }
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path root() const { return root_ / "configurators"; }
  bool jq() const {
    std::vector<std::string> args = {"-s", "."};
    for (const fs::path& p : setups_) args.push_back(p.string());
    bench::run_or_die("jq", std::move(args));
    return true;
  }

 private:
  fs::path root_;
  std::vector<fs::path> setups_;
};

// Whether an answer lists every one of `count` configurators and no invalid one.
bool lists_all(const app::Reply& reply, std::size_t count) {
  if (!reply.ok) return false;
  const auto answer = nlohmann::json::parse(reply.json);
  return answer["configurators"].size() == count && answer["invalid"].empty();
}

// "ratio": the command's time over jq's (target: at most 1). Arg: the count of folders.
void BM_GetConfiguratorsToJqRatio(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  Fixture f(count);
  app::App application([](std::string_view, const std::string&) {});
  app::register_shared_objects(application);
  app::ConfiguratorsPublisher(application.state<app::ConfiguratorsPreparation>())
      .publish(configurators::embedded::PreparedConfigurators{f.root(), false});
  // The last answer is checked once, untimed: reading it is the page's work, not the command's.
  app::Reply last;
  bench::compare(state,
                 {"get_configurators", bench::always([&] { last = bench::call_command(application, "get_configurators"); })},
                 {"jq", [&] { return f.jq(); }, "jq -s"});
  if (!lists_all(last, static_cast<std::size_t>(count))) state.SkipWithError("bad listing");
}

BENCHMARK(BM_GetConfiguratorsToJqRatio)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime()->Arg(5)->Arg(300);

}  // namespace
