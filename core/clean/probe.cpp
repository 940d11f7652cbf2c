/*
 * Times the deletion of small files to show how fast a disk deletes, and moves single items into
 * the recycle bin. The probe writes its files into a fresh folder, deletes them one at a time
 * through remove_entry_checked, takes the median and then clears the folder, however the run
 * ended. The bin half first judges the volume from its filesystem type and a registry value. The
 * move then looks at the entry again after each try, because success from the trash call alone is
 * not taken as proof that the item left.
 */
#include "core/clean/probe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/platform/registry.h"
#include "core/platform/trash.h"
#include "core/platform/tree_fs.h"
#include "core/platform/volumes.h"

namespace clean {
namespace {

namespace fs = std::filesystem;
namespace tf = platform::tree_fs;

// The median reads times[9] and times[10], the middle pair of 20 sorted values, so this count and
// those indexes must change together.
constexpr int kProbeFiles = 20;
// Must stay a multiple of 8: the buffer is filled in 8-byte copies, and the last one would
// otherwise run past its end.
constexpr std::size_t kProbeFileBytes = 4096;
constexpr std::string_view kBitBucketVolume = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\BitBucket\\Volume\\";

std::uint64_t now_ns() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

// A zero state stays zero for good, which is why the seed is ORed with 1.
struct XorShift {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

std::string probe_file_name(int i) { return fmt::format("p{}.bin", i); }

ProbeOutcome not_run(std::string message) { return ProbeOutcome{ProbeOutcome::Kind::NotRun, std::move(message), {}, 0}; }
ProbeOutcome stopped(DeleteStop stop) { return ProbeOutcome{ProbeOutcome::Kind::Stopped, {}, std::move(stop), 0}; }

// A run with no limits: the removal of a link or of the probe's own leftovers.
DeleteRun bare_run() {
  DeleteRun run;
  run.guard.stall_timeout = std::chrono::seconds(0);
  run.guard.throttle_threshold = std::chrono::milliseconds(0);
  run.guard.progress_interval.reset();
  run.guard.parallel_deletes = 1;
  return run;
}

// Writes all the files before the first timing, so that writing is not measured. On an early
// return the files left behind are for delete_probe to clear.
ProbeOutcome run_probe(int probe_fd, const fs::path& probe_dir, const CleanGuard& guard,
                       const std::function<bool()>& cancel, const std::function<SteadyClock::time_point()>& clock) {
  XorShift rng{(now_ns() ^ (static_cast<std::uint64_t>(::getpid()) << 32)) | 1};
  std::string buf(kProbeFileBytes, '\0');
  for (int i = 0; i < kProbeFiles; ++i) {
    for (std::size_t off = 0; off < buf.size(); off += 8) {
      const std::uint64_t v = rng.next();
      std::memcpy(buf.data() + off, &v, 8);
    }
    const std::string name = probe_file_name(i);
    if (int err = tf::write_file_at(probe_fd, name, buf, false))
      return not_run("write " + name + ": " + errors::os_error_text(err));
  }
  DeleteRun run;
  run.guard = guard;
  // The throttle limit is off here because the caller compares the finished median with the
  // threshold itself.
  run.guard.throttle_threshold = std::chrono::milliseconds(0);
  run.guard.stall_timeout = kProbeStallTimeout;
  run.cancel = cancel;
  run.clock = clock;
  std::array<double, kProbeFiles> times{};
  for (int i = 0; i < kProbeFiles; ++i) {
    if (run.cancelled()) return stopped(DeleteStop{DeleteStop::Kind::Cancelled, 0, {}});
    const std::string name = probe_file_name(i);
    const auto t0 = run.now();
    auto r = remove_entry_checked(probe_fd, name, tf::Kind::File, false, kProbeFileBytes, run);
    // A file that cannot be deleted says nothing about speed, so it counts as not run. Other stops
    // go up unchanged.
    if (r && r->kind == DeleteStop::Kind::Failed)
      return not_run("borrar " + (probe_dir / name).string() + ": " + r->message);
    if (r) return stopped(std::move(*r));
    times[static_cast<std::size_t>(i)] = std::chrono::duration<double, std::milli>(run.now() - t0).count();
  }
  std::sort(times.begin(), times.end());
  // The median hides a few slow files: with 18 at 1 ms and two at 500 ms it gives 1 ms, where the
  // mean would be 50.9 ms.
  return ProbeOutcome{ProbeOutcome::Kind::Median, {}, {}, (times[9] + times[10]) / 2.0};
}

std::optional<std::uint32_t> dword_of(const platform::registry::Value& v) {
  if (v.bytes.size() != 4) return std::nullopt;
  // Without the unsigned char step a byte such as 0xFF could widen with its sign and set the
  // higher bytes too.
  const auto b = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(v.bytes[static_cast<std::size_t>(i)])); };
  if (v.type == platform::registry::kDword) return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
  if (v.type == platform::registry::kDwordBigEndian) return b(3) | b(2) << 8 | b(1) << 16 | b(0) << 24;
  return std::nullopt;
}

std::string refusal(int err, const fs::path& path) {
  switch (err) {
    case EXDEV:
    case ENOSPC:
    case EDQUOT:
    case ENOENT:
    case ENOTSUP:
    case EROFS: return std::string(kRecycleRefused);
    case EACCES:
    case EPERM: return "sin acceso a " + path.string();
    default: return errors::os_error_text(err);
  }
}

}  // namespace

