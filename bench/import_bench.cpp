// Zip import of a repository with 20,000 files, beside `unzip -q` of the same archive. Each side is
// also run once as a process of its own (korvane_import_once, unzip), started by korvane_peak, whose
// peak resident memory is reported, for the 20,000-file archive and for an archive holding one
// 256 MiB file, to show memory does not follow archive size.
#include "core/repos/zip_import/import.h"
#include "core/platform/process.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

// Builds two zipped git repositories in a temporary tree and times unpacking each one, through the
// in-process importer and through a spawned unzip. The tree is created at the first call of
// fixture(), which also points HOME and git's configuration into it for later child processes.
// Each benchmark first takes a peak-memory figure from a separate process, outside the timed loop,
// then times repeated unpacking into directories not used before. A failed step aborts the
// program, so no figure comes from a partial run.
extern char** environ;

namespace {
namespace fs = std::filesystem;

// Returns the exit code, or -1 if the program could not be started or was ended by a signal.
// Standard output is discarded, while stderr is inherited so that a tool's own error message still
// shows.
int run_program(const std::vector<std::string>& argv, const fs::path& cwd = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the child, so the benchmark's own working directory stays unchanged.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  // The pointers borrow from argv's strings, which outlive the spawn; the list must end in a null
  // pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void must(int rc, const char* what) {
  if (rc != 0) {
    std::fprintf(stderr, "import_bench: %s failed\n", what);
    std::abort();
  }
}

struct Fixture {
  fs::path root;
  fs::path many_files_zip;  // a committed repository with 20,000 files
  fs::path large_file_zip;  // a repository with one 256 MiB file

