#include "desktop/entry/window_module.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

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

// The module's opening: its handle, or why there is none.
struct Opening {
  std::once_flag started;
  std::thread thread;
  void* module = nullptr;
  std::string path;
  std::string failure;
};

Opening& opening() {
  static Opening o;
  return o;
}

void open_module(Opening& o) {
  o.path = window_module_path(&o.failure);
  if (o.path.empty()) return;
  // Functions are bound at their first call, as the loader binds a program's own libraries: binding
  // every function of the window's libraries now would delay the first frame.
  o.module = ::dlopen(o.path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!o.module) o.failure = "cannot open the window module: " + std::string(::dlerror());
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

void start_opening_window_module() {
  Opening& o = opening();
  std::call_once(o.started, [&o] {
    try {
      o.thread = std::thread(open_module, std::ref(o));
    } catch (const std::system_error&) {
      open_module(o);  // no thread to spare: opened here
    }
  });
}

int run_window_module(const window::AppContext& context, window::Hooks hooks, const std::vector<std::string>& argv) {
  start_opening_window_module();
  Opening& o = opening();
  if (o.thread.joinable()) o.thread.join();
  if (!o.module) return fail(o.failure);
  auto run = reinterpret_cast<window::RunFunction>(::dlsym(o.module, window::kModuleEntry));
  if (!run) return fail("the window module " + o.path + " has no entry " + window::kModuleEntry);
  // The module stays open: the window's libraries keep threads and handlers until the process ends.
  return run(context, std::move(hooks), argv);
}

}  // namespace app