ProbeOutcome delete_probe(const fs::path& folder, const CleanGuard& guard, const std::function<bool()>& cancel,
                          const std::function<SteadyClock::time_point()>& clock) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return not_run("metadata: " + errors::os_error_text(errno));
  // lstat refuses a link here, and the open reports ELOOP or ENOTDIR if the folder is replaced in
  // between.
  if (!S_ISDIR(st.st_mode)) return not_run("no es un directorio real");
  auto fd = tf::open_folder(folder.string());
  if (!fd) return not_run(fd.error() == ELOOP || fd.error() == ENOTDIR ? "no es un directorio real"
                                                                        : "metadata: " + errors::os_error_text(fd.error()));
  const std::string name = std::string(kProbePrefix) + std::to_string(::getpid()) + "-" + std::to_string(now_ns());
  if (int err = tf::make_folder_at(fd->get(), name, 0700)) return not_run("create_dir: " + errors::os_error_text(err));
  ProbeOutcome out;
  if (auto probe_fd = tf::open_folder_at(fd->get(), name); !probe_fd)
    out = not_run("create_dir: " + errors::os_error_text(probe_fd.error()));
  else
    out = run_probe(probe_fd->get(), folder / name, guard, cancel, clock);
  // A plain removal is enough when every file was deleted. Leftovers make it fail, and the tree
  // delete takes over with a run that lacks the caller's cancel, so a cancelled probe is cleared
  // too.
  if (tf::unlink_at(fd->get(), name, true) != 0) {
    DeleteRun cleanup = bare_run();
    delete_parallel_at(fd->get(), name, cleanup);
  }
  return out;
}

// Whatever cannot be found out (filesystem type, volume id, registry value) counts as a usable
// bin, and the move itself then gives the answer.
std::optional<std::string> recycle_bin_state(const fs::path& path) {
  if (auto type = platform::volumes::fstype_of(path); type && platform::volumes::is_network_fstype(*type))
    return std::string(kNetworkNoBin);
  auto guid = platform::volumes::volume_guid(path);
  if (!guid) return std::nullopt;
  auto value = platform::registry::read_value(platform::registry::Root::CurrentUser,
                                              std::string(kBitBucketVolume) + *guid, "NukeOnDelete");
  if (!value || !*value) return std::nullopt;
  if (auto n = dword_of(**value); n && *n == 1) return std::string(kNukeOnDelete);
  return std::nullopt;
}

std::optional<std::string> send_to_recycle_bin_at(int dir_fd, std::string_view name, const fs::path& path) {
  auto st = tf::stat_at(dir_fd, name, 0);
  if (!st) return std::nullopt;
  if (st->kind == tf::Kind::Link) {
    DeleteRun run = bare_run();
    auto r = remove_entry_checked(dir_fd, name, tf::Kind::Link, st->read_only, 0, run);
    if (r) return display(*r);
    return std::nullopt;
  }
  std::string reason;
  // Three tries, with waits of 50 and 100 ms between them. An item that vanishes in between counts
  // as done.
  for (int n = 0; n < 3; ++n) {
    if (!tf::stat_at(dir_fd, name, 0)) return std::nullopt;
    const int err = platform::trash::trash_at(dir_fd, name, path);
    if (err == 0) {
      auto still = tf::stat_at(dir_fd, name, 0);
      // Another inode or device under the same name is a new item, so the one asked for did leave.
      if (!still || still->ino != st->ino || still->dev != st->dev) return std::nullopt;
      reason = "el shell no movio el item";
    } else {
      reason = refusal(err, path);
    }
    if (n < 2) std::this_thread::sleep_for(std::chrono::milliseconds(n == 0 ? 50 : 100));
  }
  if (!tf::stat_at(dir_fd, name, 0)) return std::nullopt;
  return reason;
}

std::optional<std::string> send_to_recycle_bin(const fs::path& path) {
  // A bare name such as "notes.txt" has an empty parent and is looked up in the current folder.
  const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  auto fd = tf::open_folder(parent.string());
  if (!fd) return fd.error() == ENOENT ? std::nullopt : std::optional<std::string>(refusal(fd.error(), path));
  return send_to_recycle_bin_at(fd->get(), path.filename().string(), path);
}

}  // namespace clean
