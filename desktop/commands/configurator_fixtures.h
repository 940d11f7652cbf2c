// For configurator command tests: a running application whose configurators cell is published with
// a folder of the test's own, and configurator folders written into it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "desktop/host/command_test_harness.h"
#include "desktop/startup/startup_configurators.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/script_stubs.h"
#include "tests/support/test_env.h"

namespace test {

class ConfiguratorsApp {
 public:
  explicit ConfiguratorsApp(unsigned workers = 4) : h(workers) {}

  CommandHarness h;
  TempDir dir;
  std::filesystem::path root = dir / "configurators";

  std::shared_ptr<app::ConfiguratorsPreparation> cell() { return h.app().state<app::ConfiguratorsPreparation>(); }
  // Publishes the test's folder as the ready configurators root.
  void publish(bool stale = false) {
    std::filesystem::create_directories(root);
    app::ConfiguratorsPublisher(cell()).publish(configurators::embedded::PreparedConfigurators{root, stale});
  }
  // Writes <root>/<folder>/setup.json.
  void manifest(const std::string& folder, const std::string& json) { write_file(root / folder / "setup.json", json); }
  // A valid apply configurator: one script step, the given targets (JSON array text) and extra members.
  void apply_configurator(const std::string& id, const std::string& name, const std::string& targets = R"(["a"])",
                          const std::string& extra = "") {
    manifest(id, R"({"id":")" + id + R"(","name":")" + name + R"(","version":"1","targets":)" + targets +
                     R"(,"steps":[{"type":"script","name":"run","script":"run.ps1"}])" + extra + "}");
  }
  // A valid guided configurator with a playbook.
  void guided_configurator(const std::string& id, const std::string& extra = "") {
    manifest(id, R"({"id":")" + id + R"(","kind":"guided","name":")" + id +
                     R"(","version":"1","playbook":"playbook.md")" + extra + "}");
    write_file(root / id / "playbook.md", "Playbook of " + id + "\n");
  }
};

}  // namespace test
