// The one set-up of process-wide logging: the level filter from KORVANE_LOG, the JSON-lines log file
// in the data folder written by one worker through a bounded lossy queue, and in the window face a
// plain-text copy on standard output.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/logging.h"

namespace app {

inline constexpr std::string_view kLogTarget = "korvane_manager_lib";
inline constexpr std::string_view kLogFileName = "korvane-manager.log";
inline constexpr std::size_t kLogQueueLines = 128000;

// Appends complete lines to one file opened with O_APPEND, from one worker thread. write_line never
// waits for the disk: when the queue holds its capacity, the new line is dropped.
class LogFileWriter final : public logging::Output {
 public:
  // Opens (creates) the file for appending; null when it cannot be opened.
  static std::shared_ptr<LogFileWriter> open(const std::filesystem::path& file,
                                             std::size_t capacity = kLogQueueLines);
  // Takes over an open descriptor (a pipe in benchmarks).
  static std::shared_ptr<LogFileWriter> adopt(int fd, std::size_t capacity = kLogQueueLines);
  ~LogFileWriter() override;

  void write_line(std::string line) override;
  // Writes what is queued, then ends the worker. Later lines are dropped.
  void stop();
  std::uint64_t dropped() const { return dropped_.load(); }

 private:
  LogFileWriter(int fd, std::size_t capacity);
  void run();

  int fd_ = -1;
  std::size_t capacity_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> queue_;
  bool stopping_ = false;
  bool worker_waiting_ = false;
  std::atomic<std::size_t> pending_{0};  // queued or being written
  std::atomic<std::uint64_t> dropped_{0};
  std::thread worker_;
};

// Held while the log file is in use; dropping it writes the queued lines and ends the worker.
class LogGuard {
 public:
  explicit LogGuard(std::shared_ptr<LogFileWriter> writer) : writer_(std::move(writer)) {}
  ~LogGuard();
  LogGuard(const LogGuard&) = delete;
  LogGuard& operator=(const LogGuard&) = delete;

 private:
  std::shared_ptr<LogFileWriter> writer_;
};

// Installs the filter and the outputs; answers the guard when the log file is in use. Called once
// per process by the entry.
std::unique_ptr<LogGuard> init_logging(bool window_face);

}  // namespace app