  Fixture() {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array.
    char pattern[] = "/tmp/korvane-import-bench-XXXXXX";
    root = mkdtemp(pattern);
    // Nothing here may touch the real git configuration.
    setenv("HOME", root.c_str(), 1);
    setenv("GIT_CONFIG_GLOBAL", (root / "gitconfig").c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    // The temporary stream closes at the end of this statement, so the identity that git commit
    // needs is on disk before git runs.
    std::ofstream(root / "gitconfig") << "[user]\n\tname = Bench\n\temail = bench@example.invalid\n";

    const fs::path repo = root / "many";
    fs::create_directories(repo);
    // The fixed seed repeats the same number sequence on each run, keeping file sizes and contents
    // comparable between runs.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> size(200, 4000);
    // 200 folders of 100 files give the 20,000. Each text grows by whole lines until it reaches
    // its drawn size, so it can end slightly above it.
    for (int d = 0; d < 200; ++d) {
      const fs::path dir = repo / ("module" + std::to_string(d));
      fs::create_directories(dir);
      for (int f = 0; f < 100; ++f) {
        std::string text;
        const int n = size(rng);
        while (static_cast<int>(text.size()) < n) text += "line " + std::to_string(rng()) + " of source text\n";
        std::ofstream(dir / ("file" + std::to_string(f) + ".txt")) << text;
      }
    }
    must(run_program({"git", "init", "-q"}, repo), "git init");
    must(run_program({"git", "add", "."}, repo), "git add");
    must(run_program({"git", "commit", "-q", "-m", "many files"}, repo), "git commit");
    many_files_zip = root / "many.zip";
    // Recursing into the folder also packs .git, so the archive carries the committed objects
    // besides the working files.
    must(run_program({"zip", "-qr", many_files_zip.string(), "many"}, root), "zip");

    const fs::path large = root / "large";
    fs::create_directories(large);
    must(run_program({"git", "init", "-q"}, large), "git init");
    {
      // The inner scope closes the stream, flushing the last bytes before zip reads the file.
      std::ofstream out(large / "blob.bin", std::ios::binary);
      std::string chunk(1 << 20, '\0');
      // 256 chunks of 1 MiB, refilled with random bytes each time, so the content does not
      // compress.
      for (int i = 0; i < 256; ++i) {
        for (auto& c : chunk) c = static_cast<char>(rng());
        out << chunk;
      }
    }
    large_file_zip = root / "large.zip";
    // The 0 flag stores without compression, so the archive is about as large as the file itself.
    must(run_program({"zip", "-qr0", large_file_zip.string(), "large"}, root), "zip");
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// Both archives are built once and shared; removal happens when statics are destroyed at normal
// exit.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Only picks a path and leaves creating it to the caller. The counter is shared by all tags, so
// names run like peak-import0, import1, import2.
fs::path fresh_dir(const char* tag) {
  static int counter = 0;
  fs::path p = fixture().root / "out" / (std::string(tag) + std::to_string(counter++));
  fs::remove_all(p);
  return p;
}

void import_once(const fs::path& archive, const fs::path& dest) {
  auto imported = git_import::import_zip(archive, dest);
  if (!imported) {
    std::fprintf(stderr, "import_bench: %s\n", errors::debug_core_error(imported.error()).c_str());
    std::abort();
  }
}

// Peak resident memory (KiB) of `command` run to completion in a process of its own.
long peak_kb(std::vector<std::string> command) {
  platform::process::Command c;
  c.program = KORVANE_PEAK;
  // The helper takes the measured command as its arguments, discards that command's output and
  // passes on its exit code, so the number is all that arrives here.
  c.args = std::move(command);
  c.out.keep_bytes = 64;
  auto done = platform::process::run(c);
  if (!done || done->exit_code != 0) {
    std::fprintf(stderr, "import_bench: %s failed\n", c.args.front().c_str());
    std::abort();
  }
  // stol stops at the newline after the number.
  return std::stol(done->out.bytes);
}

long import_peak_kb(const fs::path& archive) {
  const fs::path dest = fresh_dir("peak-import");
  const long kb = peak_kb({KORVANE_IMPORT_ONCE, archive.string(), (dest / "repo").string()});
  fs::remove_all(dest);
  return kb;
}

long unzip_peak_kb(const fs::path& archive) {
  const fs::path dest = fresh_dir("peak-unzip");
  const long kb = peak_kb({"unzip", "-q", archive.string(), "-d", dest.string()});
  fs::remove_all(dest);
  return kb;
}

// The library may call this several times while it settles the iteration count, and each call
// measures the peak again.
void run_import(benchmark::State& state, const fs::path& archive) {
  const long peak = import_peak_kb(archive);
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dest = fresh_dir("import");
    state.ResumeTiming();
    import_once(archive, dest / "repo");
    state.PauseTiming();
    fs::remove_all(dest);
    state.ResumeTiming();
  }
  state.counters["peak_rss_kb"] = static_cast<double>(peak);
}

void run_unzip(benchmark::State& state, const fs::path& archive) {
  const long peak = unzip_peak_kb(archive);
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dest = fresh_dir("unzip");
    state.ResumeTiming();
    // The timed span includes starting the unzip process, whereas the import runs inside the
    // benchmark process.
    must(run_program({"unzip", "-q", archive.string(), "-d", dest.string()}), "unzip");
    state.PauseTiming();
    fs::remove_all(dest);
    state.ResumeTiming();
  }
  state.counters["peak_rss_kb"] = static_cast<double>(peak);
}

void BM_ImportZip_20000Files(benchmark::State& state) { run_import(state, fixture().many_files_zip); }
void BM_UnzipQ_20000Files(benchmark::State& state) { run_unzip(state, fixture().many_files_zip); }
void BM_ImportZip_256MiBFile(benchmark::State& state) { run_import(state, fixture().large_file_zip); }
void BM_UnzipQ_256MiBFile(benchmark::State& state) { run_unzip(state, fixture().large_file_zip); }

// Wall-clock time is needed for the comparison, because unzip's work happens in a child whose CPU
// time is not the benchmark thread's.
BENCHMARK(BM_ImportZip_20000Files)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_UnzipQ_20000Files)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ImportZip_256MiBFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_UnzipQ_256MiBFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace
