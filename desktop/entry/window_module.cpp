#include "desktop/entry/window_module.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/logging.h"
#include "desktop/host/logging.h"
#include "desktop/window/module.h"

namespace app {
namespace {

int fail(const std::string& message) {
  logging::error(kLogTarget, message);
  std::string line = message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return 1;
}

}  // namespace

std::string window_module_path(std::string* failure) {
#ifdef KORVANE_WINDOW_MODULE
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) {
    if (failure) *failure = "cannot find the program's own file (/proc/self/exe): " + ec.message();
    return {};
  }
  return (exe.parent_path() / KORVANE_WINDOW_MODULE).string();
#else
  if (failure) *failure = "no window is available in this build";
  return {};
#endif
}

int run_window_module(const window::AppContext& context, window::Hooks hooks, const std::vector<std::string>& argv) {
  std::string failure;
  std::string path = window_module_path(&failure);
  if (path.empty()) return fail(failure);
  // Functions are bound at their first call, as the loader binds a program's own libraries: binding
  // every function of the window's libraries now would delay the first frame.
  void* module = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!module) return fail("cannot open the window module: " + std::string(::dlerror()));
  auto run = reinterpret_cast<window::RunFunction>(::dlsym(module, window::kModuleEntry));
  if (!run) return fail("the window module " + path + " has no entry " + window::kModuleEntry);
  // The module stays open: the window's libraries keep threads and handlers until the process ends.
  return run(context, std::move(hooks), argv);
}

}  // namespace app
